#include "web/NewsPanel.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "common/ReentryGuard.h"
#include "platform/Shell.h"
#include "ui/QtStyle.h"
#include "ui/QtText.h"
#include "ui/QtTwips.h"
#include "web/WebTexts.h"

namespace web {
namespace {

using ui::Q;
using ui::SetTextColor;
using ui::Twips;

constexpr int kFirstPollMs = 200;
constexpr int kNewsPollMs = 2000;
constexpr int kWebPumpMs = 50;

const QColor kStatusGreen(0, 64, 0);
const QColor kNewsGreen(0, 128, 0);
const QColor kFirstNewsGreen(0, 192, 0);
const QColor kRed(255, 0, 0);

}  // namespace

NewsPanel::NewsPanel(platform::HttpClient& client, platform::Shell& shell, QWidget* parent)
    : QFrame(parent), feed_(client), shell_(shell), addressLookup_(client) {
    Timer_Once.setInterval(kFirstPollMs);
    connect(&Timer_Once, &QTimer::timeout, this, &NewsPanel::Timer_Once_Timer);
    webPump_.setInterval(kWebPumpMs);
    connect(&webPump_, &QTimer::timeout, this, &NewsPanel::PumpWebRequests);

    setObjectName(QStringLiteral("Frame_Ads"));
    // A frame without border shows no caption either; the caption is kept as the frame's title.
    setWindowTitle(Q(texts::PanelCaption));
    setFrameShape(QFrame::NoFrame);
    setGeometry(Twips(4800), Twips(720), Twips(3255), Twips(2145));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    setFont(ui::SongFont(10.5, true));

    // The captions and tooltips show the maker's service's texts: never as markup.
    status_ = new QLabel(Q(texts::StatusDesign), this);
    status_->setObjectName(QStringLiteral("LbNews"));
    status_->setTextFormat(Qt::PlainText);
    status_->setGeometry(Twips(120), Twips(120), Twips(5055), Twips(255));
    SetTextColor(status_, kStatusGreen);

    for (int i = 0; i < kNewsLabelCount; ++i) {
        auto* label = new QLabel(Q(texts::NewsDesignCaption) + QString::number(i + 1), this);
        label->setObjectName(QStringLiteral("lbNewslt%1").arg(i));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(Twips(120), Twips(450 + 330 * i), Twips(4695), Twips(255));
        SetTextColor(label, i == 0 ? kFirstNewsGreen : kNewsGreen);
        label->setCursor(Qt::PointingHandCursor);
        label->setMouseTracking(true);
        label->installEventFilter(this);
        labels_[static_cast<std::size_t>(i)] = label;
    }
}

void NewsPanel::StartPolling() {
    newsPending_ = true;
    Timer_Once.start();
}

void NewsPanel::RequestNews() {
    feed_.Request();
    if (feed_.RequestSent()) {
        webPump_.start();
    }
}

void NewsPanel::StartNewsRequest() {
    if (newsPending_) {
        newsPending_ = false;
        RequestNews();
    }
}

void NewsPanel::Timer_Once_Timer() {
    // The yield below may deliver this timer again; that tick has nothing to add.
    const common::ReentryGuard guard(tickRunning_);
    if (!guard.Entered()) {
        return;
    }
    StartNewsRequest();  // should the window not have been drawn yet
    Timer_Once.setInterval(kNewsPollMs);
    if (!feed_.RequestSent()) {
        SetStatus(texts::StatusNotSent);
        return;
    }
    shell_.Yield();
    if (feed_.ReadyState() > 3) {
        Timer_Once.stop();
        HideNewsLabels(false);
        ShowNews(std::time(nullptr));
    }
    SetStatus(texts::StatusWaiting);
    // The lookup runs in the background: a slow or silent service never freezes the window. Its
    // answer reaches the chart title as soon as it arrives (PumpWebRequests).
    addressLookup_.Start();
    webPump_.start();
}

void NewsPanel::PumpWebRequests() {
    const bool newsOutstanding = feed_.ReadyState() < 4 && feed_.RequestSent();
    if (const auto address = addressLookup_.Poll()) {
        publicAddress_ = ShownAddress(*address);
        Q_EMIT chartTitleReady(Q(ChartTitle(publicAddress_)));
    }
    if (!newsOutstanding && !addressLookup_.Outstanding()) {
        webPump_.stop();
    }
}

void NewsPanel::SetStatus(std::string_view text) {
    status_->setText(Q(text));
}

void NewsPanel::HideNewsLabels(bool hide) {
    for (QLabel* label : labels_) {
        label->setVisible(!hide);
    }
}

void NewsPanel::ShowNews(std::time_t now) {
    const std::string reply = feed_.ReplyText();
    if (reply.empty()) {
        return;
    }
    if (!feed_.Parse(reply)) {
        return;
    }
    show();
    for (const NewsLabelUpdate& update : PlanNewsDisplay(*feed_.Items(), now)) {
        QLabel* label = NewsLabel(update.index);
        if (update.kind == NewsLabelUpdate::Kind::Hide) {
            label->hide();
            continue;
        }
        label->setText(Q(update.caption));
        if (update.kind == NewsLabelUpdate::Kind::CaptionOnly) {
            return;
        }
        label->setToolTip(ui::PlainToolTip(Q(update.tooltip)));
        label->show();
        QFont font = label->font();
        font.setUnderline(true);
        font.setPointSize(10);
        label->setFont(font);
        if (update.red) {
            SetTextColor(label, kRed);
        }
    }
}

void NewsPanel::HoverNewsLabel(int index, std::time_t now) {
    const HoverColours colours = PlanHoverColours(feed_.Items(), index, now);
    for (int j = 0; j < kNewsLabelCount; ++j) {
        SetTextColor(NewsLabel(j), colours.red[static_cast<std::size_t>(j)] ? kRed : kNewsGreen);
    }
    if (colours.failure) {
        status_->setText(Q(texts::StatusHoverError));
        status_->setToolTip(
            ui::PlainToolTip(Q(texts::HoverErrorTipPrefix) + Q(colours.failure->description)));
    }
}

void NewsPanel::ClickNewsLabel(int index) {
    const NewsItem* item = feed_.Item(index);
    if (item != nullptr && IsOpenableAddress(item->url)) {
        shell_.OpenAddress(item->url);
    }
}

bool NewsPanel::eventFilter(QObject* watched, QEvent* event) {
    for (int i = 0; i < kNewsLabelCount; ++i) {
        if (watched != NewsLabel(i)) {
            continue;
        }
        if (event->type() == QEvent::MouseMove || event->type() == QEvent::Enter) {
            HoverNewsLabel(i, std::time(nullptr));
        } else if (event->type() == QEvent::MouseButtonRelease &&
                   static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
                   NewsLabel(i)->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint())) {
            ClickNewsLabel(i);
        }
        break;
    }
    return QFrame::eventFilter(watched, event);
}

}  // namespace web
