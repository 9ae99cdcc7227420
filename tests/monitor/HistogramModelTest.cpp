/*
 * Tests HistogramModel, the ring of samples behind the system page chart. Allocate(n) gives n + 1
 * slots, with slot 0 holding 0 and the rest -1. NextPoint appends a sample or, once the buffer is
 * full, shifts every slot left. Resize derives twip steps from the size and the properties.
 * CurveLines joins neighbouring non-negative samples, and GridLines lists the horizontal lines
 * from the bottom up, then the vertical ones from the left.
 */
#include <gtest/gtest.h>

#include "monitor/HistogramModel.h"

namespace {

using monitor::ChartLine;
using monitor::HistogramModel;
using monitor::HistogramProperties;

// Lets a braced list be compared with Points().
std::vector<std::int32_t> Slots(std::initializer_list<std::int32_t> values) {
    return values;
}

TEST(HistogramModel, FreshBufferHoldsZeroThenEmptySlots) {
    HistogramModel model;
    model.Allocate(100);
    ASSERT_EQ(model.Points().size(), 101u);
    EXPECT_EQ(model.Points()[0], 0);
    EXPECT_EQ(std::count(model.Points().begin(), model.Points().end(), -1), 100);
    EXPECT_EQ(model.NextSlot(), 1);
    EXPECT_TRUE(model.CurveLines(1815, {}).empty());
}

TEST(HistogramModel, FullBufferScrollsLeft) {
    HistogramProperties properties;
    properties.NumberOfPoints = 3;
    HistogramModel model;
    model.Allocate(3);
    for (int v : {1, 2, 3, 4, 5}) {
        EXPECT_TRUE(model.NextPoint(v, properties));
    }
    // Three points give four slots; after 1 to 5, the initial 0 and the 1 have scrolled out.
    EXPECT_EQ(model.Points(), Slots({2, 3, 4, 5}));
    EXPECT_EQ(model.NextSlot(), 4);
}

TEST(HistogramModel, SamplesAboveMaxAreIgnoredAndNegativeOnesEndTheCurve) {
    HistogramProperties properties;
    HistogramModel model;
    model.Allocate(properties.NumberOfPoints);
    EXPECT_FALSE(model.NextPoint(101, properties));
    EXPECT_EQ(model.NextSlot(), 1);
    EXPECT_TRUE(model.NextPoint(100, properties));
    EXPECT_TRUE(model.NextPoint(-4, properties));
    EXPECT_TRUE(model.NextPoint(50, properties));
    EXPECT_EQ(model.NextSlot(), 4);
    // The slots hold 0, 100, -4, 50. Only the 0–100 pair is joined, because the negative sample
    // breaks the line on both sides.
    EXPECT_EQ(model.CurveLines(1815, properties).size(), 1u);
}

TEST(HistogramModel, GeometryOfTheSystemPageChart) {
    HistogramProperties properties;
    properties.GridTickHorizontal = 2;
    HistogramModel model;
    model.Allocate(properties.NumberOfPoints);
    // Inner area 367 x 119 pixels, picHist 8 pixels wider, 15 twips a pixel.
    model.Resize(375 * 15, 119 * 15, properties);
    EXPECT_EQ(model.Width(), 5625);
    EXPECT_EQ(model.Height(), 1785);
    EXPECT_EQ(model.StepX(), 57);
    EXPECT_EQ(model.GridStepY(), 446);
    EXPECT_EQ(model.GridStepX(), 112);

    for (int v : {10, 20, 3}) {
        model.NextPoint(v, properties);
    }
    const auto curve = model.CurveLines(1815, properties);
    // Curve heights follow y = 1800 − 18 × value: 0 sits at 1800, 10 at 1620, 20 at 1440 and 3 at
    // 1746.
    EXPECT_EQ(model.ScaleY(), 18);
    ASSERT_EQ(curve.size(), 3u);
    // Through 0, 10, 20, 3 from the left; sample k at x = (k + 1) × 57.
    EXPECT_EQ(curve[0], (ChartLine{57, 1800, 114, 1620}));
    EXPECT_EQ(curve[1], (ChartLine{114, 1620, 171, 1440}));
    EXPECT_EQ(curve[2], (ChartLine{171, 1440, 228, 1746}));

    const auto grid = model.GridLines();
    // Horizontal lines at 1785, 1339, 893, 447, 1; vertical ones at 0, 112, ... 5600.
    ASSERT_EQ(grid.size(), 5u + 51u);
    // The horizontal lines are listed first, bottom up, so index 0 is the bottom edge and index 4
    // the top line at 1.
    EXPECT_EQ(grid[0], (ChartLine{0, 1785, 5625, 1785}));
    EXPECT_EQ(grid[4].y1, 1);
    EXPECT_EQ(grid.back(), (ChartLine{5600, 0, 5600, 1785}));
}

TEST(HistogramModel, ZeroDivisorsKeepTheStepsAndTheGridStaysBounded) {
    HistogramProperties properties;
    HistogramModel model;
    model.Allocate(100);
    model.Resize(5625, 1785, properties);
    const auto steps = std::tuple(model.StepX(), model.GridStepX(), model.GridStepY());

    HistogramProperties broken = properties;
    broken.NumberOfPoints = 0;
    broken.Max = 0;
    model.Resize(9000, 9000, broken);
    // Resizing with zero points or a zero maximum leaves the earlier steps in place and draws no
    // curve.
    EXPECT_EQ(std::tuple(model.StepX(), model.GridStepX(), model.GridStepY()), steps);
    EXPECT_TRUE(model.CurveLines(1815, broken).empty());

    // A tiny control or a zero tick gives a zero step: no grid in that direction, and no hang.
    HistogramProperties zeroTicks = properties;
    zeroTicks.GridTickHorizontal = 0;
    zeroTicks.Max = 1'000'000;
    HistogramModel tiny;
    tiny.Allocate(100);
    tiny.Resize(30, 15, zeroTicks);
    EXPECT_EQ(tiny.GridStepX(), 0);
    EXPECT_EQ(tiny.GridStepY(), 0);
    EXPECT_TRUE(tiny.GridLines().empty());
}

TEST(HistogramModel, NumberOfPointsChangedAtRunTimeStaysWithinTheBuffer) {
    HistogramProperties properties;
    properties.NumberOfPoints = 3;
    HistogramModel model;
    model.Allocate(3);
    properties.NumberOfPoints = 1000;
    for (int v = 0; v < 10; ++v) {
        model.NextPoint(v, properties);
    }
    // The buffer keeps its four slots even though the properties now ask for 1000, so the last
    // four of 0 to 9 remain.
    EXPECT_EQ(model.Points(), Slots({6, 7, 8, 9}));
    EXPECT_EQ(model.CurveLines(1815, properties).size(), 3u);

    properties.NumberOfPoints = 2;  // fewer than the buffer holds: only the first slots are used
    model.NextPoint(42, properties);
    // With two points, slots 0 to 2 shift left and 42 lands in slot 2, leaving the 9 in slot 3
    // untouched.
    EXPECT_EQ(model.Points(), Slots({7, 8, 42, 9}));
    EXPECT_EQ(model.CurveLines(1815, properties).size(), 2u);

    properties.NumberOfPoints = -5;
    EXPECT_TRUE(model.NextPoint(1, properties));
    // A negative point count is accepted, and the sample ends up in slot 0.
    EXPECT_EQ(model.Points()[0], 1);
}

}  // namespace
