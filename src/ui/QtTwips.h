#pragma once

#include <QRect>

// Window positions are designed in twips; the screen has 15 twips to a pixel at 96 dots per inch.
namespace ui {

constexpr int Twips(int twips) {
    return (twips + 7) / 15;
}

constexpr QRect TwipsRect(int left, int top, int width, int height) {
    return {Twips(left), Twips(top), Twips(width), Twips(height)};
}

}  // namespace ui
