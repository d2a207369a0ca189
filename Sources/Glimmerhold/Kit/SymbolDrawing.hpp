// Drawing pieces the symbol families share; every symbol is drawn on a 24×24 grid.
#pragma once

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>

namespace glimmerhold::SymbolDrawing {

// A pen with round ends and joins, as the symbols' strokes are drawn.
inline QPen roundPen(const QColor& color, double width) {
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// The outline of the shield symbols, filling most of the grid.
QPainterPath shield();

// The lightning bolt the shield symbols carry, about 7 by 13 points around the grid's centre.
QPainterPath bolt();

// A tick stroked through rect: down from the left at 55 % height to the bottom, then up to the top right.
void checkmark(QPainter& painter, const QRectF& rect, const QColor& color, double width);

// A filled gear of eight teeth with a hole, centred at centre; scale 1 spans about 21 points.
void gear(QPainter& painter, const QColor& color, QPointF centre, double scale);

// Fills shape in color and clears what cut paints out of it, so the cut shows whatever lies beneath.
// cut draws on the grid with the shape's brush and no pen.
template <typename Cut>
void fillWithCut(QPainter& painter, const QPainterPath& shape, const QColor& color, Cut&& cut) {
    QImage layer(96, 96, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    QPainter inner(&layer);
    inner.setRenderHint(QPainter::Antialiasing);
    inner.scale(4, 4);
    inner.setPen(Qt::NoPen);
    inner.setBrush(color);
    inner.drawPath(shape);
    inner.setCompositionMode(QPainter::CompositionMode_Clear);
    cut(inner);
    inner.end();
    painter.drawImage(QRectF(0, 0, 24, 24), layer);
}

} // namespace glimmerhold::SymbolDrawing
