/*
 * Builds the system page's monitor inside the frame and connects it to a MonitorCycle. Each
 * control is placed from twip coordinates, and each figure label is recorded in labels_ under its
 * MonitorLabel. The panel is the cycle's MonitorView: on each Tick the cycle writes back through
 * SetLabel, SetScaleAlarm, AddChartPoint and OfferCounterSetup. Building the panel does not start
 * Timer_GetSystem; nothing refreshes until StartMonitoring or the pause button starts it.
 */
#include "monitor/MonitorPanel.h"

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <utility>

#include "common/Constants.h"
#include "monitor/MonitorTexts.h"
#include "monitor/ucHistogram.h"
#include "platform/CommandRunner.h"
#include "platform/Dialogs.h"
#include "platform/Shell.h"
#include "platform/SystemCounters.h"
#include "ui/QtStyle.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"

namespace monitor {
namespace {

using ui::Q;
using ui::SetTextColor;

// Red marks the half-open and locked-client rows, the alarmed scale top and a farm store that is
// not connected.
const QColor kRed(255, 0, 0);
const QColor kBlue(0, 0, 255);

}  // namespace

// The panel owns the cycle, so the `this` captured by the cycle's yield callback stays valid for
// as long as the cycle exists.
MonitorPanel::MonitorPanel(QGroupBox* frame, QLabel* shareLabel, platform::Shell& shell,
                           platform::Dialogs& dialogs, platform::CommandRunner& runner,
                           platform::SystemCounters& counters)
    : QObject(frame),
      frame_(frame),
      shareLabel_(shareLabel),
      shell_(shell),
      dialogs_(dialogs),
      cycle_(std::make_unique<MonitorCycle>(runner, counters, dialogs, [this] { shell_.Yield(); })) {
    setObjectName(QStringLiteral("MonitorPanel"));
    // One tick every 1000 ms; only StartMonitoring and Cmd_CtrlTimer_Click start the timer.
    Timer_GetSystem.setInterval(1000);
    connect(&Timer_GetSystem, &QTimer::timeout, this, &MonitorPanel::Tick);

    // Arguments after the text are left, top, width and height in twips. Title labels are not put
    // in labels_, so SetLabel never changes them.
    AddLabel("Label3", texts::CurrentTcpTitle, 360, 1080, 1335, 255);
    labels_[MonitorLabel::CurrTcpNumber] = AddLabel("Label_CurrTcpNumber", "0", 1800, 1080, 855, 255);
    SetTextColor(AddLabel("Label4", texts::IdleTcpTitle, 360, 1440, 1335, 255), kBlue);
    labels_[MonitorLabel::EmptyTcpNumber] = AddLabel("Label_EmptyTcpNumber", "0", 1800, 1440, 855, 255);
    SetTextColor(labels_[MonitorLabel::EmptyTcpNumber], kBlue);
    SetTextColor(AddLabel("Label5", texts::HalfOpenTcpTitle, 360, 1800, 1335, 255), kRed);
    labels_[MonitorLabel::HarfTcpNumber] = AddLabel("Label_HarfTcpNumber", "0", 1800, 1800, 855, 255);
    SetTextColor(labels_[MonitorLabel::HarfTcpNumber], kRed);
    // The defense's own figures, in the free row under the switch: nothing else moves.
    SetTextColor(AddLabel("Label_LockedClientsTitle", texts::LockedClientsTitle, 360, 780, 1335, 255), kRed);
    // Starts as "-", the same text the cycle shows when the defense component publishes no figure.
    labels_[MonitorLabel::LockedClients] = AddLabel("Label_LockedClients", "-", 1800, 780, 855, 255);
    AddLabel("Label_RefusedRequestsTitle", texts::RefusedRequestsTitle, 2880, 780, 1335, 255);
    labels_[MonitorLabel::RefusedRequests] = AddLabel("Label_RefusedRequests", "-", 4320, 780, 975, 255);
    AddLabel("Label10", texts::TotalTrafficTitle, 2880, 1080, 1335, 255);
    labels_[MonitorLabel::TotalBytesTransfered] =
        AddLabel("Label_TotalBytesTransfered", "0", 4320, 1080, 975, 255);
    AddLabel("Label_CurrIISNumberTitle", texts::CurrentIisTitle, 2880, 1440, 1335, 255);
    labels_[MonitorLabel::CurrIISNumber] = AddLabel("Label_CurrIISNumber", "0", 4320, 1440, 735, 255);
    AddLabel("Label9", texts::MaxIisTitle, 3000, 1800, 1215, 255);
    labels_[MonitorLabel::MaxIISNumber] = AddLabel("Label_MaxIISNumber", "0", 4320, 1800, 735, 255);
    AddLabel("Label6", texts::IisCpuTitle, 480, 2160, 1215, 255);
    labels_[MonitorLabel::IisCpu] = AddLabel("Label_IisCpu", "0", 1800, 2160, 855, 255);
    AddLabel("Label7", texts::AllCpuTitle, 3000, 2160, 1215, 255);
    labels_[MonitorLabel::AllCpu] = AddLabel("Label_AllCpu", "0", 4320, 2160, 735, 255);

    // A server of a farm shows its farm store's state in the free lower part of the notes beside
    // the frame (the frame has no free row left); on any other server the lines stay hidden.
    int farmTop = 2880;  // below the frame's top, as the frame's own controls are placed
    // Each farm line sits 270 twips below the previous one (255 high plus a 15-twip gap): tops at
    // 2880, 3150 and 3420.
    const std::pair<MonitorLabel, const char*> farmLines[] = {
        {MonitorLabel::FarmConnected, "Label_FarmConnected"},
        {MonitorLabel::FarmFailOpen, "Label_FarmFailOpen"},
        {MonitorLabel::FarmBatch, "Label_FarmBatch"}};
    for (const auto& [label, name] : farmLines) {
        // These lines belong to the frame's parent, so their frame-relative geometry is moved by
        // the frame's position. They stay hidden until SetLabel gives them non-empty text.
        auto* line = new QLabel(frame_->parentWidget());
        line->setObjectName(QString::fromLatin1(name));
        line->setTextFormat(Qt::PlainText);
        line->setGeometry(ui::TwipsRect(6360, farmTop, 1815, 255).translated(frame_->pos()));
        line->setToolTip(Q(texts::FarmTip));
        line->hide();
        labels_[label] = line;
        farmTop += 270;
    }

    chart_ = new ucHistogram(frame_);
    chart_->setObjectName(QStringLiteral("ucCpu"));
    chart_->setToolTip(Q(texts::ChartTip));
    chart_->setGeometry(ui::TwipsRect(480, 2520, 5535, 1815));
    // Replaces the chart's default GridTickHorizontal of 10 with 2; the other properties keep
    // their defaults.
    chart_->ReadProperties({{QStringLiteral("GridTickHorizontal"), 2}});

    // Kept so SetScaleAlarm can recolour the top of the scale.
    full100_ = AddLabel("Label_Full100", texts::ScaleTop, 120, 2520, 375, 255);
    AddLabel("Label19", texts::ScaleBottom, 240, 4080, 135, 255);
    showTitle_ = AddLabel("Label_ShowTitle", texts::ChartTitle, 1320, 4440, 3975, 255);

    ctrlTimer_ = new QPushButton(Q(texts::Pause), frame_);
    ctrlTimer_->setObjectName(QStringLiteral("Cmd_CtrlTimer"));
    ctrlTimer_->setGeometry(ui::TwipsRect(5400, 2040, 615, 375));
    connect(ctrlTimer_, &QPushButton::clicked, this, &MonitorPanel::Cmd_CtrlTimer_Click);

    setWmi_ = new QPushButton(Q(texts::SetUp), frame_);
    setWmi_->setObjectName(QStringLiteral("Cmd_SetWMI"));
    setWmi_->setToolTip(Q(texts::SetUpTip));
    setWmi_->setGeometry(ui::TwipsRect(5400, 1200, 615, 375));
    connect(setWmi_, &QPushButton::clicked, this, &MonitorPanel::Cmd_SetWMI_Click);
}

MonitorPanel::~MonitorPanel() = default;

QLabel* MonitorPanel::AddLabel(const char* name, std::string_view text, int left, int top, int width,
                               int height) {
    auto* label = new QLabel(Q(text), frame_);
    label->setObjectName(QString::fromLatin1(name));
    label->setTextFormat(Qt::PlainText);  // the chart title shows an address from the network
    label->setGeometry(ui::TwipsRect(left, top, width, height));
    return label;
}

void MonitorPanel::Tick() {
    // The states are lent, not copied: a choice the user makes while the tick yields counts at once.
    cycle_->Tick(detailed_, isServer2003_, *this);
}

// Also restores the button's text and running_, so a panel the user had paused starts in the
// running state.
void MonitorPanel::StartMonitoring() {
    Timer_GetSystem.start();
    running_ = true;
    ctrlTimer_->setText(Q(texts::Pause));
    detailed_ = true;
}

// running_ and the button's text change together, so the text always names the action the next
// click will take.
void MonitorPanel::Cmd_CtrlTimer_Click() {
    running_ = !running_;
    ctrlTimer_->setText(Q(running_ ? texts::Pause : texts::Resume));
    if (running_) {
        Timer_GetSystem.start();
    } else {
        Timer_GetSystem.stop();
    }
}

void MonitorPanel::HideSetWmi() {
    setWmi_->hide();
}

void MonitorPanel::SetChartTitle(const QString& title) {
    // The label has a fixed width: a title longer than it (a full IPv6 address) ends in a visible
    // ellipsis instead of a glyph cut in half, and the whole title is the tooltip.
    const QString shown =
        showTitle_->fontMetrics().elidedText(title, Qt::ElideRight, showTitle_->contentsRect().width());
    showTitle_->setText(shown);
    // A title that fits in full gets no tooltip, which clears any tooltip left by an earlier,
    // longer title.
    showTitle_->setToolTip(shown == title ? QString() : title);
}

void MonitorPanel::SetLabel(MonitorLabel label, const std::string& text) {
    // The share goes to the window's own label rather than to one in labels_.
    if (label == MonitorLabel::LeftBottom) {
        shareLabel_->setText(Q(text));
        return;
    }
    if (const auto it = labels_.find(label); it != labels_.end()) {
        it->second->setText(Q(text));
        if (label == MonitorLabel::FarmConnected || label == MonitorLabel::FarmFailOpen ||
            label == MonitorLabel::FarmBatch) {
            // An empty text hides a farm line; ShowFarm passes empty texts when there is no farm
            // state.
            it->second->setVisible(!text.empty());
            if (label == MonitorLabel::FarmConnected) {
                // Green only when the text equals texts::FarmConnected exactly; any other text is
                // shown in red.
                SetTextColor(it->second, text == texts::FarmConnected ? QColor(0, 128, 0) : kRed);
            }
        }
    }
}

void MonitorPanel::SetScaleAlarm(bool alarm) {
    // Without the alarm, the label takes its palette's ButtonText colour.
    SetTextColor(full100_, alarm ? kRed : full100_->palette().color(QPalette::ButtonText));
}

void MonitorPanel::AddChartPoint(std::int32_t value) {
    // The cycle sends the clamped load plus 3, so a value of at most 100.
    chart_->NextPoint(value);
}

void MonitorPanel::OfferCounterSetup() {
    // After the refresh tool has run once, the button is not shown again, even while the counters
    // stay unavailable.
    if (!setupRun_) {
        setWmi_->show();
    }
}

void MonitorPanel::Cmd_SetWMI_Click() {
    // An answer other than Yes leaves setupRun_ false, so a later tick can offer the button again.
    if (dialogs_.Show(std::string(texts::SetUpQuestion), platform::MessageIcon::Question,
                      platform::MessageButtons::YesNo,
                      std::string(common::ProgramTitle)) != platform::MessageAnswer::Yes) {
        return;
    }
    // The tool runs hidden and is not waited for; only a failure to start it is reported.
    if (auto started = shell_.StartProcess(std::string(texts::SetUpCommand), platform::WindowStyle::Hidden);
        !started) {
        dialogs_.Show(std::string(texts::SetUpFailedPrefix) + started.failure().description,
                      platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                      std::string(common::ProgramTitle));
    }
    // Set even when the start failed, so the button is not offered again.
    setupRun_ = true;
    setWmi_->hide();
}

}  // namespace monitor
