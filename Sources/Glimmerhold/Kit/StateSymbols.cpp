/*
 * Draws each symbol of the table with QPainter calls and hands the table out as one Family for the
 * registry. The painters work in grid units on a painter already scaled to the 24 × 24 grid. They
 * set the pen and brush they need and may leave them changed, so the caller saves and restores the
 * painter's state. Shapes with holes go through cutOut, whose lambda gets a second painter that
 * erases where it draws.
 */
#include "Glimmerhold/Kit/StateSymbols.hpp"

#include "Glimmerhold/Kit/SymbolDrawing.hpp"

#include <QFont>
#include <QPainter>
#include <QPainterPath>
#include <functional>

namespace glimmerhold::Symbols {

namespace {

// A filled shape with a glyph cut out of it, so the glyph shows whatever lies beneath.
void cutOut(QPainter& painter, const QPainterPath& shape, const QColor& color,
            const std::function<void(QPainter&)>& glyph) {
    SymbolDrawing::fillWithCut(painter, shape, color, [&](QPainter& inner) {
        inner.setBrush(Qt::black);
        glyph(inner);
    });
}

using SymbolDrawing::roundPen;

void checkmark(QPainter& painter, double width) {
    painter.setPen(roundPen(Qt::black, width));
    // Without this the brush set by cutOut would fill the open path, and the tick would erase a
    // triangle between its two ends.
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(7.2, 12.4);
    path.lineTo(10.6, 15.8);
    path.lineTo(16.8, 8.6);
    painter.drawPath(path);
}

void lockBody(QPainter& painter, const QRectF& body, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(body, 1.6, 1.6);
}

void drawCheckmarkCircleFill(QPainter& painter, const QColor& color) {
    QPainterPath disc;
    disc.addEllipse(QRectF(2, 2, 20, 20));
    cutOut(painter, disc, color, [](QPainter& inner) { checkmark(inner, 2.4); });
}

void drawClockBadgeQuestionmark(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 1.8));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(10.5, 10.5), 8, 8);
    painter.drawLine(QPointF(10.5, 10.5), QPointF(10.5, 5.8));
    painter.drawLine(QPointF(10.5, 10.5), QPointF(13.8, 12.4));
    QPainterPath badge;
    badge.addEllipse(QPointF(18, 18), 5.6, 5.6);
    // The mark is cleared from the badge's own layer only, so where the badge overlaps the clock,
    // the strokes drawn before it still show through the mark.
    cutOut(painter, badge, color, [](QPainter& inner) {
        QFont font;
        // The size is in grid units because the text becomes a path, so the mark scales with the
        // symbol. addText starts at the baseline, so the path is then moved by its bounding box to
        // centre it on the badge at (18, 18) whichever font is used.
        font.setPixelSize(8);
        font.setBold(true);
        QPainterPath mark;
        mark.addText(0, 0, font, QStringLiteral("?"));
        const QRectF bounds = mark.boundingRect();
        inner.drawPath(mark.translated(18 - bounds.center().x(), 18 - bounds.center().y()));
    });
}

void drawLockOpenFill(QPainter& painter, const QColor& color) {
    lockBody(painter, QRectF(3, 11, 13, 10.5), color);
    painter.setPen(roundPen(color, 2.2));
    painter.setBrush(Qt::NoBrush);
    QPainterPath shackle;
    shackle.moveTo(12.5, 11);
    shackle.lineTo(12.5, 7);
    // The negative sweep runs clockwise over the top, from (12.5, 6.5) to (21, 6.5). The right leg
    // then stops at 9, above the body's top edge at 11 and beyond its right edge at 16, which
    // makes the lock read as open.
    shackle.arcTo(QRectF(12.5, 2, 8.5, 9), 180, -180);
    shackle.lineTo(21, 9);
    painter.drawPath(shackle);
}

void drawLockDocFill(QPainter& painter, const QColor& color) {
    QPainterPath page;
    page.moveTo(5, 3.5);
    page.lineTo(14, 3.5);
    page.lineTo(19.5, 9);
    page.lineTo(19.5, 20.5);
    page.quadTo(19.5, 21.5, 18.5, 21.5);
    page.lineTo(5.5, 21.5);
    page.quadTo(4.5, 21.5, 4.5, 20.5);
    page.lineTo(4.5, 4.5);
    page.quadTo(4.5, 3.5, 5, 3.5);
    page.closeSubpath();
    cutOut(painter, page, color, [](QPainter& inner) {
        inner.drawRoundedRect(QRectF(8.5, 13, 7, 5.5), 1, 1);
        inner.setBrush(Qt::NoBrush);
        inner.setPen(QPen(Qt::black, 1.4));
        // Arc angles are in sixteenths of a degree, so 180 * 16 is the upper half of the ellipse.
        // Its ends lie at 9.8 + 3.25 = 13.05, just below the body's top at 13, so shackle and body
        // join.
        inner.drawArc(QRectF(9.8, 9.8, 4.4, 6.5), 0, 180 * 16);
        inner.setPen(Qt::NoPen);
        inner.setBrush(Qt::black);
        QPainterPath fold;
        fold.moveTo(14, 3.5);
        fold.lineTo(14, 9);
        fold.lineTo(19.5, 9);
        fold.closeSubpath();
        inner.drawPath(fold);
    });
}

void drawArrowUturnBackward(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 2.2));
    painter.setBrush(Qt::NoBrush);
    QPainterPath turn;
    turn.moveTo(5, 9);
    turn.lineTo(14, 9);
    // The sweep goes clockwise from (14.5, 9) round the right side to (14.5, 20); arcTo itself
    // joins the line's end at 14 to the arc.
    turn.arcTo(QRectF(9, 9, 11, 11), 90, -180);
    turn.lineTo(9, 20);
    painter.drawPath(turn);
    QPainterPath head;
    head.moveTo(9, 4.5);
    head.lineTo(4.5, 9);
    head.lineTo(9, 13.5);
    painter.drawPath(head);
}

void drawBoltFill(QPainter& painter, const QColor& color) {
    QPainterPath bolt;
    bolt.moveTo(14, 1.5);
    bolt.lineTo(4.5, 13.5);
    bolt.lineTo(11, 13.5);
    bolt.lineTo(9.5, 22.5);
    bolt.lineTo(19.5, 10);
    bolt.lineTo(13, 10);
    bolt.closeSubpath();
    painter.setPen(roundPen(color, 1));
    painter.setBrush(color);
    painter.drawPath(bolt);
}

void drawExternaldriveFill(QPainter& painter, const QColor& color) {
    QPainterPath drive;
    drive.addRoundedRect(QRectF(2, 7, 20, 11), 3, 3);
    cutOut(painter, drive, color, [](QPainter& inner) {
        inner.drawEllipse(QPointF(17.5, 12.5), 1.3, 1.3);
        inner.drawRoundedRect(QRectF(5, 11.6, 7, 1.8), 0.9, 0.9);
    });
}

void drawFolderFill(QPainter& painter, const QColor& color) {
    QPainterPath folder;
    folder.moveTo(2, 6);
    folder.quadTo(2, 4, 4, 4);
    folder.lineTo(9, 4);
    folder.lineTo(11, 6.5);
    folder.lineTo(20, 6.5);
    folder.quadTo(22, 6.5, 22, 8.5);
    folder.lineTo(22, 18);
    folder.quadTo(22, 20, 20, 20);
    folder.lineTo(4, 20);
    folder.quadTo(2, 20, 2, 18);
    folder.closeSubpath();
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawPath(folder);
}

void drawStopFill(QPainter& painter, const QColor& color) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawRoundedRect(QRectF(4.5, 4.5, 15, 15), 2.5, 2.5);
}

void drawMagnifyingglassCircle(QPainter& painter, const QColor& color) {
    painter.setPen(roundPen(color, 1.6));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(QPointF(12, 12), 10, 10);
    painter.setPen(roundPen(color, 1.8));
    painter.drawEllipse(QPointF(10.6, 10.6), 3.8, 3.8);
    painter.drawLine(QPointF(13.4, 13.4), QPointF(16.6, 16.6));
}

constexpr Entry table[] = {
    {"checkmark.circle.fill", drawCheckmarkCircleFill},
    {"clock.badge.questionmark", drawClockBadgeQuestionmark},
    {"lock.open.fill", drawLockOpenFill},
    {"lock.doc.fill", drawLockDocFill},
    {"arrow.uturn.backward", drawArrowUturnBackward},
    {"bolt.fill", drawBoltFill},
    {"externaldrive.fill", drawExternaldriveFill},
    {"folder.fill", drawFolderFill},
    {"stop.fill", drawStopFill},
    {"magnifyingglass.circle", drawMagnifyingglassCircle},
};

} // namespace

// The span points into the static table, so nothing is copied and it stays valid for the whole
// run.
Family stateSymbols() {
    return table;
}

} // namespace glimmerhold::Symbols
