// Gathers the threats real-time protection finds close together into one alert: the first of a burst
// plays its sound and shows its own notification at once; when the burst's window closes with more
// threats than that one, a summary of the count and the first names takes the notification's place.
#pragma once

#include "AVCore/Model/Finding.hpp"
#include "AVCore/Sound/SoundEvent.hpp"
#include "Glimmerhold/Model/Notifier.hpp"
#include "Glimmerhold/Model/SoundEngine.hpp"
#include "Glimmerhold/Model/TimerService.hpp"

#include <chrono>
#include <cstddef>
#include <memory>
#include <vector>

namespace glimmerhold {

class ThreatAlerts {
public:
    // How long a burst stays open after its first threat.
    static constexpr std::chrono::seconds burstWindow{2};
    // How many threats of a burst a summary names.
    static constexpr std::size_t namedThreats = 3;

    // Either service may be absent: then that part of the alert is left out.
    ThreatAlerts(std::shared_ptr<Notifier> notifier, std::shared_ptr<SoundEngine> sounds,
                 std::shared_ptr<TimerService> timers);
    ~ThreatAlerts();
    ThreatAlerts(const ThreatAlerts&) = delete;
    ThreatAlerts& operator=(const ThreatAlerts&) = delete;

    // One threat found; sound is what its burst plays, when it is the burst's first.
    void add(const avcore::Finding& finding, avcore::SoundEvent sound);

private:
    void close();

    std::shared_ptr<Notifier> notifier_;
    std::shared_ptr<SoundEngine> sounds_;
    std::shared_ptr<TimerService> timers_;
    std::shared_ptr<PendingTimer> window_;
    std::vector<avcore::Finding> first_;
    std::size_t count_ = 0;
};

} // namespace glimmerhold
