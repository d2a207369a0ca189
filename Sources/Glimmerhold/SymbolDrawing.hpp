// Drawing pieces the symbol tables share; every symbol is drawn on a 24×24 grid.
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
