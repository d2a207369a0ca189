/*
 * Builds the paths and strokes the symbol families share, in units of the 24 × 24 grid; shield and
 * bolt return paths for the caller to use, while checkmark and gear draw at once and leave the
 * painter's pen and brush changed.
 */
#include "Glimmerhold/Kit/SymbolDrawing.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QtMath>

namespace glimmerhold::SymbolDrawing {

QPainterPath shield() {
    return Theme::shieldPath(QRectF(3.5, 1.5, 17, 21));
}

QPainterPath bolt() {
    QPainterPath path;
    path.moveTo(13.2, 5.5);
    path.lineTo(8.6, 13.2);
    path.lineTo(11.6, 13.2);
    path.lineTo(10.6, 18.8);
    path.lineTo(15.4, 10.8);
    path.lineTo(12.4, 10.8);
    path.closeSubpath();
    return path;
}

void checkmark(QPainter& painter, const QRectF& rect, const QColor& color, double width) {
    painter.setPen(roundPen(color, width));
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.moveTo(rect.left(), rect.top() + rect.height() * 0.55);
    path.lineTo(rect.left() + rect.width() * 0.38, rect.bottom());
    path.lineTo(rect.right(), rect.top());
    painter.drawPath(path);
}

void gear(QPainter& painter, const QColor& color, QPointF centre, double scale) {
    QPainterPath teeth;
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-2.2, -10.5, 4.4, 5), 1, 1);
        QTransform turn;
        turn.translate(centre.x(), centre.y());
        turn.scale(scale, scale);
        // QTransform applies the last call first: the tooth turns about the origin in 45° steps,
        // is scaled, then moves to centre.
        turn.rotateRadians(i * M_PI / 4);
        teeth.addPath(turn.map(tooth));
    }
    QPainterPath body;
    body.addEllipse(centre, 7.6 * scale, 7.6 * scale);
    QPainterPath hole;
    hole.addEllipse(centre, 3.2 * scale, 3.2 * scale);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    // Teeth and body overlap between radius 5.5 and 7.6, so they are united first; the default
    // odd-even fill would leave gaps there.
    painter.drawPath(teeth.united(body).subtracted(hole));
}

} // namespace glimmerhold::SymbolDrawing
