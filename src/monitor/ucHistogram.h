#pragma once

#include <QFrame>
#include <QPixmap>
#include <QVariantMap>
#include <cstdint>

#include "common/Failure.h"
#include "monitor/HistogramModel.h"

namespace monitor {

/// A small scrolling line chart: the last NumberOfPoints samples over a grid, the newest at the
/// right. The chart is drawn off-screen in twips on the surface picHist, 8 pixels wider than the
/// control, and copied onto the control shifted 8 pixels to the left.
class ucHistogram : public QFrame {
    Q_OBJECT

public:
    static constexpr int kTwipsPerPixel = 15;

    explicit ucHistogram(QWidget* parent = nullptr);

    /// Every property back to its default (the buffer follows at the next ReadProperties).
    void InitProperties();
    /// Loads the properties from the container's store (missing ones take their defaults), sizes
    /// the buffer and applies border, appearance and background.
    void ReadProperties(const QVariantMap& store);
    /// The properties that differ from their defaults, under their names.
    QVariantMap WriteProperties() const;

    /// Adds a sample and redraws; a sample above Max is ignored.
    void NextPoint(std::int32_t value);
    /// Redraws the chart from the buffer.
    void Refresh();

    std::int16_t Appearance() const { return properties_.Appearance; }
    void SetAppearance(std::int16_t value);
    std::int16_t BorderStyle() const { return properties_.BorderStyle; }
    void SetBorderStyle(std::int16_t value);
    std::int16_t DrawWidth() const { return properties_.DrawWidth; }
    void SetDrawWidth(std::int16_t value);
    std::int16_t GridTickHorizontal() const { return properties_.GridTickHorizontal; }
    /// Takes any value that converts to a 16-bit integer; fails for one that does not.
    common::Status SetGridTickHorizontal(const QVariant& value);
    std::int16_t GridTickVertical() const { return properties_.GridTickVertical; }
    common::Status SetGridTickVertical(const QVariant& value);
    std::int32_t NumberOfPoints() const { return properties_.NumberOfPoints; }
    /// Takes effect for the geometry at the next resize; the buffer keeps its size.
    void SetNumberOfPoints(std::int32_t value);
    std::uint32_t BackColor() const { return properties_.BackColor; }
    void SetBackColor(std::uint32_t value);
    std::uint32_t GridColour() const { return properties_.GridColour; }
    void SetGridColour(std::uint32_t value);
    std::int32_t Max() const { return properties_.Max; }
    void SetMax(std::int32_t value);
    std::uint32_t ForeColor() const { return properties_.ForeColor; }
    void SetForeColor(std::uint32_t value);

    const HistogramModel& Model() const { return model_; }
    /// The off-screen drawing surface (picHist), null until the first resize.
    const QPixmap& Surface() const { return picHist_; }

    /// A colour value (red in the low byte; 0x80000000 + n a system colour) as Qt's colour.
    QColor ToColor(std::uint32_t value) const;

Q_SIGNALS:
    /// A property was set at run time; the container may store it.
    void PropertyChanged(const QString& name);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void ApplyFrame();
    void ApplyBackground(bool toSurface);
    void Resize();
    void DrawChart();

    HistogramProperties properties_;
    HistogramModel model_;
    QPixmap picHist_;
    QColor surfaceBack_;
    int surfaceLineWidth_ = 1;
    bool drawn_ = false;
};

}  // namespace monitor
