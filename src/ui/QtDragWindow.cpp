#include "ui/QtDragWindow.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

namespace ui {
namespace {

// Moves the window with the pointer where the window manager cannot do it (no manager at all,
// say): follows every mouse move until any button is released, then removes itself.
class PointerFollower : public QObject {
public:
    PointerFollower(QWidget* window, QPoint grabOffset)
        : QObject(window), window_(window), offset_(grabOffset) {
        setObjectName(QStringLiteral("WindowDrag"));
        qApp->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseMove && window_ != nullptr) {
            window_->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - offset_);
            return true;
        }
        if (event->type() == QEvent::MouseButtonRelease) {
            deleteLater();
        }
        return false;
    }

private:
    QPointer<QWidget> window_;
    QPoint offset_;
};

}  // namespace

bool StartSystemMove(QWindow* window) {
    return window->startSystemMove();
}

void DragWindow(QWidget* window, Qt::MouseButton button, SystemMove systemMove) {
    if (window == nullptr) {
        return;
    }
    // The widget that took the press lets go of the mouse before the window starts to move.
    if (QWidget* grabber = QWidget::mouseGrabber()) {
        grabber->releaseMouse();
    }
    // A manager's move started by the right or middle button would wait for a left release that
    // never comes, so the window would follow the pointer until the next left click.
    QWindow* handle = window->windowHandle();
    if (button == Qt::LeftButton && handle != nullptr && systemMove(handle)) {
        return;
    }
    new PointerFollower(window, QCursor::pos() - window->frameGeometry().topLeft());
}

}  // namespace ui
