#include "iis/SystemPage.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <string_view>

#include "common/Constants.h"
#include "common/ReentryGuard.h"
#include "config/IniReader.h"
#include "iis/AppPools.h"
#include "iis/Filter.h"
#include "iis/IisTexts.h"
#include "iis/LockedDialog.h"
#include "iis/Restart.h"
#include "platform/Dialogs.h"
#include "platform/ProgramPaths.h"
#include "platform/Shell.h"
#include "platform/WebServerControl.h"
#include "ui/QtActiveLabel.h"
#include "ui/QtStyle.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"

namespace iis {
namespace {

using ui::Q;

QPushButton* MakeButton(QGroupBox* frame, const char* name, std::string_view caption, QRect where) {
    auto* button = new QPushButton(Q(caption), frame);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(where);
    return button;
}

QCheckBox* MakeSwitch(QGroupBox* frame) {
    const QRect place = ui::TwipsRect(480, 360, 1695, 375);
    // The switch stands on white: a white panel behind it, not a style sheet, whose style engine
    // would be set up and run over the whole window before its first frame.
    auto* backing = new QWidget(frame);
    backing->setGeometry(place);
    backing->setAutoFillBackground(true);
    QPalette white = backing->palette();
    white.setColor(QPalette::Window, Qt::white);
    backing->setPalette(white);
    auto* box = new QCheckBox(Q(texts::SwitchOnCaption), frame);
    box->setObjectName(QStringLiteral("Check_SysStatus"));
    box->setGeometry(place);
    box->setFont(ui::SongFont(9, true));
    box->setChecked(true);
    return box;
}

}  // namespace

SystemPage::SystemPage(const config::IniReader& ini, const platform::ProgramPaths& paths,
                       platform::Metabase& metabase, platform::Shell& shell, platform::Dialogs& dialogs,
                       platform::CommandRunner& restarts, std::function<int()> osVersion)
    : GetOsVersion(std::move(osVersion)),
      ini_(ini),
      paths_(paths),
      metabase_(metabase),
      shell_(shell),
      dialogs_(dialogs),
      restarts_(restarts) {
    Timer_Filter.setInterval(2000);
    connect(&Timer_Filter, &QTimer::timeout, this, [this] { Timer_Filter_Timer(); });
}

void SystemPage::Build(QWidget* area) {
    // Frame_System: 0, 720, 6255, 4935 twips; a framed group box draws one thin line around its
    // contents (a style sheet would also restyle every control inside it).
    frame_ = new QGroupBox(Q(texts::SystemFrame), area);
    frame_->setObjectName(QStringLiteral("Frame_System"));
    frame_->setGeometry(ui::TwipsRect(0, 720, 6255, 4935));
    frame_->setFlat(false);

    Check_SysStatus = MakeSwitch(frame_);
    Cmd_Repair = MakeButton(frame_, "Cmd_Repair", texts::RepairCaption, ui::TwipsRect(2280, 360, 1095, 375));
    Cmd_IISReset =
        MakeButton(frame_, "Cmd_IISReset", texts::IisResetCaption, ui::TwipsRect(3600, 360, 1095, 375));
    Cmd_Apply = MakeButton(frame_, "Cmd_Apply", texts::ApplyCaption, ui::TwipsRect(4920, 360, 1095, 375));
    Label_DryRun = new QLabel(
        QString::fromUtf8(texts::DryRunCaption.data(), static_cast<qsizetype>(texts::DryRunCaption.size())),
        frame_);
    Label_DryRun->setObjectName(QStringLiteral("Label_DryRun"));
    Label_DryRun->setGeometry(ui::TwipsRect(2280, 420, 1215, 255));
    Label_DryRun->setStyleSheet(QStringLiteral("color: rgb(255, 128, 0); font-weight: bold;"));
    Label_DryRun->setToolTip(
        QString::fromUtf8(texts::DryRunTip.data(), static_cast<qsizetype>(texts::DryRunTip.size())));
    Label_DryRun->hide();
    ShowSwitch(true);
    // Only a user's click runs the switch's handling: "clicked" is not emitted when the program
    // sets the box, so showing a state can never ask the switch-off question.
    connect(Check_SysStatus, &QCheckBox::clicked, this, [this] { Check_SysStatus_Click(); });
    connect(Cmd_Apply, &QPushButton::clicked, this, [this] { Cmd_Apply_Click(); });
    connect(Cmd_Repair, &QPushButton::clicked, this, [this] { Cmd_Repair_Click(); });
    connect(Cmd_IISReset, &QPushButton::clicked, this, [this] { Cmd_IISReset_Click(); });

    auto* notes = new QLabel(ui::FromCrLf(texts::SystemNotes), area);
    notes->setObjectName(QStringLiteral("Label_AboutSystem"));
    notes->setGeometry(ui::TwipsRect(6360, 840, 1815, 4815));
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes->setTextFormat(Qt::PlainText);
    notes->setWordWrap(true);
    ui::SetTextColor(notes, QColor(64, 64, 64));

    // The clients locked now open in a window of their own, from a link in the notes' free lower
    // part: the page's fixed layout has no other free place, and nothing on it moves.
    area_ = area;
    auto* locked = new ui::QtActiveLabel(Q(texts::LockedLinkCaption), area);
    locked->setObjectName(QStringLiteral("Label_Locked"));
    locked->setGeometry(ui::TwipsRect(6360, 4560, 1815, 255));
    locked->setFont(ui::SongFont(9, false, true));
    ui::SetTextColor(locked, QColor(0, 0, 255));
    locked->setCursor(Qt::PointingHandCursor);
    connect(locked, &ui::QtActiveLabel::clicked, this, [this] { Label_Locked_Click(); });
}

void SystemPage::Label_Locked_Click() {
    if (locked_ == nullptr) {
        locked_ = new LockedDialog(paths_.Folder(), area_->window());
    }
    locked_->show();
    locked_->raise();
    locked_->activateWindow();
}

void SystemPage::ShowSwitch(bool on) {
    // setChecked emits no clicked signal, which alone runs the user's click handling.
    Check_SysStatus->setChecked(on);
    Check_SysStatus->setText(Q(on ? texts::SwitchOnCaption : texts::SwitchOffCaption));
    QPalette palette = Check_SysStatus->palette();
    const QColor colour = on ? QColor(0, 128, 0) : QColor(255, 0, 0);
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::ButtonText, colour);
    Check_SysStatus->setPalette(palette);
}

void SystemPage::ShowRepairButton(bool show) {
    Cmd_Repair->setVisible(show);
    // A repair button that is shown can be pressed, unless a repair is still running (its
    // recycling lets the window handle clicks meanwhile).
    if (show && !repairRunning_) {
        Cmd_Repair->setEnabled(true);
    }
}

void SystemPage::RefreshSystemStatus() {
    const bool on = ini_.ReadDefenseSwitch();
    ShowSwitch(on);
    ShowRepairButton(!on);
    Label_DryRun->setVisible(on && ini_.ReadDryRun());
    Q_EMIT statusShown();
}

void SystemPage::Check_SysStatus_Click() {
    bool on = true;
    if (!Check_SysStatus->isChecked()) {
        on = dialogs_.Show(std::string(texts::SwitchOffQuestion), platform::MessageIcon::Question,
                           platform::MessageButtons::YesNo) != platform::MessageAnswer::Yes;
    }
    ini_.WriteDefenseSwitch(on);
    RefreshSystemStatus();
    Cmd_Repair->hide();
}

void SystemPage::Cmd_Apply_Click() {
    Cmd_Apply->setText(Q(texts::ProcessingCaption));
    Cmd_Apply->setEnabled(false);
    if (RecycleAppPools(metabase_, shell_, dialogs_)) {
        Cmd_Apply->setEnabled(true);
        dialogs_.Show(std::string(texts::ApplyDone), platform::MessageIcon::Information,
                      platform::MessageButtons::Ok);
    }
    Cmd_Apply->setEnabled(true);
    Cmd_Apply->setText(Q(texts::ApplyCaption));
}

void SystemPage::Cmd_Repair_Click() {
    Cmd_Repair->setEnabled(false);
    // Marks the repair as running: its recycling lets the window handle clicks meanwhile.
    const common::ReentryGuard running(repairRunning_);
    // A registration that failed is said before the recycling's outcome, so that "修复完成" never
    // stands alone over a filter that is still not registered.
    const auto installed = InstallFilter(metabase_, common::FilterName, paths_.ComponentPath());
    const bool justInstalled = installed.ok() && installed.value();
    if (!installed.ok()) {
        dialogs_.Show(std::string(texts::RepairRegisterFailedPrefix) + installed.failure().description,
                      platform::MessageIcon::Warning, platform::MessageButtons::Ok);
    }
    ini_.WriteDefenseSwitch(true);
    if (RecycleAppPools(metabase_, shell_, dialogs_)) {
        dialogs_.Show(std::string(texts::RepairDone), platform::MessageIcon::Information,
                      platform::MessageButtons::Ok);
    }
    if (justInstalled) {
        Q_EMIT filterInstalled();
    }
    Cmd_Repair->hide();
}

void SystemPage::Cmd_IISReset_Click() {
    if (dialogs_.Show(std::string(texts::IisResetQuestion), platform::MessageIcon::Question,
                      platform::MessageButtons::YesNo,
                      std::string(texts::IisResetTitle)) == platform::MessageAnswer::No) {
        return;
    }
    // A restart that cannot do anything (no command, or a configuration the server would refuse)
    // is not started silently: the user learns why.
    if (auto ready = platform::CheckWebServerRestart(paths_.Folder()); !ready) {
        dialogs_.Show(ready.failure().description, platform::MessageIcon::Warning,
                      platform::MessageButtons::Ok);
        return;
    }
    Cmd_IISReset->setEnabled(false);
    Cmd_Apply->setEnabled(false);
    // The window goes on while the restart runs (it may take seconds); then the user reads how it
    // ended, in the restart's own words.
    const RestartOutcome outcome = RestartIis(restarts_, [this] { shell_.Yield(); });
    Cmd_IISReset->setEnabled(true);
    Cmd_Apply->setEnabled(true);
    if (outcome.restarted) {
        dialogs_.Show(outcome.report, platform::MessageIcon::Information, platform::MessageButtons::Ok,
                      std::string(texts::IisResetTitle));
    } else {
        dialogs_.Show(std::string(texts::IisResetFailedPrefix) + outcome.report,
                      platform::MessageIcon::Warning, platform::MessageButtons::Ok,
                      std::string(texts::IisResetTitle));
    }
}

void SystemPage::Timer_Filter_Timer() {
    // Stopped before anything else: a tick that arrives while the question below is open must not
    // run the watchdog a second time.
    if (!Timer_Filter.isActive()) {
        return;
    }
    Timer_Filter.stop();
    Q_EMIT systemVersionKnown(GetOsVersion() == 52);
    if (IsFilterRegistered(metabase_, common::FilterName, paths_.ComponentPath())) {
        return;
    }
    if (dialogs_.Show(std::string(texts::RepairQuestion), platform::MessageIcon::Question,
                      platform::MessageButtons::YesNo,
                      std::string(texts::RepairQuestionTitle)) == platform::MessageAnswer::Yes) {
        Cmd_Repair_Click();
    } else {
        ini_.WriteDefenseSwitch(false);
        Check_SysStatus->setChecked(false);
        ShowRepairButton(true);
    }
}

}  // namespace iis
