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
    if (sounds_) sounds_->play(sound);
    window_ = timers_->after(burstWindow, [this] { close(); });
}

void ThreatAlerts::close() {
    window_.reset();
    auto first = std::exchange(first_, {});
    const auto count = std::exchange(count_, 0);
    if (!notifier_ || count == 0) return;
    if (count == 1)
        notifier_->postThreat(first.front());
    else
        notifier_->postSummary(first, count);
}

} // namespace glimmerhold
