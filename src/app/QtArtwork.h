#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// The program's pictures, drawn at run time so that they stay sharp and need no image files. The
// banner and the titles are images, so that they can be drawn on any thread.
namespace app::artwork {

inline constexpr QSize BannerSize{673, 60};
inline constexpr QSize TitleSize{551, 46};

/// The banner across the window's top: the shield logo with the product's name and tagline on the
/// left, a light traffic motif on the right where the version label sits.
QImage DrawBanner();

/// A page's title picture: its title words, a small English subtitle and an underline.
QImage DrawPageTitle(const QString& title, const QString& subtitle);

/// The program's icon: the shield of the logo, at the usual icon sizes.
QIcon DrawProgramIcon();

}  // namespace app::artwork
