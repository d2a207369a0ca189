/*
 * Exercises a channel between a producer and a consumer, both directly and through a stream that
 * runs the producer on its own thread. Closing ends the stream after the last value, while
 * cancelling ends it at once.
 */
#include "AVCore/Util/Channel.hpp"

#include <atomic>
#include <gtest/gtest.h>

using namespace avcore;
using namespace std::chrono_literals;

TEST(Channel, DeliversInOrderThenEnds) {
    auto stream = Stream<int>::produce([](Channel<int>& out, std::stop_token) {
        for (int i = 0; i < 1000; ++i)
            out.send(i);
        out.close();
    });
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(stream.next(), i);
    EXPECT_EQ(stream.next(), std::nullopt);
}

TEST(Channel, CancelStopsTheProducerAndDeliversNothingMore) {
    // Declared before the stream, so it outlives the producer that writes to it by reference.
    std::atomic<bool> producerSawStop{false};
    auto stream = Stream<int>::produce([&](Channel<int>& out, std::stop_token stop) {
        int i = 0;
        while (!stop.stop_requested())
            out.send(i++);
        producerSawStop = true;
        out.close();
    });
    ASSERT_TRUE(stream.next(10s).has_value());
    stream.cancel();
    EXPECT_EQ(stream.next(), std::nullopt);
    EXPECT_TRUE(stream.isFinished());
    stream = Stream<int>(); // joins the producer
    EXPECT_TRUE(producerSawStop);
}

TEST(Channel, SendFailsAfterTheConsumerCancels) {
    Channel<int> channel;
    int handlerRuns = 0;
    channel.setOnCancel([&] { ++handlerRuns; });
    EXPECT_TRUE(channel.send(1));
    channel.cancel();
    channel.cancel();
    EXPECT_FALSE(channel.send(2));
    // The 1 sent earlier was never received, and cancelling discards it.
    EXPECT_EQ(channel.receive(), std::nullopt);
    EXPECT_EQ(handlerRuns, 1);
}
