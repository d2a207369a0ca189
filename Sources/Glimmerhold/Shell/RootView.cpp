/*
 * Lays the splash over the content as a sibling outside the layout, so its geometry is set by hand
 * here and again on each resize. The model's databaseLoadingChanged signal leads to endSplash,
 * which either deletes the splash or fades it out.
 */
#include "Glimmerhold/Shell/RootView.hpp"

#include "Glimmerhold/Kit/Motion.hpp"
#include "Glimmerhold/Shell/ContentView.hpp"
#include "Glimmerhold/Shell/SplashView.hpp"

#include <QGraphicsOpacityEffect>
#include <QPropertyAnimation>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace glimmerhold {

RootView::RootView(AppModel& model, SystemExtensionManager& extensions, PlatformServices& platform,
                   QWidget* parent)
    : QWidget(parent)
    , model_(model)
    , content_(new ContentView(model, extensions, platform, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content_);
    if (model_.databaseLoading()) {
        splash_ = new SplashView(model_, this);
        splash_->setGeometry(rect());
        splash_->raise();
        connect(&model_, &AppModel::databaseLoadingChanged, this, [this] {
            if (!model_.databaseLoading()) endSplash();
        });
    }
}

void RootView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (splash_) splash_->setGeometry(rect());
}

void RootView::endSplash() {
    // A repeated signal during the fade, or after the splash has gone, ends here, so a second fade
    // never starts.
    if (!splash_ || fading_) return;
    // Without an engine there was no warm-up to wait for: the splash goes at once.
    if (!model_.isReady() || !Motion::enabled() || !isVisible()) {
        // Deleting the widget clears the QPointer, so splash() is null right away.
        delete splash_.data();
        return;
    }
    fading_ = true;
    // The entrance has its own opacity effect on the splash's content; ending it first means the
    // fade starts from full opacity.
    splash_->finishEntrance();
    auto* opacity = new QGraphicsOpacityEffect(splash_);
    splash_->setGraphicsEffect(opacity);
    auto* fade = new QPropertyAnimation(opacity, "opacity", splash_);
    fade->setDuration(Motion::splashFadeMs);
    fade->setEasingCurve(QEasingCurve::InOutQuad);
    fade->setStartValue(1.0);
    fade->setEndValue(0.0);
    connect(fade, &QPropertyAnimation::finished, this, [this] {
        fading_ = false;
        if (splash_) splash_->deleteLater();
        splash_ = nullptr;
    });
    fade->start();
}

} // namespace glimmerhold
