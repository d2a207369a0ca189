/*
 * Paints a family of symbols, each by a function that takes a painter and a colour and works in
 * fixed grid units. Some stroke or fill straight onto the painter; others hand fillWithCut a shape
 * and a callback that draws the inner marks in black, whatever the symbol's colour. The table at
 * the end pairs the names with these functions, and navigationSymbols() returns it as a family.
 */
#include "Glimmerhold/Kit/NavigationSymbols.hpp"

#include "Glimmerhold/Kit/SymbolDrawing.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace glimmerhold::Symbols {

namespace {

using SymbolDrawing::checkmark;
using SymbolDrawing::fillWithCut;
using SymbolDrawing::shield;

void strokeMagnifier(QPainter& painter, double cx, double cy, double radius, const QColor& color,
                     double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(cx, cy), radius, radius);
    // The handle starts about where the ring crosses its lower-right diagonal (cos 45° is about
    // 0.71). With centre 10 and radius 6.5, d is 4.68, so the handle runs from 14.68 to 20.53 on
    // both axes.
    const double d = radius * 0.72;
    painter.drawLine(QPointF(cx + d, cy + d), QPointF(cx + d + radius * 0.9, cy + d + radius * 0.9));
}

// Uses the rectangle's height and its middle x; the stroke width sets the thickness, not the
// rectangle's width. For a top of 3, a height of 18 and a width of 3.4, the stem runs from y 3 to
// 14.16 and the dot is centred at 19.3 with radius 2.04. The stem's round caps add half the width
// at each end.
void exclamation(QPainter& painter, const QRectF& r, const QColor& color, double width) {
    painter.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(r.center().x(), r.top()), QPointF(r.center().x(), r.top() + r.height() * 0.62));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(r.center().x(), r.bottom() - width * 0.5), width * 0.6, width * 0.6);
}

// The shield outlined with its left half filled.
void halfFilledShield(QPainter& painter, const QColor& color) {
    const QPainterPath outline = shield();
    painter.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // The rectangle ends at x 12, the middle of the grid, so the intersection keeps the left half
    // of the shield.
    QPainterPath left;
    left.addRect(QRectF(0, 0, 12, 24));
    painter.drawPath(outline.intersected(left));
}

void drawShieldLefthalfFilled(QPainter& painter, const QColor& color) {
    halfFilledShield(painter, color);
}

void drawShieldLefthalfFilledBadgeCheckmark(QPainter& painter, const QColor& color) {
    halfFilledShield(painter, color);
    // A disc in the background colour, one unit larger than the badge, leaves a ring that parts
    // the badge from the shield. The ring blends in only where the symbol stands on
    // Theme::background().
    painter.setBrush(Theme::background());
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(18.5, 18.5), 5.5, 5.5);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(18.5, 18.5), 4.5, 4.5);
    checkmark(painter, QRectF(16.3, 16.6, 4.4, 3.6), Theme::background(), 1.4);
}

void drawExclamationmarkShieldFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, shield(), color,
                [](QPainter& inner) { exclamation(inner, QRectF(10.4, 6.5, 3.2, 11), Qt::black, 2.6); });
}

void drawLockShieldFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, shield(), color, [](QPainter& inner) {
        inner.setBrush(Qt::black);
        inner.drawRoundedRect(QRectF(8.5, 11, 7, 6), 1, 1);
        inner.setBrush(Qt::NoBrush);
        inner.setPen(QPen(Qt::black, 1.5));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock, so
        // this is the upper half of the ellipse. Its ends lie at 7.2 + 3.75 = 10.95, just above
        // the lock body's top at 11.
        inner.drawArc(QRectF(9.6, 7.2, 4.8, 7.5), 0, 180 * 16);
    });
}

void drawBoltShieldFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, shield(), color, [](QPainter& inner) {
        inner.setBrush(Qt::black);
        inner.drawPath(SymbolDrawing::bolt());
    });
}

void drawMagnifyingglassCircleFill(QPainter& painter, const QColor& color) {
    QPainterPath disc;
    disc.addEllipse(QRectF(1.5, 1.5, 21, 21));
    // The lens sits up and to the left of the disc's centre to make room for the handle. Ring and
    // handle together run from 6.4 to about 17.4, which puts the whole glyph close to the middle
    // at 12.
    fillWithCut(painter, disc, color,
                [](QPainter& inner) { strokeMagnifier(inner, 10.6, 10.6, 4.2, Qt::black, 2.0); });
}

void drawMagnifyingglass(QPainter& painter, const QColor& color) {
    strokeMagnifier(painter, 10, 10, 6.5, color, 2.6);
}

void drawCpuFill(QPainter& painter, const QColor& color) {
    painter.setPen(QPen(color, 1.5, Qt::SolidLine, Qt::RoundCap));
    for (int i = 0; i < 3; ++i) {
        // The legs stand at 8, 12 and 16, and each pass draws one leg on each of the four sides.
        const double at = 8 + i * 4;
        painter.drawLine(QPointF(at, 2), QPointF(at, 5));
        painter.drawLine(QPointF(at, 19), QPointF(at, 22));
        painter.drawLine(QPointF(2, at), QPointF(5, at));
        painter.drawLine(QPointF(19, at), QPointF(22, at));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    QPainterPath chip;
    chip.addRoundedRect(QRectF(5, 5, 14, 14), 2.5, 2.5);
    QPainterPath core;
    core.addRoundedRect(QRectF(9, 9, 6, 6), 1, 1);
    // Subtracting the core leaves a frame 4 units wide, and whatever is behind the symbol shows
    // through the middle.
    painter.drawPath(chip.subtracted(core));
}

void drawScope(QPainter& painter, const QColor& color) {
    painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 8, 8);
    // Each hair crosses the ring, which lies 8 units from the centre, and stops 5 units short of
    // the centre so that the dot stays apart from it.
    painter.drawLine(QPointF(12, 1.5), QPointF(12, 7));
    painter.drawLine(QPointF(12, 17), QPointF(12, 22.5));
    painter.drawLine(QPointF(1.5, 12), QPointF(7, 12));
    painter.drawLine(QPointF(17, 12), QPointF(22.5, 12));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(12, 12), 1.8, 1.8);
}

void drawChartBarDocHorizontalFill(QPainter& painter, const QColor& color) {
    QPainterPath page;
    page.addRoundedRect(QRectF(4, 2, 16, 20), 2.5, 2.5);
    fillWithCut(painter, page, color, [](QPainter& inner) {
        // The three bars share their left edge at 7 and stand 4.3 units apart; their lengths of 9,
        // 6 and 10 make them read as a chart.
        inner.setBrush(Qt::black);
        inner.drawRoundedRect(QRectF(7, 6.5, 9, 2.4), 1, 1);
        inner.drawRoundedRect(QRectF(7, 10.8, 6, 2.4), 1, 1);
        inner.drawRoundedRect(QRectF(7, 15.1, 10, 2.4), 1, 1);
    });
}

void drawGearshapeFill(QPainter& painter, const QColor& color) {
    SymbolDrawing::gear(painter, color, QPointF(12, 12), 1);
}

void drawCheckmark(QPainter& painter, const QColor& color) {
    checkmark(painter, QRectF(4, 6, 16, 12), color, 3.0);
}

void drawExclamationmark(QPainter& painter, const QColor& color) {
    exclamation(painter, QRectF(10, 3, 4, 18), color, 3.4);
}

// A new symbol needs both its drawing function and an entry here, since the functions are local to
// this file and are reached through the table.
constexpr Entry table[] = {
    {"shield.lefthalf.filled", drawShieldLefthalfFilled},
    {"shield.lefthalf.filled.badge.checkmark", drawShieldLefthalfFilledBadgeCheckmark},
    {"exclamationmark.shield.fill", drawExclamationmarkShieldFill},
    {"lock.shield.fill", drawLockShieldFill},
    {"bolt.shield.fill", drawBoltShieldFill},
    {"magnifyingglass.circle.fill", drawMagnifyingglassCircleFill},
    {"magnifyingglass", drawMagnifyingglass},
    {"cpu.fill", drawCpuFill},
    {"scope", drawScope},
    {"chart.bar.doc.horizontal.fill", drawChartBarDocHorizontalFill},
    {"gearshape.fill", drawGearshapeFill},
    {"checkmark", drawCheckmark},
    {"exclamationmark", drawExclamationmark},
};

} // namespace

// The table has static storage, so it stays valid for as long as the program runs.
Family navigationSymbols() {
    return table;
}

} // namespace glimmerhold::Symbols
