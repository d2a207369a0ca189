/*
 * Ignores a value equal to the present one; a new text also asks for a new layout, while a new
 * colour needs just a repaint.
 */
#include "Glimmerhold/Kit/PaintedText.hpp"

namespace glimmerhold {

PaintedText::PaintedText(const QString& text, const QColor& color, QWidget* parent)
    : QWidget(parent)
    , text_(text)
    , color_(color) {
    if (!text_.isEmpty()) setAccessibleName(text_);
}

void PaintedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text_);
    updateGeometry();
    update();
}

void PaintedText::setColor(const QColor& color) {
    if (color == color_) return;
    color_ = color;
    update();
}

} // namespace glimmerhold
