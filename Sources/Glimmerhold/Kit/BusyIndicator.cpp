/*
 * Paints a faint full ring with a brighter arc on it, turned by an angle that a looping animation
 * moves from 0 to 360 degrees every 900 ms. Each new value is stored and asks for a repaint; the
 * show and hide events start, resume and pause the animation.
 */
#include "Glimmerhold/Kit/BusyIndicator.hpp"

#include "Glimmerhold/Kit/Motion.hpp"

#include <QPainter>
#include <QVariantAnimation>

namespace glimmerhold {

BusyIndicator::BusyIndicator(const QColor& color, QWidget* parent)
    : QWidget(parent)
    , color_(color)
    , spin_(new QVariantAnimation(this)) {
    setFixedSize(32, 32);
    spin_->setStartValue(0.0);
    spin_->setEndValue(360.0);
    spin_->setDuration(900);
    spin_->setLoopCount(-1);
    connect(spin_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        angle_ = value.toDouble();
        update();
    });
}

void BusyIndicator::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(3, 3, -3, -3);
    QColor track = color_;
    track.setAlphaF(0.2);
    painter.setPen(QPen(track, 3.5));
    painter.drawEllipse(ring);
    painter.setPen(QPen(color_, 3.5, Qt::SolidLine, Qt::RoundCap));
    // Arc angles are in sixteenths of a degree and grow counterclockwise, so the minus sign turns
    // the arc clockwise: 90 degrees becomes -1440.
    painter.drawArc(ring, qRound(-angle_ * 16), 100 * 16);
}

void BusyIndicator::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!Motion::enabled()) return;
    // An animation paused by hideEvent goes on from its old angle instead of jumping.
    if (spin_->state() == QAbstractAnimation::Paused)
        spin_->resume();
    else
        spin_->start();
}

void BusyIndicator::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (spin_->state() == QAbstractAnimation::Running) spin_->pause();
}

} // namespace glimmerhold
