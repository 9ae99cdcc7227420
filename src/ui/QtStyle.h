#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

// The window's look, shared by the chrome and the pages.
namespace ui {

/// "宋体" at a point size; the program maps the name to an installed CJK font.
inline QFont SongFont(qreal points, bool bold = false, bool underline = false) {
    QFont font(QStringLiteral("宋体"));
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

inline void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

}  // namespace ui
