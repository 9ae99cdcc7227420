#include "ui/QtPictureBox.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

QtPictureBox::QtPictureBox(QWidget* parent) : QWidget(parent) {
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
}

void QtPictureBox::SetPicture(std::function<QPixmap()> draw) {
    draw_ = std::move(draw);
    picture_ = QPixmap();
    update();
}

const QPixmap& QtPictureBox::Picture() {
    if (picture_.isNull() && draw_) {
        picture_ = draw_();
    }
    return picture_;
}

void QtPictureBox::paintEvent(QPaintEvent*) {
    if (const QPixmap& picture = Picture(); !picture.isNull()) {
        QPainter(this).drawPixmap(0, 0, picture);
    }
}

void QtPictureBox::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // A press that a control on the page left unhandled (a plain label, a frame) reaches the page
    // too; only a press on the page itself moves the window.
    if (childAt(event->position().toPoint()) == nullptr) {
        Q_EMIT backgroundPressed(event->button());
    }
}

}  // namespace ui
