#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

/// An opaque rounded rectangle with a one-pixel border, drawn behind a menu entry.
class QtShape : public QWidget {
    Q_OBJECT

public:
    explicit QtShape(QWidget* parent = nullptr);

    QColor BorderColor() const { return border_; }
    QColor FillColor() const { return fill_; }
    void SetBorderColor(const QColor& color);
    void SetFillColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor border_{Qt::black};
    QColor fill_{Qt::white};
};

}  // namespace ui
