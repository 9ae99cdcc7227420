#include "web/NewsPanel.h"

#include <QEvent>
#include <QLabel>
#include <QMouseEvent>

#include "app/QtText.h"
#include "app/QtTwips.h"
#include "platform/Shell.h"
#include "web/WebTexts.h"

namespace web {
namespace {

using app::Q;
using app::Twips;

const QColor kStatusGreen(0, 64, 0);
const QColor kNewsGreen(0, 128, 0);
const QColor kFirstNewsGreen(0, 192, 0);
const QColor kRed(255, 0, 0);

}  // namespace

NewsPanel::NewsPanel(platform::HttpClient& client, platform::Shell& shell, QWidget* parent)
    : QFrame(parent), feed_(client), shell_(shell) {
    setObjectName(QStringLiteral("Frame_Ads"));
    // A frame without border shows no caption either; the caption is kept as the frame's title.
    setWindowTitle(Q(texts::PanelCaption));
    setFrameShape(QFrame::NoFrame);
    setGeometry(Twips(4800), Twips(720), Twips(3255), Twips(2145));
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(10.5);
    font.setBold(true);
    setFont(font);

    // The captions and tooltips show the maker's service's texts: never as markup.
    status_ = new QLabel(Q(texts::StatusDesign), this);
    status_->setObjectName(QStringLiteral("LbNews"));
    status_->setTextFormat(Qt::PlainText);
    status_->setGeometry(Twips(120), Twips(120), Twips(5055), Twips(255));
    SetColour(status_, kStatusGreen);

    for (int i = 0; i < kNewsLabelCount; ++i) {
        auto* label = new QLabel(Q(texts::NewsDesignCaption) + QString::number(i + 1), this);
        label->setObjectName(QStringLiteral("lbNewslt%1").arg(i));
        label->setTextFormat(Qt::PlainText);
        label->setGeometry(Twips(120), Twips(450 + 330 * i), Twips(4695), Twips(255));
        SetColour(label, i == 0 ? kFirstNewsGreen : kNewsGreen);
        label->setCursor(Qt::PointingHandCursor);
        label->setMouseTracking(true);
        label->installEventFilter(this);
        labels_[static_cast<std::size_t>(i)] = label;
    }
}

void NewsPanel::SetColour(QLabel* label, const QColor& colour) {
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, colour);
    label->setPalette(pal);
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
        label->setToolTip(app::PlainToolTip(Q(update.tooltip)));
        label->show();
        QFont font = label->font();
        font.setUnderline(true);
        font.setPointSize(10);
        label->setFont(font);
        if (update.red) {
            SetColour(label, kRed);
        }
    }
}

void NewsPanel::HoverNewsLabel(int index, std::time_t now) {
    const HoverColours colours = PlanHoverColours(feed_.Items(), index, now);
    for (int j = 0; j < kNewsLabelCount; ++j) {
        SetColour(NewsLabel(j), colours.red[static_cast<std::size_t>(j)] ? kRed : kNewsGreen);
    }
    if (colours.failure) {
        status_->setText(Q(texts::StatusHoverError));
        status_->setToolTip(
            app::PlainToolTip(Q(texts::HoverErrorTipPrefix) + Q(colours.failure->description)));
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
