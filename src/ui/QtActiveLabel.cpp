#include "ui/QtActiveLabel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace ui {

QtActiveLabel::QtActiveLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setTextFormat(Qt::PlainText);  // some show settings, such as the maker's host name
}

void QtActiveLabel::SetLineSpacing(int pixels) {
    lineSpacing_ = pixels;
    update();
}

void QtActiveLabel::paintEvent(QPaintEvent* event) {
    if (lineSpacing_ <= 0 || !wordWrap()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF metrics(font());
    qreal y = 0;
    for (const QString& paragraph : text().split(QLatin1Char('\n'))) {
        QTextLayout layout(paragraph, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width());
            line.setPosition(QPointF(0, y));
            y += lineSpacing_;
        }
        layout.endLayout();
        // The glyphs keep their own ascent; only the distance between baselines shrinks.
        layout.draw(&painter, QPointF(0, (lineSpacing_ - metrics.height()) / 2));
    }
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
