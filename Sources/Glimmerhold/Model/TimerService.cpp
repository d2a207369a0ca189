#include "Glimmerhold/Model/TimerService.hpp"

#include <QTimer>
#include <algorithm>

namespace glimmerhold {
namespace {

// Waits in steps of at most a day (a Qt timer holds an int of milliseconds), then fires.
class QtPendingTimer final : public PendingTimer, public std::enable_shared_from_this<QtPendingTimer> {
public:
    QtPendingTimer(std::chrono::seconds delay, std::function<void()> fire)
        : remaining_(delay)
        , fire_(std::move(fire)) {
        timer_.setSingleShot(true);
        timer_.setTimerType(Qt::VeryCoarseTimer);
        QObject::connect(&timer_, &QTimer::timeout, [this] { step(); });
    }
    void begin() { step(false); }
    void cancel() override {
        timer_.stop();
        fire_ = nullptr;
    }

private:
    void fireNow() {
        auto fire = std::move(fire_);
        fire_ = nullptr;
        if (fire) fire();
    }
    void step(bool elapsed = true) {
        if (elapsed) remaining_ -= current_;
        if (remaining_ <= std::chrono::seconds::zero()) {
            // Fired from a fresh event, so the callback may drop this timer.
            QTimer::singleShot(0, [weak = weak_from_this()] {
                if (auto self = weak.lock()) self->fireNow();
            });
            return;
        }
        current_ = std::min<std::chrono::seconds>(remaining_, std::chrono::hours(24));
        timer_.start(std::chrono::duration_cast<std::chrono::milliseconds>(current_));
    }

    std::chrono::seconds remaining_;
    std::chrono::seconds current_{0};
    std::function<void()> fire_;
    QTimer timer_;
};

} // namespace

std::shared_ptr<PendingTimer> QtTimerService::after(std::chrono::seconds delay, std::function<void()> fire) {
    auto timer = std::make_shared<QtPendingTimer>(delay, std::move(fire));
    timer->begin();
    return timer;
}

} // namespace glimmerhold
