#include "Glimmerhold/Kit/ShieldView.hpp"

#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/Symbols.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QPainter>
#include <QVariantAnimation>

namespace glimmerhold {

ShieldView::ShieldView(ProtectionStatus status, double size, QWidget* parent)
    : QWidget(parent)
    , status_(status)
    , size_(size)
    , pulse_(new QVariantAnimation(this))
    , sweep_(new QVariantAnimation(this)) {
    const int side = qRound(1.2 * size_);
    setFixedSize(side, side);
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(accessibilityText(status_));

    pulse_->setStartValue(0.98);
    pulse_->setEndValue(1.04);
    pulse_->setDuration(Motion::pulseMs);
    pulse_->setEasingCurve(QEasingCurve::InOutQuad);
    // Forever, reversing at each end.
    connect(pulse_, &QVariantAnimation::finished, this, [this] {
        pulse_->setDirection(pulse_->direction() == QAbstractAnimation::Forward
                                 ? QAbstractAnimation::Backward
                                 : QAbstractAnimation::Forward);
        pulse_->start();
    });
    // The halo is drawn at whole pixels, so the badge is painted again only when its size changes: a few
    // times a second rather than at every animation frame.
    connect(pulse_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        const int before = haloSide();
        pulseScale_ = value.toDouble();
        if (haloSide() != before) update();
    });

    sweep_->setStartValue(0.0);
    sweep_->setEndValue(360.0);
    sweep_->setDuration(Motion::sweepMs);
    sweep_->setEasingCurve(QEasingCurve::Linear);
    sweep_->setLoopCount(-1);
    connect(sweep_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        sweepDegrees_ = value.toDouble();
        if (ringVisible()) update();
    });
}

void ShieldView::setStatus(const ProtectionStatus& status) {
    status_ = status;
    setAccessibleName(accessibilityText(status_));
    update();
}

QString ShieldView::accessibilityText(const ProtectionStatus& status) {
    switch (status.kind) {
    case ProtectionStatus::Kind::scanning:
        return QStringLiteral("Scanning in progress.");
    case ProtectionStatus::Kind::protectedClean:
        return QStringLiteral("Protected. No threats found.");
    case ProtectionStatus::Kind::threatsFound:
        return QString::number(status.threats) + QStringLiteral(" threat") +
               (status.threats == 1 ? QString() : QStringLiteral("s")) + QStringLiteral(" found.");
    }
    return {};
}

QString ShieldView::glyphSymbol(const ProtectionStatus& status) {
    switch (status.kind) {
    case ProtectionStatus::Kind::scanning:
        return QStringLiteral("magnifyingglass");
    case ProtectionStatus::Kind::protectedClean:
        return QStringLiteral("checkmark");
    case ProtectionStatus::Kind::threatsFound:
        return QStringLiteral("exclamationmark");
    }
    return {};
}

QSize ShieldView::sizeHint() const {
    const int side = qRound(1.2 * size_);
    return {side, side};
}

namespace {

QRectF centred(const QRectF& bounds, double side) {
    return {bounds.center().x() - side / 2, bounds.center().y() - side / 2, side, side};
}

} // namespace

int ShieldView::haloSide() const {
    return qRound(1.2 * size_ * (pulseScale_ - 0.04));
}

QRectF ShieldView::haloRect() const {
    return centred(rect(), 1.15 * size_);
}
QRectF ShieldView::bodyRect() const {
    return centred(rect(), size_);
}
QRectF ShieldView::ringRect() const {
    return centred(rect(), 0.62 * size_);
}

const QImage& ShieldView::halo() {
    // A soft halo inside the badge's square: the shield drawn at a fraction of the size and scaled up
    // smoothly, which blurs its edge, with room left so the glow fades out before the square's edge.
    const QColor colour = Theme::color(status_);
    if (!halo_.isNull() && haloColor_ == colour.rgba()) return halo_;
    haloColor_ = colour.rgba();
    constexpr int small = 24;
    QImage image(small, small, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor fill = colour;
        fill.setAlphaF(0.25);
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        // Just under the size inside 1.2: the blur spreads it to about the halo's 1.15.
        const double side = small * 0.98 / 1.2;
        const double inset = (small - side) / 2;
        painter.drawPath(Theme::shieldPath(QRectF(inset, inset, side, side)));
    }
    const int side = qRound(1.2 * size_);
    halo_ = image.scaled(side, side, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return halo_;
}

const QImage& ShieldView::layer(Layer which) {
    // The parts that do not move are drawn once per status and kept: the animation only moves the halo
    // and the ring.
    const qreal ratio = devicePixelRatioF();
    QImage& image = which == Layer::body ? bodyLayer_ : glyphLayer_;
    if (!image.isNull() && layerStatus_ == status_ && image.devicePixelRatio() == ratio) return image;
    if (layerStatus_ != status_) {
        bodyLayer_ = QImage();
        glyphLayer_ = QImage();
        layerStatus_ = status_;
    }
    image = QImage(QWidget::size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = Theme::color(status_);
    if (which == Layer::body) {
        const QRectF body = bodyRect();
        const QPainterPath shield = Theme::shieldPath(body);
        for (int step = 4; step >= 1; --step) {
            QColor shade = colour;
            shade.setAlphaF(0.5 * 0.22);
            painter.setPen(Qt::NoPen);
            painter.setBrush(shade);
            const double grow = step * 2.5;
            painter.drawPath(Theme::shieldPath(body.adjusted(-grow, -grow + 8, grow, grow + 8)));
        }
        painter.setBrush(Theme::gradient(status_, body));
        painter.drawPath(shield);
        QPen outline(QColor::fromRgbF(1, 1, 1, 0.25), 2, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        outline.setMiterLimit(10);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shield);
    } else {
        const double glyph = glyphPointSize() * 1.3;
        const QRectF glyphRect = centred(rect(), glyph);
        Symbols::paint(painter, glyphSymbol(status_), glyphRect.translated(0, 1.5), QColor(0, 0, 0, 84));
        Symbols::paint(painter, glyphSymbol(status_), glyphRect, Qt::white);
    }
    return image;
}

void ShieldView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    // Halo, breathing about its centre.
    {
        const QRectF haloArea = centred(rect(), haloSide());
        painter.drawImage(haloArea, halo());
    }

    // Shadow under the body, then the body with its outline.
    painter.drawImage(QPointF(0, 0), layer(Layer::body));

    // Ring while scanning: 18 % of a circle, turning clockwise.
    if (ringVisible()) {
        painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.85), 5, Qt::SolidLine, Qt::RoundCap));
        const QRectF ring = ringRect();
        // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree.
        const int start = qRound(-sweepDegrees_ * 16);
        painter.drawArc(ring, start, -qRound(0.18 * 360 * 16));
    }

    // Glyph with a faint shadow.
    painter.drawImage(QPointF(0, 0), layer(Layer::glyph));
}

void ShieldView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (!Motion::enabled()) {
        pulseScale_ = 1.04;
        return;
    }
    if (!started_) {
        started_ = true;
        pulse_->start();
        sweep_->start();
    } else {
        pulse_->resume();
        sweep_->resume();
    }
}

void ShieldView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (pulse_->state() == QAbstractAnimation::Running) pulse_->pause();
    if (sweep_->state() == QAbstractAnimation::Running) sweep_->pause();
}

} // namespace glimmerhold
