#include <gtest/gtest.h>

#include <QImage>
#include <QWidget>
#include <future>
#include <thread>

#include "ui/DrawnAside.h"
#include "ui/QtActiveLabel.h"

namespace {

QImage Filled(QSize size, QColor colour) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

TEST(PreparedText, DrawnAheadMatchesTheLabelAndIsUsedOnlyForItsTextAndSize) {
    QWidget page;
    auto* label =
        new ui::QtActiveLabel(QStringLiteral("第一段很长的文字，需要换行才能放得下。\n第二段"), &page);
    label->setGeometry(0, 0, 120, 80);
    label->setWordWrap(true);
    label->SetLineSpacing(14);
    QPalette palette = page.palette();
    palette.setColor(QPalette::Window, Qt::white);
    page.setPalette(palette);
    page.setAutoFillBackground(true);
    const QImage live = label->grab().toImage().convertToFormat(QImage::Format_RGB32);

    // Drawn ahead with the label's own font, colour and background, it is the live drawing.
    const ui::SpacedText what{label->text(),
                              label->font(),
                              label->palette().color(QPalette::WindowText),
                              Qt::white,
                              label->size(),
                              14,
                              label->devicePixelRatioF()};
    const QImage ahead = ui::DrawSpacedText(what);
    EXPECT_EQ(ahead, live);

    // A picture prepared for what the label shows is painted as it is...
    ui::DrawnAside aside;
    const auto red = aside.Add([size = label->size()] { return Filled(size, Qt::red); });
    aside.Start();
    label->SetPrepared({what, red});
    EXPECT_EQ(label->grab().toImage().pixelColor(60, 40), QColor(Qt::red));
    // ...and no longer once the label shows another text.
    label->setText(QStringLiteral("别的文字"));
    EXPECT_NE(label->grab().toImage().pixelColor(60, 40), QColor(Qt::red));
}

TEST(DrawnAside, DrawsOnAnotherThreadInTheOrderQueued) {
    ui::DrawnAside aside;
    std::vector<std::thread::id> drawers;
    std::vector<int> order;
    std::promise<void> secondDrawn;
    const auto first = aside.Add([&] {
        drawers.push_back(std::this_thread::get_id());
        order.push_back(1);
        return Filled({2, 2}, Qt::blue);
    });
    const auto second = aside.Add([&] {
        order.push_back(2);
        secondDrawn.set_value();
        return Filled({3, 3}, Qt::green);
    });
    aside.Start();
    secondDrawn.get_future().wait();  // both drawn before anyone asked
    EXPECT_EQ(second.Get().size(), QSize(3, 3));
    EXPECT_EQ(first.Get().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_NE(drawers.at(0), std::this_thread::get_id());
}

TEST(DrawnAside, AThreadThatMustWaitDrawsWhatIsStillQueued) {
    // The second thread is held in the first picture until the last one is drawn: only the thread
    // waiting for the first can draw it, and a picture wanted before the second thread reaches it
    // is drawn by the thread that wants it.
    ui::DrawnAside aside;
    std::promise<void> firstStarted;
    std::promise<void> lastDrawn;
    std::thread::id lastDrawer;
    const auto first = aside.Add([&, released = lastDrawn.get_future().share()] {
        firstStarted.set_value();
        released.wait();
        return Filled({1, 1}, Qt::blue);
    });
    const auto middle = aside.Add([] { return Filled({2, 2}, Qt::green); });
    const auto last = aside.Add([&] {
        lastDrawer = std::this_thread::get_id();
        lastDrawn.set_value();
        return Filled({3, 3}, Qt::red);
    });
    aside.Start();
    firstStarted.get_future().wait();
    EXPECT_EQ(first.Get().pixelColor(0, 0), QColor(Qt::blue));
    EXPECT_EQ(lastDrawer, std::this_thread::get_id());
    EXPECT_EQ(middle.Get().size(), QSize(2, 2));
    EXPECT_EQ(last.Get().size(), QSize(3, 3));

    ui::DrawnAside notStarted;  // without its thread, each picture is drawn where it is wanted
    const auto alone = notStarted.Add([] { return Filled({4, 4}, Qt::red); });
    EXPECT_EQ(alone.Get().size(), QSize(4, 4));
}

}  // namespace
