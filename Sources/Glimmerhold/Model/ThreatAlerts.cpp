#include "Glimmerhold/Model/ThreatAlerts.hpp"

#include <utility>

namespace glimmerhold {

ThreatAlerts::ThreatAlerts(std::shared_ptr<Notifier> notifier, std::shared_ptr<SoundEngine> sounds,
                           std::shared_ptr<TimerService> timers)
    : notifier_(std::move(notifier))
    , sounds_(std::move(sounds))
    , timers_(std::move(timers)) {}

ThreatAlerts::~ThreatAlerts() {
    if (window_) window_->cancel();
}

void ThreatAlerts::add(const avcore::Finding& finding, avcore::SoundEvent sound) {
    if (first_.size() < namedThreats) first_.push_back(finding);
    if (++count_ > 1) return;
    // The first threat of a burst is told at once; the rest wait for the window to close.
    if (sounds_) sounds_->play(sound);
    if (notifier_) notifier_->postThreat(finding);
    window_ = timers_->after(burstWindow, [this] { close(); });
}

void ThreatAlerts::close() {
    window_.reset();
    auto first = std::exchange(first_, {});
    const auto count = std::exchange(count_, 0);
    if (notifier_ && count > 1) notifier_->postSummary(first, count);
}

} // namespace glimmerhold
