#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <vector>

#include "ui/QtActiveLabel.h"

// The window's pictures that never change (the banner, the pages' titles and the introduction at a
// pixel ratio of 1) are drawn once by the build (tesvo_predraw) with the same code and carried in
// the program as resources of raw pixels: unpacking one costs a copy and loads no font.
// A program that carries none (a test binary, say) draws them as before.
namespace app::predrawn {

/// The banner (artwork::DrawBanner).
QImage Banner();
/// The title picture of menu entry `index` (artwork::DrawPageTitle).
QImage PageTitle(int index);
/// The introduction as `about` describes it (ui::DrawSpacedText): the carried picture when it was
/// drawn for the same description.
QImage About(const ui::SpacedText& about);

/// One picture the build draws ahead: the name it is carried under and the code that draws it.
struct Drawing {
    QString name;
    std::function<QImage()> draw;
};
std::vector<Drawing> Drawings();

/// The ending of a carried picture's file name: ":/predrawn/NAME" + kCarriedSuffix.
inline constexpr char kCarriedSuffix[] = ".rgb32";

/// The picture carried under `name`, or a null image when the program carries none.
QImage Carried(const QString& name);

/// What the build writes for `picture`, an opaque one (Carried unpacks it).
QByteArray Carriable(const QImage& picture);

}  // namespace app::predrawn
