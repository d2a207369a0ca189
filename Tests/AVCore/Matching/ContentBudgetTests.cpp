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

TEST(ContentBudgetTest, AShareThatHoldsSomethingGrowsWithoutWaiting) {
    // A share taken ahead may sit in a queue behind the holder that grows: that holder must not wait for
    // it. (Were it to wait, this test would never end.)
    ContentBudget budget(100);
    auto queued = budget.take(60);
    auto growing = budget.take(40);
    budget.grow(growing, 90);
    EXPECT_EQ(growing.bytes(), 90u);
    EXPECT_EQ(budget.inUse(), 150u);
    // One that holds enough keeps what it holds.
    budget.grow(growing, 10);
    EXPECT_EQ(growing.bytes(), 90u);
    growing = ContentBudget::Share();
    // So does one taken of nothing, for a file that grew since it was judged small.
    auto none = budget.takeNone();
    budget.grow(none, 70);
    EXPECT_EQ(budget.inUse(), 130u);
    none = ContentBudget::Share();
    queued = ContentBudget::Share();
    EXPECT_EQ(budget.inUse(), 0u);

    // An empty one grows as a share is taken: it waits while the budget is full.
    auto held = budget.take(100);
    ContentBudget::Share empty;
    std::atomic<std::size_t> inUseWhenGrown{0};
    std::jthread waiter([&] {
        budget.grow(empty, 30);
        inUseWhenGrown = budget.inUse();
    });
    held = ContentBudget::Share();
    waiter.join();
    EXPECT_EQ(inUseWhenGrown.load(), 30u);
    EXPECT_EQ(empty.bytes(), 30u);
}

} // namespace
} // namespace avcore
