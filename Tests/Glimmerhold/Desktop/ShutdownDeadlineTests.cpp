// The deadline of winding down: called off when the program ends in time, the process ended when not.
#include "Glimmerhold/Shell/ShutdownDeadline.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <gtest/gtest.h>

namespace glimmerhold::testing {
namespace {

TEST(ShutdownDeadline, EndsTheProcessOnlyWhenWindingDownOverruns) {
    std::atomic<int> ended = 0;
    {
        // Finished long before its deadline: nothing is ended.
        const ShutdownDeadline deadline(std::chrono::hours(1), [&] { ++ended; });
    }
    EXPECT_EQ(ended, 0);

    // Work that does not stop: the deadline passes while it still runs.
    std::promise<void> called;
    auto wasCalled = called.get_future();
    {
        const ShutdownDeadline deadline(std::chrono::milliseconds(1), [&] {
            ++ended;
            called.set_value();
        });
        ASSERT_EQ(wasCalled.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    }
    EXPECT_EQ(ended, 1);
}

} // namespace
} // namespace glimmerhold::testing
