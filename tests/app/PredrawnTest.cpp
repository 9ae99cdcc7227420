#include <gtest/gtest.h>

#include <QImage>

#include "app/IntroPage.h"
#include "app/Predrawn.h"

namespace {

QImage Comparable(const QImage& image) {
    return image.convertToFormat(QImage::Format_ARGB32);
}

// The pictures the build drew are the ones the code draws now, to the pixel: a change of the
// drawing, of a text or of the fonts that the build did not follow shows here.
TEST(Predrawn, EveryPictureIsCarriedAndIsTheLiveDrawing) {
    for (const app::predrawn::Drawing& drawing : app::predrawn::Drawings()) {
        const QImage carried = app::predrawn::Carried(drawing.name);
        ASSERT_FALSE(carried.isNull()) << drawing.name.toStdString();
        EXPECT_EQ(Comparable(carried), Comparable(drawing.draw())) << drawing.name.toStdString();
    }
}

// The introduction is carried as drawn for a pixel ratio of 1; on a finer screen it is drawn.
TEST(Predrawn, TheIntroductionIsCarriedOnlyForThePixelRatioItWasDrawnFor) {
    const QImage usual = app::predrawn::About(app::IntroPage::AboutAhead(1));
    EXPECT_EQ(Comparable(usual), Comparable(app::predrawn::Carried(QStringLiteral("about"))));

    const ui::SpacedText fine = app::IntroPage::AboutAhead(2);
    const QImage drawn = app::predrawn::About(fine);
    EXPECT_EQ(drawn.devicePixelRatio(), 2);
    EXPECT_EQ(drawn, ui::DrawSpacedText(fine));
}

}  // namespace
