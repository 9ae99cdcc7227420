#pragma once

#include <cstdint>
#include <vector>

namespace monitor {

/// The chart's ten properties with their defaults. Colours are 32-bit values with red in the low
/// byte; 0x80000000 + n names system colour n.
struct HistogramProperties {
    std::int16_t Appearance = 1;
    std::int16_t BorderStyle = 1;
    std::int16_t DrawWidth = 1;
    std::int16_t GridTickHorizontal = 10;
    std::int16_t GridTickVertical = 25;
    std::int32_t NumberOfPoints = 100;
    std::uint32_t BackColor = 0x80000012;
    std::uint32_t GridColour = 0x008000;
    std::int32_t Max = 100;
    std::uint32_t ForeColor = 0x00FF00;
};

/// One straight line of the drawing, in the drawing surface's units (twips).
struct ChartLine {
    double x1, y1, x2, y2;
    bool operator==(const ChartLine&) const = default;
};

/// The chart's samples and geometry, apart from any window system: which samples it keeps, and
/// which lines a drawing consists of.
class HistogramModel {
public:
    /// Sizes the buffer for `numberOfPoints` samples (slots 0 to numberOfPoints): slot 0 holds 0,
    /// every other slot -1 (not yet filled), and the next sample goes to slot 1.
    void Allocate(std::int32_t numberOfPoints);

    /// Adds a sample; false when it is above `Max` and was ignored (nothing to redraw). Only the
    /// slots the buffer has are used, whatever `NumberOfPoints` says now.
    bool NextPoint(std::int32_t value, const HistogramProperties& properties);

    /// The geometry for a drawing surface of `width` × `height`. A step whose division fails
    /// (a 0 divisor) or overflows keeps its previous value.
    void Resize(double width, double height, const HistogramProperties& properties);

    /// The grid's horizontal lines from the bottom up, then its vertical lines from the left; none
    /// in a direction whose step is not positive, and never more than a surface's worth.
    std::vector<ChartLine> GridLines() const;

    /// The curve's segments for a control whose outer height is `outerHeight` (same units):
    /// sample k at x = (k + 1) × StepX, value 0 at the bottom of the scale. The curve ends before
    /// the first negative sample.
    std::vector<ChartLine> CurveLines(double outerHeight, const HistogramProperties& properties);

    const std::vector<std::int32_t>& Points() const { return points_; }
    std::int32_t NextSlot() const { return nextSlot_; }
    std::int16_t StepX() const { return stepX_; }
    std::int32_t GridStepX() const { return gridStepX_; }
    std::int32_t GridStepY() const { return gridStepY_; }
    std::int32_t ScaleY() const { return scaleY_; }
    double Width() const { return width_; }
    double Height() const { return height_; }

private:
    // The number of samples the buffer can show: the property, bounded by the buffer's slots.
    std::int32_t Capacity(const HistogramProperties& properties) const;

    std::vector<std::int32_t> points_{0};
    std::int32_t nextSlot_ = 1;
    std::int16_t stepX_ = 0;
    std::int32_t gridStepX_ = 0;
    std::int32_t gridStepY_ = 0;
    std::int32_t scaleY_ = 0;
    double width_ = 0;
    double height_ = 0;
};

}  // namespace monitor
