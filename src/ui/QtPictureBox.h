#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace ui {

/// One page of the window: a white picture box with its title picture at the top-left corner.
class QtPictureBox : public QWidget {
    Q_OBJECT

public:
    explicit QtPictureBox(QWidget* parent = nullptr);

    /// The title picture, drawn by `draw` when the page is first painted (or asked for): pages
    /// that are never shown cost nothing at start-up.
    void SetPicture(std::function<QPixmap()> draw);
    const QPixmap& Picture();

Q_SIGNALS:
    /// A mouse button went down on the page's own background, not on a control placed on it.
    void backgroundPressed(Qt::MouseButton button);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    std::function<QPixmap()> draw_;
    QPixmap picture_;
};

}  // namespace ui
