/*
 * Measures and draws a capsule with one text in it. The widget's size hint and paint event go
 * through the same static measure() and paint() that a caller without a widget can use, so both
 * ways give the same capsule.
 */
#include "Glimmerhold/Kit/Tag.hpp"

#include "Glimmerhold/Kit/TextStyles.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace glimmerhold {

namespace {

constexpr qreal horizontalPadding = 7;
constexpr qreal verticalPadding = 2;
constexpr qreal fillOpacity = 0.18;

} // namespace

Tag::Tag(const QString& text, const QColor& color, QWidget* parent)
    : PaintedText(text, color, parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QFont Tag::font() {
    QFont font = TextStyle::caption2();
    font.setWeight(QFont::DemiBold);
    return font;
}

QSizeF Tag::measure(const QString& text) {
    const QFontMetricsF metrics(font());
    return {metrics.horizontalAdvance(text) + 2 * horizontalPadding, metrics.height() + 2 * verticalPadding};
}

qreal Tag::paint(QPainter& painter, const QPointF& origin, const QString& text, const QColor& color) {
    const QSizeF size = measure(text);
    const QRectF capsule(origin, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = color;
    // Scales the colour's own opacity instead of replacing it: an opaque colour fills at 0.18, one
    // at 0.5 fills at 0.09.
    fill.setAlphaF(color.alphaF() * fillOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // Half the height as radius makes both ends half circles, for example 8 for a height of 16.
    painter.drawRoundedRect(capsule, size.height() / 2, size.height() / 2);
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(
        capsule.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding),
        Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
    return size.width();
}

QSize Tag::sizeHint() const {
    const QSizeF size = measure(text());
    // Rounds up so that no fraction of a pixel is cut off: 41.3 by 17.2 asks for 42 by 18.
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF size = measure(text());
    paint(painter, QPointF(0, (height() - size.height()) / 2), text(), color());
}

} // namespace glimmerhold
