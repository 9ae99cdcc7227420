#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QWidget>

// The window's look, shared by the chrome and the pages.
namespace ui {

/// The family every font of the window names; the program maps it to an installed CJK font.
inline QString SongFamily() {
    return QStringLiteral("宋体");
}

/// Lets an installed CJK font stand in for "宋体"; called once before any font is used.
inline void SubstituteSongFamily() {
    QFont::insertSubstitutions(SongFamily(), {QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
}

/// "宋体" at a point size.
inline QFont SongFont(qreal points, bool bold = false, bool underline = false) {
    QFont font(SongFamily());
    font.setPointSizeF(points);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

/// A font of fixed width for text laid out in columns, with "宋体" as the last choice.
inline QFont MonoFont(qreal points) {
    QFont font;
    font.setFamilies({QStringLiteral("NSimSun"), QStringLiteral("WenQuanYi Zen Hei Mono"), SongFamily()});
    font.setPointSizeF(points);
    font.setStyleHint(QFont::TypeWriter);
    return font;
}

inline void SetTextColor(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

}  // namespace ui
