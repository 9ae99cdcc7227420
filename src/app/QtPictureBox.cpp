#include "app/QtPictureBox.h"

#include <QMouseEvent>
#include <QPainter>

namespace app {

QtPictureBox::QtPictureBox(QWidget* parent) : QWidget(parent) {
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
}

void QtPictureBox::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void QtPictureBox::paintEvent(QPaintEvent*) {
    if (!picture_.isNull()) {
        QPainter(this).drawPixmap(0, 0, picture_);
    }
}

void QtPictureBox::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // A press that a control on the page left unhandled (a plain label, a frame) reaches the page
    // too; only a press on the page itself moves the window.
    if (childAt(event->position().toPoint()) == nullptr) {
        emit backgroundPressed(event->button());
    }
}

}  // namespace app
