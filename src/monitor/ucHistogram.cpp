/*
 * A line-chart widget that holds its properties, a HistogramModel that supplies grid and curve
 * lines in twips, and an off-screen pixmap, picHist_. Properties load from and save to a
 * QVariantMap with defaults left out. Each setter stores its value, emits PropertyChanged and
 * reapplies the frame or colours where they are affected. Samples go through NextPoint to the
 * model; DrawChart repaints the whole pixmap from the model's lines, and paintEvent copies it onto
 * the contents area. Resize keeps the pixmap and the model's geometry at the contents size plus
 * the hidden left strip.
 */
#include "monitor/ucHistogram.h"

#include <QPaintEvent>
#include <QPainter>
#include <QPen>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

namespace monitor {
namespace {

constexpr int kHiddenLeft = 8;  // pixels of picHist that the copy leaves out on the left

std::optional<std::int16_t> ToInt16(const QVariant& value) {
    bool ok = false;
    const double number = value.toDouble(&ok);
    // The half margins accept exactly the values that round into range: 32767.4 gives 32767,
    // 32767.5 fails, and -32768.5 rounds half to even to -32768. NaN fails every comparison.
    if (!ok || !(number >= std::numeric_limits<std::int16_t>::min() - 0.5 &&
                 number < std::numeric_limits<std::int16_t>::max() + 0.5)) {
        return std::nullopt;
    }
    return static_cast<std::int16_t>(std::nearbyint(number));
}

template <typename T>
T Read(const QVariantMap& store, const char* name, T fallback) {
    const auto it = store.constFind(QString::fromLatin1(name));
    if (it == store.constEnd()) {
        return fallback;
    }
    if constexpr (std::is_same_v<T, std::uint32_t>) {
        // Unsigned colour values are read as 64-bit first, so that values with the high bit set,
        // such as 0x80000005, keep all 32 bits when narrowed.
        return static_cast<T>(it->toLongLong());
    } else {
        return static_cast<T>(it->toInt());
    }
}

}  // namespace

ucHistogram::ucHistogram(QWidget* parent) : QFrame(parent) {
    setAutoFillBackground(true);
    InitProperties();
    // An empty store applies every default and also sizes the buffer, frame and surface, which
    // InitProperties alone does not do.
    ReadProperties({});
}

void ucHistogram::InitProperties() {
    properties_ = HistogramProperties{};
}

void ucHistogram::ReadProperties(const QVariantMap& store) {
    const HistogramProperties d;
    properties_.Appearance = Read(store, "Appearance", d.Appearance);
    properties_.BorderStyle = Read(store, "BorderStyle", d.BorderStyle);
    properties_.DrawWidth = Read(store, "DrawWidth", d.DrawWidth);
    properties_.GridTickHorizontal = Read(store, "GridTickHorizontal", d.GridTickHorizontal);
    properties_.GridTickVertical = Read(store, "GridTickVertical", d.GridTickVertical);
    properties_.NumberOfPoints = Read(store, "NumberOfPoints", d.NumberOfPoints);
    properties_.BackColor = Read(store, "BackColor", d.BackColor);
    properties_.GridColour = Read(store, "GridColour", d.GridColour);
    properties_.Max = Read(store, "Max", d.Max);
    properties_.ForeColor = Read(store, "ForeColor", d.ForeColor);
    model_.Allocate(properties_.NumberOfPoints);
    ApplyFrame();
    // The background comes before Resize because a newly made surface is filled with surfaceBack_,
    // which must already hold the loaded colour.
    ApplyBackground(true);
    Resize();
}

QVariantMap ucHistogram::WriteProperties() const {
    const HistogramProperties d;
    QVariantMap store;
    // Each value is stored as a 64-bit integer, and values equal to their defaults are left out;
    // ReadProperties restores the default when a key is missing.
    const auto put = [&store](const char* name, auto value, auto fallback) {
        if (value != fallback) {
            store.insert(QString::fromLatin1(name), QVariant::fromValue(static_cast<qlonglong>(value)));
        }
    };
    put("Appearance", properties_.Appearance, d.Appearance);
    put("BorderStyle", properties_.BorderStyle, d.BorderStyle);
    put("DrawWidth", properties_.DrawWidth, d.DrawWidth);
    put("GridTickHorizontal", properties_.GridTickHorizontal, d.GridTickHorizontal);
    put("GridTickVertical", properties_.GridTickVertical, d.GridTickVertical);
    put("NumberOfPoints", properties_.NumberOfPoints, d.NumberOfPoints);
    put("BackColor", properties_.BackColor, d.BackColor);
    put("GridColour", properties_.GridColour, d.GridColour);
    put("Max", properties_.Max, d.Max);
    put("ForeColor", properties_.ForeColor, d.ForeColor);
    return store;
}

void ucHistogram::NextPoint(std::int32_t value) {
    if (model_.NextPoint(value, properties_)) {
        DrawChart();
    }
}

void ucHistogram::Refresh() {
    DrawChart();
}

void ucHistogram::SetAppearance(std::int16_t value) {
    properties_.Appearance = value;
    ApplyFrame();
    Q_EMIT PropertyChanged(QStringLiteral("Appearance"));
}

void ucHistogram::SetBorderStyle(std::int16_t value) {
    properties_.BorderStyle = value;
    ApplyFrame();
    Q_EMIT PropertyChanged(QStringLiteral("BorderStyle"));
}

void ucHistogram::SetDrawWidth(std::int16_t value) {
    properties_.DrawWidth = value;
    Q_EMIT PropertyChanged(QStringLiteral("DrawWidth"));
}

common::Status ucHistogram::SetGridTickHorizontal(const QVariant& value) {
    const auto tick = ToInt16(value);
    if (!tick) {
        return common::Failure{"溢出"};
    }
    properties_.GridTickHorizontal = *tick;
    Q_EMIT PropertyChanged(QStringLiteral("GridTickHorizontal"));
    return {};
}

common::Status ucHistogram::SetGridTickVertical(const QVariant& value) {
    const auto tick = ToInt16(value);
    if (!tick) {
        return common::Failure{"溢出"};
    }
    properties_.GridTickVertical = *tick;
    Q_EMIT PropertyChanged(QStringLiteral("GridTickVertical"));
    return {};
}

void ucHistogram::SetNumberOfPoints(std::int32_t value) {
    properties_.NumberOfPoints = value;
    Q_EMIT PropertyChanged(QStringLiteral("NumberOfPoints"));
}

void ucHistogram::SetBackColor(std::uint32_t value) {
    properties_.BackColor = value;
    // surfaceBack_ keeps the colour that ReadProperties set, so only the widget background changes
    // and the chart surface keeps its fill.
    ApplyBackground(false);
    Q_EMIT PropertyChanged(QStringLiteral("BackColor"));
}

void ucHistogram::SetGridColour(std::uint32_t value) {
    properties_.GridColour = value;
    // Grid colour, Max and draw width take effect at the next DrawChart, since none of these
    // setters redraws.
    Q_EMIT PropertyChanged(QStringLiteral("GridColour"));
}

void ucHistogram::SetMax(std::int32_t value) {
    properties_.Max = value;
    Q_EMIT PropertyChanged(QStringLiteral("Max"));
}

void ucHistogram::SetForeColor(std::uint32_t value) {
    properties_.ForeColor = value;
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, ToColor(value));
    setPalette(pal);
    Q_EMIT PropertyChanged(QStringLiteral("ForeColor"));
}

QColor ucHistogram::ToColor(std::uint32_t value) const {
    // The high bit marks a system colour whose low byte picks a palette role: 0x80000005 gives
    // Base, and an unlisted index gives WindowText.
    if (value & 0x80000000u) {
        switch (value & 0xFFu) {
            case 5:
                return palette().color(QPalette::Base);
            case 8:
                return palette().color(QPalette::Text);
            case 15:
                return palette().color(QPalette::Button);
            case 18:
                return palette().color(QPalette::ButtonText);
            default:
                return palette().color(QPalette::WindowText);
        }
    }
    // Otherwise red, green and blue come from the low three bytes: 0x00FF8000 gives red 0, green
    // 0x80 and blue 0xFF.
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>(value >> 8 & 0xFF),
                  static_cast<int>(value >> 16 & 0xFF));
}

void ucHistogram::ApplyFrame() {
    if (properties_.BorderStyle == 0) {
        setFrameStyle(QFrame::NoFrame);
    } else {
        // Any non-zero BorderStyle draws a frame: a plain box when Appearance is 0, otherwise a
        // sunken panel.
        setFrameStyle(properties_.Appearance == 0 ? (QFrame::Box | QFrame::Plain)
                                                  : (QFrame::Panel | QFrame::Sunken));
        setLineWidth(1);
    }
}

void ucHistogram::ApplyBackground(bool toSurface) {
    QPalette pal = palette();
    pal.setColor(QPalette::Window, ToColor(properties_.BackColor));
    setPalette(pal);
    if (toSurface) {
        surfaceBack_ = ToColor(properties_.BackColor);
    }
}

void ucHistogram::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    Resize();
}

void ucHistogram::Resize() {
    const QRect inner = contentsRect();
    // A contents area of 100 × 50 pixels gives a 108 × 50 surface, which is 1620 × 750 twips for
    // the model. A negative contents size counts as 0.
    const QSize surface(std::max(inner.width(), 0) + kHiddenLeft, std::max(inner.height(), 0));
    // The pixmap is replaced, and so erased, only when its size changes; the model is resized on
    // every call.
    if (picHist_.size() != surface) {
        picHist_ = QPixmap(surface);
        picHist_.fill(surfaceBack_);
    }
    model_.Resize(static_cast<double>(surface.width()) * kTwipsPerPixel,
                  static_cast<double>(surface.height()) * kTwipsPerPixel, properties_);
}

void ucHistogram::DrawChart() {
    // Qt holds back the resize event of a hidden control; its geometry must be current anyway.
    if (picHist_.size() !=
        QSize(std::max(contentsRect().width(), 0) + kHiddenLeft, std::max(contentsRect().height(), 0))) {
        Resize();
    }
    // A contents height of 0 gives a null pixmap even though its width is at least 8, and then
    // nothing is drawn.
    if (picHist_.isNull()) {
        return;
    }
    // Every draw starts from a blank surface, so the previous curve never shows through.
    picHist_.fill(surfaceBack_);
    QPainter painter(&picHist_);
    // This maps the model's twips to pixels, so 1500 twips become 100 pixels.
    painter.scale(1.0 / kTwipsPerPixel, 1.0 / kTwipsPerPixel);
    const auto pen = [](const QColor& colour, int width) {
        QPen p(colour);
        // A cosmetic pen keeps its width in pixels despite the scale, and a width under 1 is drawn
        // as 1.
        p.setCosmetic(true);
        p.setWidth(std::max(width, 1));
        return p;
    };
    // The grid takes the line width the surface had before: 1 at first, DrawWidth afterwards.
    painter.setPen(pen(ToColor(properties_.GridColour), surfaceLineWidth_));
    for (const ChartLine& line : model_.GridLines()) {
        painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));
    }
    surfaceLineWidth_ = properties_.DrawWidth;
    painter.setPen(pen(ToColor(properties_.ForeColor), surfaceLineWidth_));
    for (const ChartLine& line :
         model_.CurveLines(static_cast<double>(height()) * kTwipsPerPixel, properties_)) {
        painter.drawLine(QLineF(line.x1, line.y1, line.x2, line.y2));
    }
    painter.end();
    // paintEvent copies nothing before the first draw; update schedules that copy.
    drawn_ = true;
    update();
}

void ucHistogram::paintEvent(QPaintEvent* event) {
    QFrame::paintEvent(event);
    if (!drawn_) {
        return;
    }
    QPainter painter(this);
    const QRect inner = contentsRect();
    // Clipping to the contents keeps the frame intact and cuts off the surface's left kHiddenLeft
    // columns, which the offset places left of the contents.
    painter.setClipRect(inner);
    painter.drawPixmap(inner.topLeft() - QPoint(kHiddenLeft, 0), picHist_);
}

}  // namespace monitor
