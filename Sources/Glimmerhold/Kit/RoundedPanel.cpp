/*
 * Paints a rounded rectangle with a fill and an optional stroke. The setters store their values
 * and ask for a repaint, and the chrome gradient is made anew for the panel's area on each paint.
 */
#include "Glimmerhold/Kit/RoundedPanel.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QPainterPath>

namespace glimmerhold {

RoundedPanel::RoundedPanel(double radius, QColor fill, QWidget* parent)
    : QWidget(parent)
    , radius_(radius)
    , fill_(std::move(fill)) {}

void RoundedPanel::setFillColour(const QColor& colour) {
    fill_ = colour;
    // Without this, a panel with the chrome fill would go on showing its gradient.
    fillKind_ = Fill::colour;
    update();
}

void RoundedPanel::setStroke(const QColor& colour, double width) {
    stroke_ = colour;
    strokeWidth_ = width;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset keeps a 1-wide stroke whole: on a 100-wide panel the path runs from 0.5
    // to 99.5 and the stroke covers 0 to 100. A wider stroke is clipped at the edge.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(area, radius_, radius_);
    painter.setPen(Qt::NoPen);
    if (fillKind_ == Fill::chrome)
        painter.setBrush(Theme::chromeGradient(area));
    else
        painter.setBrush(fill_);
    painter.drawPath(shape);
    if (stroke_) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(*stroke_, strokeWidth_));
        painter.drawPath(shape);
    }
}

} // namespace glimmerhold
