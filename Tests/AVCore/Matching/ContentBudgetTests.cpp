#include "AVCore/Matching/ContentBudget.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace avcore {
namespace {

TEST(ContentBudgetTest, RefusesWhatDoesNotFitAndGrantsOneShareAlone) {
    ContentBudget budget(100);
    auto first = budget.tryTake(60);
    ASSERT_TRUE(first);
    EXPECT_FALSE(budget.tryTake(50));
    auto second = budget.tryTake(40);
    ASSERT_TRUE(second);
    EXPECT_EQ(budget.inUse(), 100u);
    first.reset();
    EXPECT_EQ(budget.inUse(), 40u);
    EXPECT_TRUE(budget.tryTake(50)); // given back at once
    EXPECT_EQ(budget.inUse(), 40u);
    second.reset();

    // More than the whole budget, while nothing else is out: granted, and nothing joins it.
    auto huge = budget.tryTake(500);
    ASSERT_TRUE(huge);
    EXPECT_FALSE(budget.tryTake(1));
    // A moved share is given back once, by its last holder.
    ContentBudget::Share moved = std::move(*huge);
    huge.reset();
    EXPECT_EQ(budget.inUse(), 500u);
    moved = ContentBudget::Share();
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(ContentBudgetTest, AShareThatDoesNotFitWaitsUntilOthersComeBack) {
    ContentBudget budget(100);
    auto held = budget.take(80);
    std::atomic<std::size_t> inUseWhenGranted{0};
    std::jthread waiter([&] {
        const auto share = budget.take(50);
        inUseWhenGranted = budget.inUse();
    });
    held = ContentBudget::Share();
    waiter.join();
    EXPECT_EQ(inUseWhenGranted.load(), 50u);
    EXPECT_EQ(budget.inUse(), 0u);
}

TEST(ContentBudgetTest, TwoSharesGrowingAtOnceNeverWaitForEachOther) {
    // Each holds half and wants nearly all: each gives back what it holds while it waits, so one gets
    // through, and the other follows once that one is done.
    ContentBudget budget(100);
    auto a = budget.take(50);
    auto b = budget.take(50);
    std::atomic<int> grown{0};
    {
        std::jthread first([&] {
            budget.grow(a, 90);
            ++grown;
            a = ContentBudget::Share();
        });
        std::jthread second([&] {
            budget.grow(b, 90);
            ++grown;
            b = ContentBudget::Share();
        });
    }
    EXPECT_EQ(grown.load(), 2);
    EXPECT_EQ(budget.inUse(), 0u);

    // A share that already holds enough keeps what it holds.
    auto c = budget.take(70);
    budget.grow(c, 40);
    EXPECT_EQ(c.bytes(), 70u);
    EXPECT_EQ(budget.inUse(), 70u);
}

} // namespace
} // namespace avcore
