#pragma once

#include <QString>
#include <string_view>

// Conversions between the logic's texts (UTF-8, CR LF between lines) and Qt's (UTF-16, LF).
namespace ui {

inline QString Q(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

/// A tooltip that shows `text` as it is: a tooltip that looks like markup would otherwise be drawn
/// as rich text (images loaded, thousands of line breaks laid out).
inline QString PlainToolTip(const QString& text) {
    return QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

/// A text with CR LF line breaks as a Qt widget shows it (LF between lines).
inline QString FromCrLf(std::string_view utf8) {
    QString text = Q(utf8);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    return text;
}

/// A widget's text (LF between lines) as the logic sees it: UTF-8 with CR LF between lines.
inline std::string ToCrLf(QString text) {
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QStringLiteral("\r\n"));
    return text.toStdString();
}

}  // namespace ui
