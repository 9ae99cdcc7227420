#include "ui/QtActiveLabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace ui {

void DrawSpacedText(QPainter& painter, const QString& text, int width, int spacing) {
    const QFontMetricsF metrics(painter.font());
    qreal y = 0;
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, painter.font(), painter.device());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            y += spacing;
        }
        layout.endLayout();
        // The glyphs keep their own ascent; only the distance between baselines shrinks.
        layout.draw(&painter, QPointF(0, (spacing - metrics.height()) / 2));
    }
}

QImage DrawSpacedText(const SpacedText& what) {
    QImage picture(what.size * what.pixelRatio, QImage::Format_RGB32);
    picture.setDevicePixelRatio(what.pixelRatio);
    picture.fill(what.background);
    QPainter painter(&picture);
    painter.setFont(what.font);
    painter.setPen(what.colour);
    DrawSpacedText(painter, what.text, what.size.width(), what.spacing);
    return picture;
}

QtActiveLabel::QtActiveLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);  // some show settings, such as the maker's host name
}

void QtActiveLabel::SetLineSpacing(int pixels) {
    lineSpacing_ = pixels;
    update();
}

void QtActiveLabel::SetPrepared(PreparedText prepared) {
    prepared_ = std::move(prepared);
}

void QtActiveLabel::paintEvent(QPaintEvent* event) {
    if (lineSpacing_ <= 0 || !wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    const SpacedText& what = prepared_.what;
    if (prepared_.picture.Valid() && what.text == text() && what.font == font() &&
        what.colour == palette().color(QPalette::WindowText) && what.size == size() &&
        what.spacing == lineSpacing_ && what.pixelRatio == devicePixelRatioF()) {
        painter.drawImage(0, 0, prepared_.picture.Get());
        return;
    }
    painter.setPen(palette().color(QPalette::WindowText));
    DrawSpacedText(painter, text(), width(), lineSpacing_);
}

void QtActiveLabel::mousePressEvent(QMouseEvent* event) {
    event->accept();
    Q_EMIT pressed(event->button());
}

void QtActiveLabel::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        Q_EMIT clicked();
    }
}

}  // namespace ui
