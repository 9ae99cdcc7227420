#pragma once

#include <QPixmap>
#include <QWidget>
#include <functional>

namespace ui {

/// A white picture box with a picture at its top-left corner: a page with its title, or the banner.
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
