/*
 * Supplies the window's fixed pictures, using copies carried as Qt resources and drawing a picture
 * only when no valid copy is carried. Carriable packs a picture into the raw format the predraw
 * tool writes. Carried unpacks it and returns a null image on any inconsistency. Banner, PageTitle
 * and About go through CarriedOrDrawn, and Drawings lists the same names and drawing functions, so
 * the resource names looked up here match the files the build writes.
 */
#include "app/Predrawn.h"

#include <QResource>
#include <QtEndian>
#include <cstring>
#include <iterator>

#include "app/AppTexts.h"
#include "app/IntroPage.h"
#include "app/QtArtwork.h"
#include "ui/QtText.h"

namespace app::predrawn {
namespace {

using ui::Q;

// A carried picture: its width and height (32 bits each, little-endian), then its rows of 32-bit
// pixels. Raw pixels cost only a copy to unpack (the resource compiler compresses them);
// decoding a PNG of the banner alone cost about a third of drawing it.
constexpr qsizetype kHeaderBytes = 8;
// Caps each side read from a header so that a corrupt header cannot request an enormous image.
constexpr quint32 kMaxSide = 4096;

QString TitleName(int index) {
    return QStringLiteral("title%1").arg(index);
}

QImage DrawTitle(int index) {
    return artwork::DrawPageTitle(Q(texts::Menu[index].title), Q(texts::Menu[index].subtitle));
}

// The introduction the build draws: the one start-up shows on a screen of pixel ratio 1.
ui::SpacedText CarriedAbout() {
    return IntroPage::AboutAhead(1);
}

// Every field must match; for example, a caller at pixel ratio 2 gets a fresh drawing instead of
// the picture carried for ratio 1.
bool SameDescription(const ui::SpacedText& a, const ui::SpacedText& b) {
    return a.text == b.text && a.font == b.font && a.colour == b.colour && a.background == b.background &&
           a.size == b.size && a.spacing == b.spacing && a.pixelRatio == b.pixelRatio;
}

QImage CarriedOrDrawn(const QString& name, const std::function<QImage()>& draw) {
    QImage carried = Carried(name);
    return carried.isNull() ? draw() : carried;
}

}  // namespace

QImage Carried(const QString& name) {
    const QResource resource(QStringLiteral(":/predrawn/%1%2").arg(name, QLatin1String(kCarriedSuffix)));
    if (!resource.isValid()) {
        return {};
    }
    const QByteArray bytes = resource.uncompressedData();
    if (bytes.size() < kHeaderBytes) {
        return {};
    }
    const auto width = qFromLittleEndian<quint32>(bytes.constData());
    const auto height = qFromLittleEndian<quint32>(bytes.constData() + 4);
    const qsizetype pixels = bytes.size() - kHeaderBytes;
    // Example: a 673×60 picture needs 673·60·4 = 161520 bytes after the header, and any other
    // length is refused. The qsizetype operand keeps the product from overflowing.
    if (width == 0 || width > kMaxSide || height > kMaxSide || qsizetype{width} * height * 4 != pixels) {
        return {};
    }
    QImage image(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
    // This also refuses an image that failed to allocate, since memcpy below needs room for every
    // pixel byte.
    if (image.sizeInBytes() != pixels) {
        return {};
    }
    std::memcpy(image.bits(), bytes.constData() + kHeaderBytes, static_cast<std::size_t>(pixels));
    return image;
}

QByteArray Carriable(const QImage& picture) {
    // Conversion to RGB32 drops any alpha channel and fixes 4 bytes per pixel, which is the layout
    // Carried expects.
    const QImage opaque = picture.convertToFormat(QImage::Format_RGB32);
    QByteArray bytes(kHeaderBytes, '\0');
    qToLittleEndian<quint32>(static_cast<quint32>(opaque.width()), bytes.data());
    qToLittleEndian<quint32>(static_cast<quint32>(opaque.height()), bytes.data() + 4);
    // The rows are written one by one from constScanLine, so any row padding in the QImage never
    // reaches the output.
    for (int y = 0; y < opaque.height(); ++y) {
        bytes.append(reinterpret_cast<const char*>(opaque.constScanLine(y)), qsizetype{opaque.width()} * 4);
    }
    return bytes;
}

QImage Banner() {
    return CarriedOrDrawn(QStringLiteral("banner"), artwork::DrawBanner);
}

QImage PageTitle(int index) {
    return CarriedOrDrawn(TitleName(index), [index] { return DrawTitle(index); });
}

QImage About(const ui::SpacedText& about) {
    // A description that differs from the build's cannot use the carried picture, so it is drawn
    // directly.
    if (!SameDescription(about, CarriedAbout())) {
        return ui::DrawSpacedText(about);
    }
    return CarriedOrDrawn(QStringLiteral("about"), [&about] { return ui::DrawSpacedText(about); });
}

// Produces "banner" and "about", then "title0", "title1" and so on, one per menu entry, using the
// same TitleName that PageTitle looks up.
std::vector<Drawing> Drawings() {
    std::vector<Drawing> drawings{
        {QStringLiteral("banner"), artwork::DrawBanner},
        {QStringLiteral("about"), [] { return ui::DrawSpacedText(CarriedAbout()); }}};
    for (int i = 0; i < static_cast<int>(std::size(texts::Menu)); ++i) {
        drawings.push_back({TitleName(i), [i] { return DrawTitle(i); }});
    }
    return drawings;
}

}  // namespace app::predrawn
