// One-shot timers on the main thread for the model's periodic work (the definition updater and the
// scan scheduler). A timer fires once after its delay unless cancelled first. Tests pass a timer they
// fire by hand.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace glimmerhold {

class PendingTimer {
public:
    virtual ~PendingTimer() = default;
    // The callback will not run; nothing happens when it already has.
    virtual void cancel() = 0;
};

class TimerService {
public:
    virtual ~TimerService() = default;
    // Runs fire on the main thread once delay has passed.
    virtual std::shared_ptr<PendingTimer> after(std::chrono::seconds delay, std::function<void()> fire) = 0;
};

// Qt's timers on the calling (main) thread; delays longer than a Qt timer takes are waited in steps.
class QtTimerService final : public TimerService {
public:
    std::shared_ptr<PendingTimer> after(std::chrono::seconds delay, std::function<void()> fire) override;
};

} // namespace glimmerhold
