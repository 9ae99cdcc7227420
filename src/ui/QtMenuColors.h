#pragma once

#include <QApplication>
#include <QColor>
#include <QPalette>

// The colours of the menu's highlight shapes.
namespace ui {

/// Border of every shape, chosen or not (colour value 14737632).
inline QColor MenuNormalBorder() {
    return {224, 224, 224};
}

/// Fill of the shapes of the entries not chosen (colour value 16315889).
inline QColor MenuNormalBack() {
    return {241, 245, 248};
}

/// Fill of the chosen entry's shape: the system's window background, looked up when used.
inline QColor MenuSelectedBack() {
    return QApplication::palette().color(QPalette::Base);
}

}  // namespace ui
