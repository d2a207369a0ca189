/*
 * Draws a short text in a rounded capsule whose fill is a faint shade of the text's own colour.
 * Size and drawing both come from measure and font, so the widget's size hint matches what
 * paintEvent draws. A new text changes the layout as well as the picture, a new colour the picture
 * alone.
 */
#include "Glimmerhold/Tag.hpp"

#include "Glimmerhold/TextStyles.hpp"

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
    : QWidget(parent)
    , text_(text)
    , color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(text);
}

void Tag::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    // The size policy is Fixed, so the layout keeps the old width until it is told that sizeHint
    // has changed.
    updateGeometry();
    update();
}

void Tag::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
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
    // The fill scales the colour's own alpha: a colour at alpha 0.5 gets a fill of 0.09.
    fill.setAlphaF(color.alphaF() * fillOpacity);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, size.height() / 2, size.height() / 2);
    painter.setFont(font());
    painter.setPen(color);
    painter.drawText(
        capsule.adjusted(horizontalPadding, verticalPadding, -horizontalPadding, -verticalPadding),
        Qt::AlignCenter | Qt::TextSingleLine, text);
    painter.restore();
    // The width lets a caller place what follows the capsule.
    return size.width();
}

QSize Tag::sizeHint() const {
    const QSizeF size = measure(text_);
    // Rounded up so that a text measuring 41.2 gets 42 pixels and is not clipped.
    return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void Tag::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QSizeF size = measure(text_);
    paint(painter, QPointF(0, (height() - size.height()) / 2), text_, color_);
}

} // namespace glimmerhold
