#pragma once

#include <QImage>
#include <QLabel>
#include "ui/DrawnAside.h"

namespace ui {

/// How a label with a line spacing of its own draws its wrapped text: each paragraph laid out at
/// `width`, `spacing` pixels between baselines, in the painter's font and pen.
void DrawSpacedText(QPainter& painter, const QString& text, int width, int spacing);

/// What such a label will show, drawn ahead (on any thread) into an image of the label's size on
/// its background, at the screen's pixel ratio.
struct SpacedText {
    QString text;
    QFont font;
    QColor colour;
    QColor background;
    QSize size;
    int spacing = 0;
    qreal pixelRatio = 1;
};
QImage DrawSpacedText(const SpacedText& what);

/// A picture drawn ahead and what it shows.
struct PreparedText {
    SpacedText what;
    DrawnAside::Picture picture;
};

/// A label that answers the mouse: `pressed` on a press of any button, `clicked` when the left
/// button is released over it.
class QtActiveLabel : public QLabel {
    Q_OBJECT

public:
    explicit QtActiveLabel(const QString& text, QWidget* parent = nullptr);

    /// Draws wrapped plain text with this distance between lines, tighter than the font's own
    /// (the long texts were designed for a font without leading). 0 keeps the font's spacing.
    void SetLineSpacing(int pixels);
    /// A picture of the text drawn ahead (DrawSpacedText): painted instead of laying the text out
    /// again while the label shows just what it was drawn for (text, font, colour, size, spacing).
    void SetPrepared(PreparedText prepared);

Q_SIGNALS:
    void pressed(Qt::MouseButton button);
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int lineSpacing_ = 0;
    PreparedText prepared_;
};

}  // namespace ui
