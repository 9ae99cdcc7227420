#include "ui/QtShape.h"

#include <QPainter>

namespace ui {

QtShape::QtShape(QWidget* parent) : QWidget(parent) {
    // A shape never takes the mouse: presses go to the label above it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void QtShape::SetBorderColor(const QColor& color) {
    border_ = color;
    update();
}

void QtShape::SetFillColor(const QColor& color) {
    fill_ = color;
    update();
}

void QtShape::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(border_, 1));
    painter.setBrush(fill_);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
}

}  // namespace ui
