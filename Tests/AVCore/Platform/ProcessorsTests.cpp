#include "AVCore/Platform/Processors.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <thread>

using namespace avcore;

// The count follows the affinity mask, not the machine: here one processor, on a thread of its own.
TEST(Processors, TheUsableCountFollowsTheAffinityMask) {
    int seen = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        cpu_set_t all;
        ASSERT_EQ(::sched_getaffinity(0, sizeof all, &all), 0);
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
            if (CPU_ISSET(cpu, &all)) {
                CPU_SET(cpu, &one);
                break;
            }
        ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
        seen = platform::usableProcessorCount();
    }).join();
    EXPECT_EQ(seen, 1);
    EXPECT_GE(platform::usableProcessorCount(), 1);
}
