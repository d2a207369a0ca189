/*
 * Tests a group that runs tasks on a limited number of workers and hands back results as they
 * finish. Gates and promises fix the order of events, so the tests do not depend on sleeps.
 * Outstanding counts tasks whose result has not been handed out or dropped, and a task's exception
 * surfaces when its result is collected.
 */
#include "AVCore/Util/TaskGroup.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <stdexcept>
#include <vector>

using namespace avcore;

namespace {

// A gate the tasks wait at until the test opens it.
struct Gate {
    // A promise can be set only once, so a gate must not be opened twice.
    std::promise<void> opened;
    // Initialised from opened, which must therefore stay declared first. Being shared, it lets
    // several tasks wait at one gate.
    std::shared_future<void> waiter = opened.get_future().share();
    void wait() const { waiter.wait(); }
    void open() { opened.set_value(); }
};

TEST(TaskGroup, RunsAtMostWidthTasksAtOnceAndCollectsInCompletionOrder) {
    TaskGroup<int> group(2);
    std::atomic<int> running = 0;
    std::atomic<int> most = 0;
    Gate first, rest;
    std::promise<void> twoRunning;
    std::atomic<bool> announced = false;
    for (int i = 0; i < 6; ++i) {
        group.add([&, i] {
            const int now = ++running;
            int seen = most.load();
            // Raises the recorded maximum. A failed exchange reloads seen, so the loop ends once
            // the maximum is at least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            // The count can reach two again whenever a task is replaced, and setting the promise
            // twice would throw.
            if (now == 2 && !announced.exchange(true)) twoRunning.set_value();
            (i == 1 ? first : rest).wait();
            --running;
            return i;
        });
    }
    ASSERT_EQ(twoRunning.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(group.collect(0), std::vector<int>{}); // nothing has finished, and nothing waits
    // Frees only task 1; task 0 stays at the other gate, so 1 must be the first result.
    first.open();
    EXPECT_EQ(group.next(), 1); // the second task finished first
    rest.open();
    std::set<int> others;
    while (group.outstanding() > 0)
        for (int value : group.collect(1))
            others.insert(value);
    EXPECT_EQ(others, (std::set<int>{0, 2, 3, 4, 5}));
    // Exactly 2 shows both that the limit held and that tasks really overlapped.
    EXPECT_EQ(most.load(), 2);
    EXPECT_THROW(group.next(), std::logic_error);
}

TEST(TaskGroup, ATaskFailureReachesTheCollectorAndUnstartedTasksCanBeDropped) {
    TaskGroup<int> group(1);
    Gate gate;
    std::promise<void> started;
    group.add([&]() -> int {
        started.set_value();
        gate.wait();
        throw std::runtime_error("task failed");
    });
    for (int i = 0; i < 3; ++i)
        group.add([] { return 7; });
    EXPECT_EQ(group.outstanding(), 4u);
    // Without this wait the first task might still be pending, and dropPending could then count 4.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // The single worker holds the first task, so the other three have not started.
    EXPECT_EQ(group.dropPending(), 3u);
    gate.open();
    EXPECT_THROW(group.next(), std::runtime_error);
    // The failed task counts as collected once its exception has been thrown.
    EXPECT_EQ(group.outstanding(), 0u);
}

} // namespace
