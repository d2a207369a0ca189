/*
 * Draws icons, picked by name, out of lines, ellipses and paths on a grid centred at (12, 12) and
 * about 24 units wide; fitting that grid to the wanted place and size is up to the painter's
 * transform. paint() runs through a chain of name comparisons, and the helpers above it build the
 * shapes that need calculation: arcs with arrowheads, gears, stars and the bolt. Filled symbols
 * with a mark inside go through fillWithCut, with a callback that draws the mark. The painter's
 * pen and brush are left changed, so a caller that needs them must save them first.
 */
#include "Glimmerhold/ProtectionSymbols.hpp"

#include "Glimmerhold/SymbolDrawing.hpp"

#include "Glimmerhold/Theme.hpp"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace glimmerhold::ProtectionSymbols {

namespace {

// Must hold the same names as the chain in paint(): a name listed here without a branch there
// would be known and yet draw nothing.
constexpr const char* names[] = {"sparkles",
                                 "lock.trianglebadge.exclamationmark.fill",
                                 "arrow.clockwise",
                                 "arrow.triangle.2.circlepath",
                                 "list.bullet.rectangle",
                                 "clock.arrow.circlepath",
                                 "checkmark.shield.fill",
                                 "xmark.shield.fill",
                                 "bolt.slash.fill",
                                 "exclamationmark.circle",
                                 "plus",
                                 "minus.circle.fill",
                                 "nosign",
                                 "arrow.down.circle",
                                 "gearshape.2"};

using SymbolDrawing::roundPen;

using SymbolDrawing::fillWithCut;

QPainterPath circle(double radius = 10) {
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), radius, radius);
    return path;
}

QPainterPath boltPath(double dx = 0, double dy = 0, double scale = 1) {
    QPainterPath bolt;
    // Scales about the origin and then shifts, so a smaller bolt needs an offset to stay centred:
    // with (2, 2, 0.85) the grid's centre lands on (12.2, 12.2) and the top point (14, 1.5) on
    // (13.9, 3.275).
    const auto at = [&](double x, double y) { return QPointF(dx + x * scale, dy + y * scale); };
    bolt.moveTo(at(14, 1.5));
    bolt.lineTo(at(5, 13.5));
    bolt.lineTo(at(11, 13.5));
    bolt.lineTo(at(9.5, 22.5));
    bolt.lineTo(at(19, 10));
    bolt.lineTo(at(13, 10));
    bolt.closeSubpath();
    return bolt;
}

// Angles are in degrees as Qt counts them: 0 is at three o'clock, a positive span runs
// counter-clockwise and a negative one clockwise. The circle is centred on (12, 12).
void arc(QPainter& painter, const QColor& color, double startDegrees, double spanDegrees, double radius,
         bool arrowAtEnd, double width = 2.0) {
    painter.setPen(roundPen(color, width));
    painter.setBrush(Qt::NoBrush);
    const QRectF box(12 - radius, 12 - radius, 2 * radius, 2 * radius);
    // drawArc takes sixteenths of a degree: a start of 100 and a span of -300 become 1600 and
    // -4800.
    painter.drawArc(box, int(startDegrees * 16), int(spanDegrees * 16));
    if (!arrowAtEnd) return;
    const double end = qDegreesToRadians(startDegrees + spanDegrees);
    // The sine is subtracted because y grows downwards. For start 100, span -300 and radius 8 the
    // end angle is -200 degrees, which puts the tip at about (4.5, 9.3), on the left and a little
    // above the centre.
    const QPointF tip(12 + radius * std::cos(end), 12 - radius * std::sin(end));
    // The arrowhead points along the arc's direction of travel.
    const double sign = spanDegrees < 0 ? -1 : 1;
    // The derivative of the point on the circle by its angle, turned round for a clockwise span.
    // In the example above it is about (0.34, -0.94), upwards on the left side, as a clockwise arc
    // runs there.
    const QPointF along(-std::sin(end) * sign, -std::cos(end) * sign);
    const QPointF across(std::cos(end), -std::sin(end));
    QPainterPath head;
    // The head reaches 3.2 beyond the arc's end and 0.8 back over it, so it covers the end of the
    // stroke; its base is 6 wide.
    head.moveTo(tip + along * 3.2);
    head.lineTo(tip - along * 0.8 + across * 3.0);
    head.lineTo(tip - along * 0.8 - across * 3.0);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(head);
}

void gearAt(QPainter& painter, const QColor& color, QPointF centre, double scale) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // Each tooth is placed about the origin, pointing up from 5.5 to 10.5. The body's radius
        // of 7.6 covers its inner end, leaving 2.9 showing.
        tooth.addRoundedRect(QRectF(-2.2, -10.5, 4.4, 5), 1, 1);
        QTransform turn;
        // QTransform applies the last call to the points first: the tooth is turned about the
        // origin, then scaled, then moved to the centre. In another order the teeth would not ring
        // the centre.
        turn.translate(centre.x(), centre.y());
        turn.scale(scale, scale);
        turn.rotateRadians(i * M_PI / 4);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath body;
    body.addEllipse(centre, 7.6 * scale, 7.6 * scale);
    QPainterPath hole;
    hole.addEllipse(centre, 3.2 * scale, 3.2 * scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // United first, so that the overlap of teeth and body is filled rather than left open by the
    // path's odd-even rule; the hole is taken out last.
    painter.drawPath(teeth.united(body).subtracted(hole));
}

// Appends a four-pointed star, so several can share one path. The control points lie close to the
// centre and pull the sides inwards: for centre (10, 13) and r 8, the side from (10, 5) to (18,
// 13) bends towards (11.2, 11.8).
void star(QPainterPath& path, QPointF c, double r) {
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + r * 0.15, c.y() - r * 0.15, c.x() + r, c.y());
    path.quadTo(c.x() + r * 0.15, c.y() + r * 0.15, c.x(), c.y() + r);
    path.quadTo(c.x() - r * 0.15, c.y() + r * 0.15, c.x() - r, c.y());
    path.quadTo(c.x() - r * 0.15, c.y() - r * 0.15, c.x(), c.y() - r);
    path.closeSubpath();
}

} // namespace

// The comparison is exact and case-sensitive; an empty name is not known.
bool known(const QString& name) {
    for (const char* candidate : names)
        if (name == QLatin1String(candidate)) return true;
    return false;
}

bool paint(QPainter& painter, const QString& name, const QColor& color) {
    const QPainterPath shield = Theme::shieldPath(QRectF(3.5, 1.5, 17, 21));
    if (name == QLatin1String("sparkles")) {
        QPainterPath path;
        star(path, QPointF(10, 13), 8);
        star(path, QPointF(19, 5), 3.6);
        star(path, QPointF(19, 19.5), 2.6);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(path);
    } else if (name == QLatin1String("lock.trianglebadge.exclamationmark.fill")) {
        QPainterPath body;
        body.addRoundedRect(QRectF(3, 10, 14, 11), 2, 2);
        painter.setPen(roundPen(color, 2));
        painter.setBrush(Qt::NoBrush);
        // The upper half of an ellipse whose centre is at y = 10, so both ends of the shackle meet
        // the top edge of the body.
        painter.drawArc(QRectF(5.5, 3, 9, 14), 0, 180 * 16);
        QPainterPath badge;
        badge.moveTo(18, 11);
        badge.lineTo(23.5, 21.5);
        badge.lineTo(12.5, 21.5);
        badge.closeSubpath();
        // Body and badge are joined into one shape, so their overlap is filled once and the
        // exclamation mark goes through both.
        fillWithCut(painter, body.united(badge), color, [](QPainter& inner) {
            inner.drawRoundedRect(QRectF(17.2, 14, 1.6, 4.2), 0.8, 0.8);
            inner.drawEllipse(QPointF(18, 19.6), 0.9, 0.9);
        });
    } else if (name == QLatin1String("arrow.clockwise")) {
        arc(painter, color, 100, -300, 8, true);
    } else if (name == QLatin1String("arrow.triangle.2.circlepath")) {
        // Two clockwise arcs half a turn apart (160 - 180 = -20), each ending 30 degrees short of
        // where the other starts, which leaves room for the arrowheads.
        arc(painter, color, 160, -150, 8, true);
        arc(painter, color, -20, -150, 8, true);
    } else if (name == QLatin1String("list.bullet.rectangle")) {
        painter.setPen(roundPen(color, 1.6));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
        for (int i = 0; i < 3; ++i) {
            // Rows at 8.5, 12 and 15.5, even about the middle of the frame.
            const double y = 8.5 + i * 3.5;
            painter.setPen(Qt::NoPen);
            painter.setBrush(color);
            painter.drawEllipse(QPointF(6.5, y), 1, 1);
            painter.setPen(roundPen(color, 1.6));
            painter.drawLine(QPointF(9.5, y), QPointF(17.5, y));
        }
    } else if (name == QLatin1String("clock.arrow.circlepath")) {
        // Leaves a gap of 40 degrees at the lower left, between the end at 240 degrees and the
        // start at 200.
        arc(painter, color, 200, -320, 9, true, 1.8);
        painter.setPen(roundPen(color, 1.8));
        painter.drawLine(QPointF(12, 12), QPointF(12, 7));
        painter.drawLine(QPointF(12, 12), QPointF(15.5, 14));
    } else if (name == QLatin1String("checkmark.shield.fill") || name == QLatin1String("xmark.shield.fill")) {
        const bool check = name.startsWith(QLatin1String("checkmark"));
        fillWithCut(painter, shield, color, [check](QPainter& inner) {
            // These marks are strokes: without a pen the lines would not show, and with a brush
            // the open tick would be filled as a triangle.
            inner.setBrush(Qt::NoBrush);
            inner.setPen(roundPen(Qt::black, 2.4));
            if (check) {
                QPainterPath mark;
                mark.moveTo(8, 12);
                mark.lineTo(11, 15);
                mark.lineTo(16.2, 8.8);
                inner.drawPath(mark);
            } else {
                inner.drawLine(QPointF(9, 8.5), QPointF(15, 14.5));
                inner.drawLine(QPointF(15, 8.5), QPointF(9, 14.5));
            }
        });
    } else if (name == QLatin1String("bolt.slash.fill")) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawPath(boltPath(2, 2, 0.85));
        // A wider line in the background colour goes under the slash and leaves a gap of 1 unit on
        // either side. It is painted, not cut out, so it blends in only where the symbol stands on
        // that colour.
        painter.setPen(roundPen(Theme::background(), 4));
        painter.drawLine(QPointF(3, 3), QPointF(21, 21));
        painter.setPen(roundPen(color, 2));
        painter.drawLine(QPointF(3, 3), QPointF(21, 21));
    } else if (name == QLatin1String("exclamationmark.circle")) {
        painter.setPen(roundPen(color, 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(circle(9.5));
        painter.setPen(roundPen(color, 2.2));
        painter.drawLine(QPointF(12, 6.8), QPointF(12, 13));
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(12, 16.8), 1.3, 1.3);
    } else if (name == QLatin1String("plus")) {
        painter.setPen(roundPen(color, 2.4));
        painter.drawLine(QPointF(12, 4), QPointF(12, 20));
        painter.drawLine(QPointF(4, 12), QPointF(20, 12));
    } else if (name == QLatin1String("minus.circle.fill")) {
        fillWithCut(painter, circle(), color,
                    [](QPainter& inner) { inner.drawRoundedRect(QRectF(6.5, 10.9, 11, 2.2), 1.1, 1.1); });
    } else if (name == QLatin1String("nosign")) {
        painter.setPen(roundPen(color, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(circle(9));
        // Each end is 6.4 from the centre both ways, about 9.05 in all, so the bar meets the ring
        // of radius 9.
        painter.drawLine(QPointF(5.6, 5.6), QPointF(18.4, 18.4));
    } else if (name == QLatin1String("arrow.down.circle")) {
        painter.setPen(roundPen(color, 1.8));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(circle(9.5));
        painter.setPen(roundPen(color, 2));
        painter.drawLine(QPointF(12, 6.5), QPointF(12, 17));
        painter.drawLine(QPointF(7.5, 12.8), QPointF(12, 17.2));
        painter.drawLine(QPointF(16.5, 12.8), QPointF(12, 17.2));
    } else if (name == QLatin1String("gearshape.2")) {
        gearAt(painter, color, QPointF(9, 14), 0.75);
        gearAt(painter, color, QPointF(17.5, 6.5), 0.5);
    } else {
        // Nothing has been drawn and the pen and brush are unchanged at this point.
        return false;
    }
    return true;
}

} // namespace glimmerhold::ProtectionSymbols
