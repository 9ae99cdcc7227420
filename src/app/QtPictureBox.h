#pragma once

#include <QPixmap>
#include <QWidget>

namespace app {

/// One page of the window: a white picture box with its title picture at the top-left corner.
class QtPictureBox : public QWidget {
    Q_OBJECT

public:
    explicit QtPictureBox(QWidget* parent = nullptr);

    void SetPicture(const QPixmap& picture);
    const QPixmap& Picture() const { return picture_; }

signals:
    /// A mouse button went down on the page's own background, not on a control placed on it.
    void backgroundPressed(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    QPixmap picture_;
};

}  // namespace app
