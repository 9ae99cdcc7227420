/*
 * Keeps a fixed number of chart values and turns them into line segments. Allocate sizes the
 * store, NextPoint appends or scrolls, and Resize derives pixel steps from the drawing size and
 * the properties. GridLines and CurveLines then draw with the steps of the last Resize.
 */
#include "monitor/HistogramModel.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "monitor/Rounding.h"

namespace monitor {
namespace {

// A grid with more lines than this would be a solid block: a drawing surface is never that big.
constexpr std::int64_t kMaxGridLines = 10000;

template <typename T>
std::optional<T> Fit(double value) {
    // Written as a negated range test so that NaN, which fails every comparison, is rejected along
    // with values out of range.
    if (!(value >= static_cast<double>(std::numeric_limits<T>::min()) &&
          value <= static_cast<double>(std::numeric_limits<T>::max()))) {
        return std::nullopt;
    }
    return static_cast<T>(value);
}

}  // namespace

void HistogramModel::Allocate(std::int32_t numberOfPoints) {
    const std::size_t slots = static_cast<std::size_t>(std::max<std::int32_t>(numberOfPoints, 0)) + 1;
    // Slot 0 holds the baseline 0 that the first segment starts from. A -1 marks a slot not yet
    // filled, where CurveLines stops.
    points_.assign(slots, -1);
    points_[0] = 0;
    nextSlot_ = 1;
}

std::int32_t HistogramModel::Capacity(const HistogramProperties& properties) const {
    const auto slots = static_cast<std::int32_t>(points_.size()) - 1;
    return std::clamp(properties.NumberOfPoints, 0, slots);
}

bool HistogramModel::NextPoint(std::int32_t value, const HistogramProperties& properties) {
    if (value > properties.Max) {
        return false;
    }
    const std::int32_t n = Capacity(properties);
    if (nextSlot_ > n) {
        // When full, every value moves one slot left, slot 0 included, and the new value goes
        // last: with 3 points, [0,5,7,9] and value 2 become [5,7,9,2].
        for (std::int32_t i = 1; i <= n; ++i) {
            points_[static_cast<std::size_t>(i - 1)] = points_[static_cast<std::size_t>(i)];
        }
        points_[static_cast<std::size_t>(n)] = value;
        nextSlot_ = n + 1;
    } else {
        points_[static_cast<std::size_t>(nextSlot_)] = value;
        ++nextSlot_;
    }
    return true;
}

void HistogramModel::Resize(double width, double height, const HistogramProperties& properties) {
    width_ = width;
    height_ = height;
    if (properties.NumberOfPoints != 0) {
        // Example: width 300 and 60 points give 5 pixels per point and stepX_ 6; with
        // GridTickHorizontal 10, gridStepX_ is 50. A result that does not fit keeps the previous
        // step.
        const double perPoint = RoundHalfEven(width / properties.NumberOfPoints);
        if (const auto step = Fit<std::int16_t>(perPoint + 1)) {
            stepX_ = *step;
        }
        if (const auto step = Fit<std::int32_t>(perPoint * properties.GridTickHorizontal)) {
            gridStepX_ = *step;
        }
    }
    if (properties.GridTickVertical != 0) {
        // Max 100 and GridTickVertical 10 give a line every 10 values; a height of 200 then gives
        // gridStepY_ 20.
        const double valuesPerLine = static_cast<double>(properties.Max) / properties.GridTickVertical;
        if (valuesPerLine != 0) {
            if (const auto step = Fit<std::int32_t>(RoundHalfEven(height / valuesPerLine))) {
                gridStepY_ = *step;
            }
        }
    }
}

std::vector<ChartLine> HistogramModel::GridLines() const {
    std::vector<ChartLine> lines;
    const double top = RoundHalfEven(height_);
    const double right = RoundHalfEven(width_);
    // Horizontal lines run from the rounded top down to 0. The grid is skipped when it would reach
    // kMaxGridLines lines.
    if (gridStepY_ > 0 && top >= 0 && top / gridStepY_ < kMaxGridLines) {
        for (double y = top; y >= 0; y -= gridStepY_) {
            lines.push_back({0, y, width_, y});
        }
    }
    if (gridStepX_ > 0 && right >= 0 && right / gridStepX_ < kMaxGridLines) {
        for (double x = 0; x <= right; x += gridStepX_) {
            lines.push_back({x, 0, x, height_});
        }
    }
    return lines;
}

std::vector<ChartLine> HistogramModel::CurveLines(double outerHeight, const HistogramProperties& properties) {
    if (properties.Max != 0) {
        if (const auto scale = Fit<std::int32_t>(RoundHalfEven(outerHeight / properties.Max))) {
            scaleY_ = *scale;
        }
    }
    std::vector<ChartLine> lines;
    const std::int32_t n = Capacity(properties);
    const double max = properties.Max;
    for (std::int32_t i = 1; i <= n; ++i) {
        const std::int32_t value = points_[static_cast<std::size_t>(i)];
        if (value < 0) {
            break;
        }
        const std::int32_t previous = points_[static_cast<std::size_t>(i - 1)];
        // Larger values get smaller y: with outerHeight 200 and Max 100, scaleY_ is 2 and value 30
        // lands at y 140.
        lines.push_back({static_cast<double>(i) * stepX_, scaleY_ * (max - previous),
                         static_cast<double>(i + 1) * stepX_, scaleY_ * (max - value)});
    }
    return lines;
}

}  // namespace monitor
