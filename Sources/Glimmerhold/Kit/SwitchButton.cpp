/*
 * Paints the switch from the checked, enabled and focus state that QAbstractButton keeps, so it
 * holds no state of its own.
 */
#include "Glimmerhold/Kit/SwitchButton.hpp"

#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>

namespace glimmerhold {

SwitchButton::SwitchButton(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void SwitchButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The one-pixel inset leaves room for the focus outline.
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const double radius = track.height() / 2;
    QColor fill = isChecked() ? Theme::safe() : Theme::surfaceRaised().lighter(140);
    if (!isEnabled()) fill.setAlphaF(0.4);
    painter.setPen(hasFocus() ? QPen(Theme::accent(), 1) : Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(track, radius, radius);
    const double knob = track.height() - 4;
    // At 42 × 24 the track is 40 × 22 and the knob 18, so its left edge is at 3 when off and at 41
    // - 2 - 18 = 21 when on.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

} // namespace glimmerhold
