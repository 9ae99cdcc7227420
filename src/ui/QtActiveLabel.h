#pragma once

#include <QLabel>

namespace ui {

/// A label that answers the mouse: `pressed` on a press of any button, `clicked` when the left
/// button is released over it.
class QtActiveLabel : public QLabel {
    Q_OBJECT

public:
    explicit QtActiveLabel(const QString& text, QWidget* parent = nullptr);

    /// Draws wrapped plain text with this distance between lines, tighter than the font's own
    /// (the long texts were designed for a font without leading). 0 keeps the font's spacing.
    void SetLineSpacing(int pixels);

Q_SIGNALS:
    void pressed(Qt::MouseButton button);
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int lineSpacing_ = 0;
};

}  // namespace ui
