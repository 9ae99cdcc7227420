/*
 * Paints the window's artwork with QPainter: the top banner, the title strip of each page and the
 * program icon at several sizes. All three use PaintShield, which fills the outline from
 * ShieldPath with a gold rim, an inset blue body, a clipped gloss and the letters "CC", scaling
 * every measure from the box it receives. DrawBanner and DrawPageTitle place everything at fixed
 * pixel positions laid out for BannerSize and TitleSize. Their text uses pixel-sized fonts, so the
 * pictures do not follow the screen's font scaling.
 */
#include "app/QtArtwork.h"

#include <QFont>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>

#include "ui/QtStyle.h"

namespace app::artwork {
namespace {

const QColor kDeepBlue(12, 52, 110);
const QColor kBlue(28, 96, 170);
const QColor kSky(232, 240, 250);

// The window's font at a size in pixels: the pictures are drawn at a fixed pixel size.
QFont PixelFont(int pixelSize, bool bold) {
    QFont font = ui::SongFont(9, bold);
    font.setPixelSize(pixelSize);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// A heraldic shield inside `box`: flat top with rounded shoulders, sides that curve to a point.
QPainterPath ShieldPath(const QRectF& box) {
    const qreal l = box.left(), r = box.right(), t = box.top(), b = box.bottom();
    const qreal w = box.width(), cx = box.center().x();
    QPainterPath path;
    path.moveTo(cx, t);
    // Right shoulder: from the top centre out to the right edge, ending 8% of the width below the
    // top. The offsets use the width, so the shoulders keep their shape in tall boxes.
    path.cubicTo(cx + w * 0.18, t + w * 0.10, r - w * 0.08, t + w * 0.06, r, t + w * 0.08);
    // The right side bulges to the right edge at 55% of the height and then curves in to the point
    // at the bottom centre.
    path.cubicTo(r, t + (b - t) * 0.55, cx + w * 0.25, b - (b - t) * 0.12, cx, b);
    path.cubicTo(cx - w * 0.25, b - (b - t) * 0.12, l, t + (b - t) * 0.55, l, t + w * 0.08);
    // The left shoulder mirrors the first curve and returns to the top centre, so the outline
    // closes symmetrically.
    path.cubicTo(l + w * 0.08, t + w * 0.06, cx - w * 0.18, t + w * 0.10, cx, t);
    path.closeSubpath();
    return path;
}

// The shield with its rim, its gloss and the letters "CC".
void PaintShield(QPainter& p, const QRectF& box) {
    // Saving and restoring the painter keeps this function's hints, pen and font out of the
    // caller's painter.
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    const QPainterPath outer = ShieldPath(box);
    QLinearGradient rim(box.topLeft(), box.bottomRight());
    rim.setColorAt(0, QColor(255, 226, 140));
    rim.setColorAt(1, QColor(204, 140, 30));
    p.fillPath(outer, rim);

    // The inset is 9% of the width but at least 1.5 px. For the 16-px icon the box is 13.44 wide,
    // 9% of that is 1.21, so 1.5 is used.
    const qreal inset = std::max<qreal>(1.5, box.width() * 0.09);
    // The inset is larger at the bottom (1.6×) than at the top (1.1×), so the gold rim shows
    // thicker toward the point.
    const QPainterPath inner = ShieldPath(box.adjusted(inset, inset * 1.1, -inset, -inset * 1.6));
    QLinearGradient body(box.topLeft(), box.bottomLeft());
    body.setColorAt(0, QColor(54, 150, 230));
    body.setColorAt(1, QColor(10, 60, 140));
    p.fillPath(inner, body);

    // A soft gloss over the upper half.
    QPainterPath gloss;
    // The ellipse starts above the box and ends at 40% of its height (−0.55h + 0.95h), so its
    // intersection with the inner shield covers only the upper part.
    gloss.addEllipse(QRectF(box.left() - box.width() * 0.2, box.top() - box.height() * 0.55,
                            box.width() * 1.4, box.height() * 0.95));
    QLinearGradient shine(box.topLeft(), QPointF(box.left(), box.center().y()));
    shine.setColorAt(0, QColor(255, 255, 255, 110));
    shine.setColorAt(1, QColor(255, 255, 255, 0));
    p.fillPath(inner.intersected(gloss), shine);

    QFont letters(QStringLiteral("DejaVu Sans"));
    // The letters are 36% of the box height, at least 6 px: the banner's 46-px shield gets 16 px,
    // while the 16-px icon (box 15.04 high) would get 5 and is raised to 6.
    letters.setPixelSize(std::max(6, static_cast<int>(box.height() * 0.36)));
    letters.setBold(true);
    letters.setLetterSpacing(QFont::PercentageSpacing, 90);
    p.setFont(letters);
    p.setPen(QColor(255, 255, 255));
    // The text box is moved up by 6% of the height, so the letters sit in the wider upper body of
    // the shield.
    p.drawText(box.adjusted(0, -box.height() * 0.06, 0, -box.height() * 0.06), Qt::AlignCenter,
               QStringLiteral("CC"));
    p.restore();
}

// Faint traffic curves and nodes, the motif of the banner's light half.
void PaintTrafficMotif(QPainter& p, const QRectF& area) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The clip keeps the waves and dots inside the given area.
    p.setClipRect(area);
    for (int wave = 0; wave < 3; ++wave) {
        QPainterPath curve;
        // Waves 0, 1 and 2 run along baselines at 35%, 55% and 75% of the area's height.
        const qreal base = area.top() + area.height() * (0.35 + 0.2 * wave);
        curve.moveTo(area.left(), base);
        // Each curve is sampled every 4 px and joined with straight segments.
        for (qreal x = area.left(); x <= area.right(); x += 4) {
            const qreal phase = (x - area.left()) / (38.0 + wave * 11);
            // The main swing grows from 6 to 9 to 12 px, and a 2.5-px ripple at 2.7 times the
            // frequency roughens each wave. The wavelength grows from 38 to 49 to 60 px per
            // radian.
            curve.lineTo(x, base - std::sin(phase + wave) * (6 + 3 * wave) - std::sin(phase * 2.7) * 2.5);
        }
        // Alpha falls from 46 to 36 to 26, so each later wave is fainter.
        p.setPen(QPen(QColor(70, 120, 190, 46 - wave * 10), 1.4));
        p.drawPath(curve);
    }
    p.setPen(Qt::NoPen);
    for (int i = 0; i < 9; ++i) {
        // Nine dots, evenly spaced from 18 px inside each edge: across the banner's 373-px area
        // the step is (373 − 36) / 8 = 42.125 px.
        const qreal x = area.left() + 18 + i * (area.width() - 36) / 8.0;
        // Heights vary between 30% and 70% of the area by |sin(1.7·i)|, so the dots look scattered
        // but land in the same places on every draw.
        const qreal y = area.top() + area.height() * (0.3 + 0.4 * std::fabs(std::sin(i * 1.7)));
        p.setBrush(QColor(60, 120, 200, 40));
        p.drawEllipse(QPointF(x, y), 3.2, 3.2);
        // A faint halo is drawn first, then a smaller and denser core at the same centre.
        p.setBrush(QColor(60, 120, 200, 90));
        p.drawEllipse(QPointF(x, y), 1.4, 1.4);
    }
    p.restore();
}

}  // namespace

QPixmap DrawBanner() {
    QPixmap banner(BannerSize);
    QPainter p(&banner);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const QRectF all(QPointF(0, 0), QSizeF(BannerSize));

    // The light half first, then the dark logo panel with a slanted edge over it.
    QLinearGradient light(all.topLeft(), all.bottomLeft());
    light.setColorAt(0, QColor(248, 251, 255));
    light.setColorAt(1, QColor(214, 226, 242));
    // This gradient covers the whole pixmap, so the pixmap needs no initial fill.
    p.fillRect(all, light);
    // The motif fills the part from x 300 to 673, starting where the dark panel's top edge ends.
    PaintTrafficMotif(p, QRectF(300, 0, 373, 60));

    QPainterPath panel;
    panel.moveTo(0, 0);
    panel.lineTo(300, 0);
    // The panel's edge slants from (300, 0) down to (262, 60).
    panel.lineTo(262, 60);
    panel.lineTo(0, 60);
    panel.closeSubpath();
    QLinearGradient dark(all.topLeft(), QPointF(300, 60));
    dark.setColorAt(0, kDeepBlue);
    dark.setColorAt(1, kBlue);
    p.fillPath(panel, dark);
    // A thin bright edge along the slant.
    p.setPen(QPen(QColor(255, 206, 90), 2));
    // The gold edge line runs one pixel to the right of the panel's slant, along its whole height.
    p.drawLine(QPointF(301, 0), QPointF(263, 60));

    PaintShield(p, QRectF(12, 7, 40, 46));

    p.setPen(Qt::white);
    p.setFont(PixelFont(25, true));
    p.drawText(QRectF(60, 5, 200, 30), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TesvoCC"));
    p.setPen(QColor(190, 216, 246));
    p.setFont(PixelFont(12, false));
    p.drawText(QRectF(61, 35, 200, 16), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("网站CC攻击防御专家"));

    p.setPen(QColor(28, 70, 130));
    p.setFont(PixelFont(15, true));
    p.drawText(QRectF(330, 8, 330, 22), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("TesvoCC防御系统"));
    p.setPen(QColor(90, 110, 140));
    p.setFont(PixelFont(12, false));
    p.drawText(QRectF(331, 32, 175, 18), Qt::AlignLeft | Qt::AlignVCenter,
               QStringLiteral("智能拦截 · 实时监控"));

    // A hairline under the banner separates it from the window.
    p.setPen(QColor(150, 176, 210));
    // At y 59.5 a 1-px pen covers exactly the last pixel row instead of being spread over two
    // rows.
    p.drawLine(QPointF(0, 59.5), QPointF(673, 59.5));
    return banner;
}

QPixmap DrawPageTitle(const QString& title, const QString& subtitle) {
    QPixmap picture(TitleSize);
    // White fill is needed because the band and lines below cover only strips of the picture.
    picture.fill(Qt::white);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);

    // A soft band behind the title that fades out to the right.
    QLinearGradient band(QPointF(0, 0), QPointF(551, 0));
    band.setColorAt(0, kSky);
    band.setColorAt(1, QColor(255, 255, 255));
    p.fillRect(QRectF(0, 4, 551, 34), band);

    // The accent: a small shield at the left.
    PaintShield(p, QRectF(10, 8, 22, 26));

    p.setPen(kDeepBlue);
    p.setFont(PixelFont(16, true));
    const QRectF titleBox(42, 4, 300, 34);
    p.drawText(titleBox, Qt::AlignLeft | Qt::AlignVCenter, title);
    // The subtitle starts 12 px after the title, and the gold bar ends at the title's end. For
    // example, an 80-px title puts the subtitle at x 134 and makes the bar 122 px long.
    const int titleWidth = QFontMetrics(p.font()).horizontalAdvance(title);

    p.setPen(QColor(128, 146, 170));
    QFont small(QStringLiteral("DejaVu Sans"));
    small.setPixelSize(10);
    small.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(small);
    p.drawText(QRectF(42 + titleWidth + 12, 4, 300, 36), Qt::AlignLeft | Qt::AlignVCenter,
               subtitle.toUpper());

    // The underline: a strong stroke under the title that thins into the page.
    QLinearGradient line(QPointF(0, 0), QPointF(551, 0));
    line.setColorAt(0, kBlue);
    line.setColorAt(0.45, QColor(120, 170, 225));
    line.setColorAt(1, QColor(255, 255, 255));
    p.fillRect(QRectF(0, 41, 551, 2), line);
    // The gold bar is painted after the blue line and covers it under the title, from y 40 to 43.
    p.fillRect(QRectF(0, 40, 42 + titleWidth, 3), QColor(255, 190, 60));
    return picture;
}

QIcon DrawProgramIcon() {
    QIcon icon;
    // Each size gets its own transparent pixmap, so the icon can offer a drawing close to the
    // requested size.
    for (const int size : {16, 24, 32, 48, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        // The box leaves 8% of the side on the left and right and 3% at the top and bottom; at 32
        // px it is 26.88 × 30.08 at (2.56, 0.96).
        PaintShield(p, QRectF(size * 0.08, size * 0.03, size * 0.84, size * 0.94));
        // Painting is ended before the pixmap is handed to the icon, so the icon receives the
        // finished drawing.
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

}  // namespace app::artwork
