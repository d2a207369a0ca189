/*
 * Builds a centred column over an opaque background with a green glow, and keeps the loading text
 * in step with the model. On the first show the content fades in through a temporary opacity
 * effect, while the background is painted at full strength from the start. finishEntrance cuts
 * that fade short, so the owner can then animate the whole widget.
 */
#include "Glimmerhold/Shell/SplashView.hpp"

#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Kit/ScreenKit.hpp"
#include "Glimmerhold/Kit/ShieldView.hpp"
#include "Glimmerhold/Kit/TextStyles.hpp"
#include "Glimmerhold/Kit/Theme.hpp"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPainter>
#include <QPropertyAnimation>
#include <QRadialGradient>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace glimmerhold {

// Members are initialised in the order of their declaration, so content_ exists before the shield
// and labels take it as their parent.
SplashView::SplashView(AppModel& model, QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , content_(new QWidget(this))
    , shield_(new ShieldView({ProtectionStatus::Kind::scanning, 0}, 150, content_))
    , name_(ScreenKit::label(QStringLiteral("Castovane"), TextStyle::bold(TextStyle::sized(26)),
                             Theme::textPrimary(), content_))
    , tagline_(ScreenKit::label(
          QStringLiteral("Your computer's bouncer. Bad code does not get past the velvet rope."),
          TextStyle::body(), Theme::textSecondary(), content_))
    , detail_(ScreenKit::label(model.loadingDetail(), TextStyle::subheadline(), Theme::textSecondary(),
                               content_)) {
    setObjectName(QStringLiteral("splash"));
    // paintEvent fills the whole rectangle, so Qt need not clear it first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    for (QLabel* text : {name_, tagline_, detail_})
        text->setAlignment(Qt::AlignHCenter);
    // Wrapped labels in a centred column get no height for their width from the layout: the tagline
    // keeps its width and the height its lines need; the loading step spans the column.
    tagline_->setWordWrap(true);
    tagline_->setFixedWidth(taglineMaximumWidth);
    // Measured after word wrap is switched on, as the height depends on how the text breaks at
    // this width.
    tagline_->setMinimumHeight(tagline_->heightForWidth(taglineMaximumWidth));
    detail_->setWordWrap(true);
    content_->setFixedWidth(640);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(6);
    texts->addWidget(name_, 0, Qt::AlignHCenter);
    texts->addWidget(tagline_, 0, Qt::AlignHCenter);
    auto* progress = new QVBoxLayout;
    progress->setSpacing(12);
    progress->setContentsMargins(0, 8, 0, 0);
    progress->addWidget(new BusyIndicator(Theme::safe(), content_), 0, Qt::AlignHCenter);
    progress->addWidget(detail_);
    auto* stack = new QVBoxLayout(content_);
    stack->setContentsMargins(40, 40, 40, 40);
    stack->setSpacing(22);
    stack->addWidget(shield_, 0, Qt::AlignHCenter);
    stack->addLayout(texts);
    stack->addLayout(progress);

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // Equal stretches above and below keep the column vertically centred.
    outer->addStretch(1);
    outer->addWidget(content_, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(&model_, &AppModel::loadingDetailChanged, this,
            [this] { detail_->setText(model_.loadingDetail()); });
}

void SplashView::finishEntrance() {
    // An animation stopped before its end does not emit finished, so the effect is removed here as
    // well. After a completed entrance both steps change nothing.
    if (entrance_) entrance_->stop();
    content_->setGraphicsEffect(nullptr);
}

void SplashView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Theme::background());
    QRadialGradient glow(QRectF(rect()).center(), 420);
    QColor green = Theme::safe();
    green.setAlphaF(0.18);
    QColor clear = green;
    clear.setAlphaF(0);
    // The green holds its 0.18 alpha out to radius 10, then thins to nothing at radius 420. Both
    // colours share the same RGB values, so only the opacity changes.
    glow.setColorAt(0, green);
    glow.setColorAt(10.0 / 420.0, green);
    glow.setColorAt(1, clear);
    painter.fillRect(rect(), glow);
}

void SplashView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A widget can be hidden and shown again; the entrance belongs to the first show only, even if
    // motion was off then.
    if (appeared_) return;
    appeared_ = true;
    if (!Motion::enabled()) return;
    // The content fades in; the background and glow are there at once.
    auto* opacity = new QGraphicsOpacityEffect(content_);
    // Set before the effect is attached, so the content is not painted at full opacity ahead of
    // the animation.
    opacity->setOpacity(0);
    content_->setGraphicsEffect(opacity);
    entrance_ = new QPropertyAnimation(opacity, "opacity", this);
    entrance_->setDuration(Motion::entranceMs);
    entrance_->setEasingCurve(QEasingCurve::OutCubic);
    entrance_->setStartValue(0.0);
    entrance_->setEndValue(1.0);
    connect(entrance_, &QPropertyAnimation::finished, this, [this] { content_->setGraphicsEffect(nullptr); });
    entrance_->start();
}

} // namespace glimmerhold
