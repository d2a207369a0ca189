/*
 * Paints a family of symbols on a grid whose middle is (12, 12), with local helpers for circles,
 * bolts, stars and arcs that may end in an arrowhead. A drawing function either paints straight
 * onto the painter, setting the pen and brush it needs, or passes fillWithCut a shape and a
 * callback for the marks inside it. The table pairs names with functions, and protectionSymbols()
 * returns it.
 */
#include "Glimmerhold/Kit/ProtectionSymbols.hpp"

#include "Glimmerhold/Kit/SymbolDrawing.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace glimmerhold::Symbols {

namespace {

using SymbolDrawing::roundPen;

using SymbolDrawing::fillWithCut;
using SymbolDrawing::gear;
using SymbolDrawing::shield;

QPainterPath circle(double radius = 10) {
    QPainterPath path;
    path.addEllipse(QPointF(12, 12), radius, radius);
    return path;
}

// Scales each point first and then shifts it: with an offset of 2 and a scale of 0.85, the top
// point (14, 1.5) lands at (13.9, 3.275).
QPainterPath boltPath(double dx = 0, double dy = 0, double scale = 1) {
    QPainterPath bolt;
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

// Draws part of a circle around the grid's middle. Angles are in degrees, counter-clockwise from
// three o'clock, so a negative span runs clockwise.
void arc(QPainter& painter, const QColor& color, double startDegrees, double spanDegrees, double radius,
         bool arrowAtEnd, double width = 2.0) {
    painter.setPen(roundPen(color, width));
    painter.setBrush(Qt::NoBrush);
    const QRectF box(12 - radius, 12 - radius, 2 * radius, 2 * radius);
    painter.drawArc(box, int(startDegrees * 16), int(spanDegrees * 16));
    if (!arrowAtEnd) return;
    const double end = qDegreesToRadians(startDegrees + spanDegrees);
    // The sine is subtracted because y grows downwards. A start of 100 and a span of -300 end at
    // -200°, which for radius 8 is about (4.5, 9.3).
    const QPointF tip(12 + radius * std::cos(end), 12 - radius * std::sin(end));
    // The arrowhead points along the arc's direction of travel.
    const double sign = spanDegrees < 0 ? -1 : 1;
    // This is the circle's tangent at the end point, turned round for a clockwise arc. At -200° it
    // is about (0.34, -0.94), pointing up and slightly right.
    const QPointF along(-std::sin(end) * sign, -std::cos(end) * sign);
    const QPointF across(std::cos(end), -std::sin(end));
    QPainterPath head;
    // The head reaches 3.2 units past the arc's end and starts 0.8 before it, so it overlaps the
    // stroke and leaves no gap.
    head.moveTo(tip + along * 3.2);
    head.lineTo(tip - along * 0.8 + across * 3.0);
    head.lineTo(tip - along * 0.8 - across * 3.0);
    head.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(head);
}

// Adds a four-pointed star as a closed subpath, so several can share one path. The control points
// lie 0.15 of the radius from the centre on each axis, which pulls the sides inwards: 1.2 units
// for a radius of 8.
void star(QPainterPath& path, QPointF c, double r) {
    path.moveTo(c.x(), c.y() - r);
    path.quadTo(c.x() + r * 0.15, c.y() - r * 0.15, c.x() + r, c.y());
    path.quadTo(c.x() + r * 0.15, c.y() + r * 0.15, c.x(), c.y() + r);
    path.quadTo(c.x() - r * 0.15, c.y() + r * 0.15, c.x() - r, c.y());
    path.quadTo(c.x() - r * 0.15, c.y() - r * 0.15, c.x(), c.y() - r);
    path.closeSubpath();
}

void drawSparkles(QPainter& painter, const QColor& color) {
    QPainterPath path;
    star(path, QPointF(10, 13), 8);
    star(path, QPointF(19, 5), 3.6);
    star(path, QPointF(19, 19.5), 2.6);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(path);
}

void drawLockTrianglebadgeExclamationmarkFill(QPainter& painter, const QColor& color) {
    QPainterPath body;
    body.addRoundedRect(QRectF(3, 10, 14, 11), 2, 2);
    painter.setPen(roundPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    // The upper half of this box ends at y 10, exactly on the top edge of the lock's body.
    painter.drawArc(QRectF(5.5, 3, 9, 14), 0, 180 * 16);
    QPainterPath badge;
    badge.moveTo(18, 11);
    badge.lineTo(23.5, 21.5);
    badge.lineTo(12.5, 21.5);
    badge.closeSubpath();
    // Body and badge overlap, and uniting them makes one outline. Added to one path as they are,
    // they would leave a hole in the overlap under Qt's default odd-even fill.
    fillWithCut(painter, body.united(badge), color, [](QPainter& inner) {
        inner.drawRoundedRect(QRectF(17.2, 14, 1.6, 4.2), 0.8, 0.8);
        inner.drawEllipse(QPointF(18, 19.6), 0.9, 0.9);
    });
}

void drawArrowClockwise(QPainter& painter, const QColor& color) {
    // Runs clockwise from 100° to -200°, the same direction as 160°, which leaves a 60° opening at
    // the upper left for the arrowhead.
    arc(painter, color, 100, -300, 8, true);
}

void drawArrowTriangle2Circlepath(QPainter& painter, const QColor& color) {
    // The two arcs start 180° apart and cover 150° each, from 160° to 10° and from -20° to -170°,
    // so a 30° gap remains ahead of each end.
    arc(painter, color, 160, -150, 8, true);
    arc(painter, color, -20, -150, 8, true);
}

void drawListBulletRectangle(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(2.5, 4, 19, 16), 2.5, 2.5);
    for (int i = 0; i < 3; ++i) {
        // The lines stand at 8.5, 12 and 15.5, evenly about the frame's middle. Pen and brush are
        // set again on each pass because the dots are filled without an outline and the lines need
        // a pen.
        const double y = 8.5 + i * 3.5;
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        painter.drawEllipse(QPointF(6.5, y), 1, 1);
        painter.setPen(roundPen(color, 1.6));
        painter.drawLine(QPointF(9.5, y), QPointF(17.5, y));
    }
}

void drawClockArrowCirclepath(QPainter& painter, const QColor& color) {
    // Runs clockwise from 200° to -120°, leaving a 40° opening at the lower left.
    arc(painter, color, 200, -320, 9, true, 1.8);
    painter.setPen(roundPen(color, 1.8));
    painter.drawLine(QPointF(12, 12), QPointF(12, 7));
    painter.drawLine(QPointF(12, 12), QPointF(15.5, 14));
}

void drawXmarkShieldFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, shield(), color, [](QPainter& inner) {
        inner.setBrush(Qt::NoBrush);
        inner.setPen(roundPen(Qt::black, 2.4));
        inner.drawLine(QPointF(9, 8.5), QPointF(15, 14.5));
        inner.drawLine(QPointF(15, 8.5), QPointF(9, 14.5));
    });
}

void drawBoltSlashFill(QPainter& painter, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(boltPath(2, 2, 0.85));
    // The wider stroke in the background colour comes first and clears one unit on each side of
    // the slash. Drawn after it, it would hide the slash; on a background of another colour it
    // would show as a band.
    painter.setPen(roundPen(Theme::background(), 4));
    painter.drawLine(QPointF(3, 3), QPointF(21, 21));
    painter.setPen(roundPen(color, 2));
    painter.drawLine(QPointF(3, 3), QPointF(21, 21));
}

void drawExclamationmarkCircle(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(circle(9.5));
    painter.setPen(roundPen(color, 2.2));
    painter.drawLine(QPointF(12, 6.8), QPointF(12, 13));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(12, 16.8), 1.3, 1.3);
}

void drawPlus(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 2.4));
    painter.drawLine(QPointF(12, 4), QPointF(12, 20));
    painter.drawLine(QPointF(4, 12), QPointF(20, 12));
}

void drawMinusCircleFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, circle(), color,
                [](QPainter& inner) { inner.drawRoundedRect(QRectF(6.5, 10.9, 11, 2.2), 1.1, 1.1); });
}

void drawNosign(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(circle(9));
    // Each end lies 6.4 units from the middle on both axes, about 9.05 along the diagonal, so the
    // slash meets the ring of radius 9.
    painter.drawLine(QPointF(5.6, 5.6), QPointF(18.4, 18.4));
}

void drawArrowDownCircle(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(circle(9.5));
    painter.setPen(roundPen(color, 2));
    painter.drawLine(QPointF(12, 6.5), QPointF(12, 17));
    painter.drawLine(QPointF(7.5, 12.8), QPointF(12, 17.2));
    painter.drawLine(QPointF(16.5, 12.8), QPointF(12, 17.2));
}

void drawGearshape2(QPainter& painter, const QColor& color) {
    gear(painter, color, QPointF(9, 14), 0.75);
    gear(painter, color, QPointF(17.5, 6.5), 0.5);
}

// Each entry ties a symbol's name to its drawing function; a function left out of the table cannot
// be reached from outside.
constexpr Entry table[] = {
    {"sparkles", drawSparkles},
    {"lock.trianglebadge.exclamationmark.fill", drawLockTrianglebadgeExclamationmarkFill},
    {"arrow.clockwise", drawArrowClockwise},
    {"arrow.triangle.2.circlepath", drawArrowTriangle2Circlepath},
    {"list.bullet.rectangle", drawListBulletRectangle},
    {"clock.arrow.circlepath", drawClockArrowCirclepath},
    {"xmark.shield.fill", drawXmarkShieldFill},
    {"bolt.slash.fill", drawBoltSlashFill},
    {"exclamationmark.circle", drawExclamationmarkCircle},
    {"plus", drawPlus},
    {"minus.circle.fill", drawMinusCircleFill},
    {"nosign", drawNosign},
    {"arrow.down.circle", drawArrowDownCircle},
    {"gearshape.2", drawGearshape2},
};

} // namespace

Family protectionSymbols() {
    return table;
}

} // namespace glimmerhold::Symbols
