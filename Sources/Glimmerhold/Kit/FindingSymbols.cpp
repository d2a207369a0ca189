/*
 * Draws the symbols with QPainter calls and lists each under its name in a table that
 * findingSymbols() hands out. The coordinates are laid out around (12, 12) in a field about 24
 * units wide, with y growing downwards, so scaling is left to the painter's transform. Small
 * helpers build the shared shapes (lock, bolt, ladybug, warning badge), and the draw functions
 * combine them from back to front. They set pen and brush as they go and do not restore them, so a
 * step may rely on what the one before it left set.
 */
#include "Glimmerhold/Kit/FindingSymbols.hpp"

#include "Glimmerhold/Kit/SymbolDrawing.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QtMath>

namespace glimmerhold::Symbols {

namespace {

const auto stroke = SymbolDrawing::roundPen;

using SymbolDrawing::checkmark;
using SymbolDrawing::fillWithCut;
using SymbolDrawing::shield;

QPainterPath triangle() {
    QPainterPath path;
    path.moveTo(12, 2.5);
    path.lineTo(22.5, 21);
    path.lineTo(1.5, 21);
    path.closeSubpath();
    return path;
}

void exclamationIn(QPainter& painter, double cx, double top, double bottom, const QColor& color,
                   double width) {
    painter.setPen(stroke(color, width));
    // The stem takes the upper 60 percent and the dot sits at the bottom. From 8.5 to 18.5 at
    // width 1.8, the stem ends at 14.5 and the dot is centred at 17.6 with radius 1.08.
    painter.drawLine(QPointF(cx, top), QPointF(cx, top + (bottom - top) * 0.6));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(cx, bottom - width * 0.5), width * 0.6, width * 0.6);
}

QPainterPath ladybugBody() {
    QPainterPath body;
    body.addEllipse(QRectF(5, 7, 14, 15));
    QPainterPath head;
    head.addEllipse(QRectF(8.5, 3, 7, 6));
    // Head and body overlap between y 7 and 9; uniting them gives one outline with no seam across
    // the neck.
    return body.united(head);
}

QPainterPath ellipse(double cx, double cy, double rx, double ry) {
    QPainterPath path;
    path.addEllipse(QPointF(cx, cy), rx, ry);
    return path;
}

void lockShape(QPainter& painter, const QRectF& body, const QColor& color, double width) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(body, 1, 1);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(stroke(color, width));
    // The shackle is the upper half of an ellipse whose centre lies on the body's top edge, since
    // it starts w * 0.8 above it and is w * 1.6 high. A body 6.4 wide gives w 4.22 and a shackle
    // rising about 3.4. Arc angles are in sixteenths of a degree.
    const double w = body.width() * 0.66;
    painter.drawArc(QRectF(body.center().x() - w / 2, body.top() - w * 0.8, w, w * 1.6), 0, 180 * 16);
}

QPainterPath sealPath() {
    QPainterPath path;
    const int points = 12;
    // Corners alternate between radius 10.5 and 8.6 every 15 degrees, making 12 tips. Subtracting
    // a quarter turn puts the first tip at the top, and the last step, i = 24, comes back to it.
    for (int i = 0; i <= points * 2; ++i) {
        const double angle = i * M_PI / points - M_PI / 2;
        const double radius = (i % 2 == 0) ? 10.5 : 8.6;
        const QPointF at(12 + radius * std::cos(angle), 12 + radius * std::sin(angle));
        if (i == 0)
            path.moveTo(at);
        else
            path.lineTo(at);
    }
    path.closeSubpath();
    return path;
}

void bolt(QPainter& painter, const QColor& color, double dx, double dy, double scale) {
    const QPainterPath path = SymbolDrawing::bolt();
    // The scale acts on the points first and the shift after it, so the shift is in unscaled
    // units. With scale 0.8 and dx 2.4, x 12 maps to 9.6 + 2.4 = 12, which keeps the bolt centred
    // in the shield.
    QTransform move;
    move.translate(dx, dy);
    move.scale(scale, scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(move.map(path));
}

void smallWarningBadge(QPainter& painter, const QColor& color) {
    QPainterPath badge;
    badge.moveTo(18, 12.5);
    badge.lineTo(23.5, 22.5);
    badge.lineTo(12.5, 22.5);
    badge.closeSubpath();
    // A rim in the background colour sets the badge apart from the drawing under it, so the badge
    // has to be drawn last. The pen straddles the edge, covering 1.1 units on either side, which
    // also makes the coloured triangle that much smaller.
    painter.setPen(stroke(Theme::background(), 2.2));
    painter.setBrush(color);
    painter.drawPath(badge);
    exclamationIn(painter, 18, 15.6, 21.4, Theme::background(), 1.3);
}

void drawCheckmarkShieldFill(QPainter& painter, const QColor& color) {
    // The filled symbols pass their inner mark to fillWithCut() in black, not in the symbol's
    // colour, which goes only to the outer shape.
    fillWithCut(painter, shield(), color,
                [](QPainter& inner) { checkmark(inner, QRectF(8, 8.5, 8, 6.5), Qt::black, 2.4); });
}

void outlinedShield(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shield());
}

void drawLockShield(QPainter& painter, const QColor& color) {
    outlinedShield(painter, color);
    lockShape(painter, QRectF(8.8, 11, 6.4, 5.4), color, 1.4);
}

void drawBoltShield(QPainter& painter, const QColor& color) {
    outlinedShield(painter, color);
    bolt(painter, color, 2.4, 2.2, 0.8);
}

void ladybugLegs(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.4));
    // Three pairs of legs mirrored about x 12, each rising 1.5 units outwards; the two lines after
    // the loop are the feelers.
    for (double y : {11.0, 15.0, 19.0}) {
        painter.drawLine(QPointF(5.5, y), QPointF(2, y - 1.5));
        painter.drawLine(QPointF(18.5, y), QPointF(22, y - 1.5));
    }
    painter.drawLine(QPointF(10, 4), QPointF(8, 1.5));
    painter.drawLine(QPointF(14, 4), QPointF(16, 1.5));
}

void drawLadybugFill(QPainter& painter, const QColor& color) {
    // The legs go first so that the filled body lies over their inner ends.
    ladybugLegs(painter, color);
    fillWithCut(painter, ladybugBody(), color, [](QPainter& inner) {
        inner.setPen(stroke(Qt::black, 1.1));
        inner.drawLine(QPointF(12, 9), QPointF(12, 22));
        inner.drawLine(QPointF(6, 9), QPointF(18, 9));
        inner.setPen(Qt::NoPen);
        inner.setBrush(Qt::black);
        for (const QPointF& spot : {QPointF(8.6, 13), QPointF(15.4, 13), QPointF(9, 18), QPointF(15, 18)})
            inner.drawEllipse(spot, 1.4, 1.4);
    });
}

void drawLadybug(QPainter& painter, const QColor& color) {
    ladybugLegs(painter, color);
    painter.setBrush(Qt::NoBrush);
    // Outlined with the pen that ladybugLegs() left set, 1.4 wide in the same colour; a change of
    // pen there changes this body too.
    painter.drawPath(ladybugBody());
    painter.drawLine(QPointF(12, 9), QPointF(12, 22));
}

void drawAnt(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(ellipse(12, 5.5, 2.6, 2.4));
    painter.drawPath(ellipse(12, 10.8, 2.2, 2.6));
    painter.drawPath(ellipse(12, 17.5, 3.4, 4.4));
    for (double y : {9.5, 11.0, 12.5}) {
        // The legs fan out from the middle pair: y 9.5 ends at 5.75, 11 stays at 11, and 12.5 ends
        // at 16.25.
        painter.drawLine(QPointF(10, y), QPointF(5, y + (y - 11) * 2.5));
        painter.drawLine(QPointF(14, y), QPointF(19, y + (y - 11) * 2.5));
    }
    painter.drawLine(QPointF(11, 3.5), QPointF(8.5, 1));
    painter.drawLine(QPointF(13, 3.5), QPointF(15.5, 1));
}

void drawLockRotation(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    // Starts at 30 degrees and runs 300 counterclockwise, leaving a gap of 60 degrees centred on
    // the right.
    painter.drawArc(QRectF(2.5, 2.5, 19, 19), 30 * 16, 300 * 16);
    // The arrowhead's tip sits on the start of the arc: radius 9.5 at 30 degrees is about (20.2,
    // 7.25). Changing the arc's rectangle or start angle means moving both lines.
    painter.drawLine(QPointF(20.2, 7.2), QPointF(20.6, 3.2));
    painter.drawLine(QPointF(20.2, 7.2), QPointF(16.2, 6.8));
    lockShape(painter, QRectF(8.6, 11.2, 6.8, 5.6), color, 1.4);
}

void drawEyeTrianglebadgeExclamationmark(QPainter& painter, const QColor& color) {
    QPainterPath eye;
    eye.moveTo(1.5, 11);
    // A quadratic curve goes only halfway to its control point, so the lids reach y 6.75 and
    // 15.25, not 2.5 and 19.5. The eye sits up and to the left to leave room for the badge.
    eye.quadTo(9, 2.5, 16.5, 11);
    eye.quadTo(9, 19.5, 1.5, 11);
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(eye);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(9, 11), 2.8, 2.8);
    smallWarningBadge(painter, color);
}

void drawMegaphone(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    QPainterPath horn;
    horn.moveTo(4, 9);
    horn.lineTo(9, 9);
    horn.lineTo(19, 4);
    horn.lineTo(19, 19);
    horn.lineTo(9, 14);
    horn.lineTo(4, 14);
    horn.closeSubpath();
    painter.drawPath(horn);
    painter.drawLine(QPointF(7, 14), QPointF(8.5, 20));
}

void drawExclamationmarkTriangle(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(triangle());
    // The mark sits low in the triangle, where there is enough width on both sides of it.
    exclamationIn(painter, 12, 8.5, 18.5, color, 1.8);
}

void drawExclamationmarkTriangleFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, triangle(), color,
                [](QPainter& inner) { exclamationIn(inner, 12, 8.5, 18.5, Qt::black, 2.2); });
}

void drawExclamationmarkOctagonFill(QPainter& painter, const QColor& color) {
    QPainterPath octagon;
    for (int i = 0; i <= 8; ++i) {
        // Starting at 22.5 degrees instead of 0 gives the octagon flat sides at top, bottom, left
        // and right. The ninth point repeats the first and closes the outline.
        const double angle = M_PI / 8 + i * M_PI / 4;
        const QPointF at(12 + 10.5 * std::cos(angle), 12 + 10.5 * std::sin(angle));
        if (i == 0)
            octagon.moveTo(at);
        else
            octagon.lineTo(at);
    }
    fillWithCut(painter, octagon, color,
                [](QPainter& inner) { exclamationIn(inner, 12, 6, 18, Qt::black, 2.4); });
}

void drawInfoCircle(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    painter.drawLine(QPointF(12, 10.5), QPointF(12, 17));
    // With the pen still on, half its 1.6 width would be added around the dot, making its radius 2
    // instead of 1.2.
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QPointF(12, 7.2), 1.2, 1.2);
}

void drawEllipsisCircle(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 9.5, 9.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    for (double x : {7.5, 12.0, 16.5})
        painter.drawEllipse(QPointF(x, 12), 1.4, 1.4);
}

void drawTrash(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawLine(QPointF(3.5, 6), QPointF(20.5, 6));
    painter.drawLine(QPointF(9.5, 6), QPointF(10, 3));
    painter.drawLine(QPointF(10, 3), QPointF(14, 3));
    painter.drawLine(QPointF(14, 3), QPointF(14.5, 6));
    // The path is left open at the top, where the lid's line at y 6 already runs; with no brush
    // set, just its three sides are drawn.
    QPainterPath can;
    can.moveTo(5.5, 6);
    can.lineTo(6.8, 21);
    can.lineTo(17.2, 21);
    can.lineTo(18.5, 6);
    painter.drawPath(can);
    painter.drawLine(QPointF(10, 10), QPointF(10.3, 17.5));
    painter.drawLine(QPointF(14, 10), QPointF(13.7, 17.5));
}

void drawPuzzlepieceExtensionFill(QPainter& painter, const QColor& color) {
    QPainterPath piece;
    piece.addRoundedRect(QRectF(3, 7, 15, 14), 2, 2);
    // The two knobs are centred close to the top and right edges, so about half of each sticks
    // out. Uniting them with the body first makes a single shape to fill.
    piece = piece.united(ellipse(10.5, 6.5, 2.8, 2.8)).united(ellipse(18, 14, 2.8, 2.8));
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(piece);
}

void drawChecklist(QPainter& painter, const QColor& color) {
    for (int i = 0; i < 3; ++i) {
        const double y = 5 + i * 7;
        checkmark(painter, QRectF(2.5, y - 2.5, 5, 4.5), color, 1.6);
        // Set again in each round, because checkmark() draws with its own width and may leave
        // another pen behind. The rows fall at y 5, 12 and 19.
        painter.setPen(stroke(color, 1.8));
        painter.drawLine(QPointF(10.5, y), QPointF(21.5, y));
    }
}

void drawFolder(QPainter& painter, const QColor& color) {
    QPainterPath folder;
    folder.moveTo(2.5, 19.5);
    folder.lineTo(2.5, 5);
    folder.lineTo(9, 5);
    folder.lineTo(11, 7.5);
    folder.lineTo(21.5, 7.5);
    folder.lineTo(21.5, 19.5);
    folder.closeSubpath();
    painter.setPen(stroke(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(folder);
    painter.drawLine(QPointF(2.5, 10.5), QPointF(21.5, 10.5));
}

void drawDocViewfinder(QPainter& painter, const QColor& color) {
    painter.setPen(stroke(color, 1.5));
    painter.setBrush(Qt::NoBrush);
    // Each pair holds the free end of one arm and the corner where it bends; the second arm is
    // worked out below.
    for (const auto& corner :
         {std::pair{QPointF(2, 7), QPointF(2, 2)}, std::pair{QPointF(17, 2), QPointF(22, 2)},
          std::pair{QPointF(22, 17), QPointF(22, 22)}, std::pair{QPointF(7, 22), QPointF(2, 22)}}) {
        const QPointF bend = corner.second;
        painter.drawLine(corner.first, bend);
        // The coordinate that both points share moves 5 units towards the middle, and the other
        // stays at the bend. From (2, 7) and (2, 2) the second arm ends at (7, 2); from (17, 2)
        // and (22, 2) it ends at (22, 7). The exact comparison holds because both points use the
        // same literals.
        const QPointF other(
            bend.x() == corner.first.x() ? (bend.x() < 12 ? bend.x() + 5 : bend.x() - 5) : bend.x(),
            bend.y() == corner.first.y() ? (bend.y() < 12 ? bend.y() + 5 : bend.y() - 5) : bend.y());
        painter.drawLine(bend, other);
    }
    painter.drawRoundedRect(QRectF(7.5, 6, 9, 12), 1, 1);
    painter.drawLine(QPointF(9.5, 10), QPointF(14.5, 10));
    painter.drawLine(QPointF(9.5, 13), QPointF(14.5, 13));
}

void drawCheckmarkSealFill(QPainter& painter, const QColor& color) {
    fillWithCut(painter, sealPath(), color,
                [](QPainter& inner) { checkmark(inner, QRectF(7.5, 8.5, 9, 7), Qt::black, 2.4); });
}

void drawBoltTrianglebadgeExclamationmark(QPainter& painter, const QColor& color) {
    // Enlarged and moved left, so x 12 lands at 10.8, and drawn first so that the badge covers its
    // lower right.
    bolt(painter, color, -3, -1.5, 1.15);
    smallWarningBadge(painter, color);
}

// The names are plain strings, and FindingRowDelegate asks for "ladybug.fill" and
// "ellipsis.circle" by them, so the compiler will not catch a renamed entry. A new symbol needs
// its draw function above and a row here.
constexpr Entry table[] = {
    {"checkmark.shield.fill", drawCheckmarkShieldFill},
    {"lock.shield", drawLockShield},
    {"bolt.shield", drawBoltShield},
    {"ladybug.fill", drawLadybugFill},
    {"ladybug", drawLadybug},
    {"ant", drawAnt},
    {"lock.rotation", drawLockRotation},
    {"eye.trianglebadge.exclamationmark", drawEyeTrianglebadgeExclamationmark},
    {"megaphone", drawMegaphone},
    {"exclamationmark.triangle", drawExclamationmarkTriangle},
    {"exclamationmark.triangle.fill", drawExclamationmarkTriangleFill},
    {"exclamationmark.octagon.fill", drawExclamationmarkOctagonFill},
    {"info.circle", drawInfoCircle},
    {"ellipsis.circle", drawEllipsisCircle},
    {"trash", drawTrash},
    {"puzzlepiece.extension.fill", drawPuzzlepieceExtensionFill},
    {"checklist", drawChecklist},
    {"folder", drawFolder},
    {"doc.viewfinder", drawDocViewfinder},
    {"checkmark.seal.fill", drawCheckmarkSealFill},
    {"bolt.trianglebadge.exclamationmark", drawBoltTrianglebadgeExclamationmark},
};

} // namespace

Family findingSymbols() {
    // The table has static storage, so it stays valid for the whole run of the program.
    return table;
}

} // namespace glimmerhold::Symbols
