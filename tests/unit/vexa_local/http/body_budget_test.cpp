// The budget that request bodies being received and large replies being sent share.
#include "http/body_budget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <thread>
#include <vector>

namespace {

using local::http::BodyBudget;
using local::http::BudgetShare;

// A reservation is all or nothing. After 60 of 100, asking for 41 fails and must take nothing, or
// the following 40 would no longer fit exactly.
TEST(BodyBudget, ReservesUpToItsLimit) {
    BodyBudget budget(100);
    EXPECT_TRUE(budget.Reserve(60));
    EXPECT_FALSE(budget.Reserve(41));
    EXPECT_TRUE(budget.Reserve(40));
    EXPECT_FALSE(budget.Reserve(1));
    EXPECT_EQ(budget.Free(), 0u);
    budget.Release(60);
    EXPECT_EQ(budget.Free(), 60u);
    EXPECT_TRUE(budget.Reserve(60));
}

// Adding this size to the 10 already taken would wrap around to 4, which looks as if it fits. The
// check must refuse it and leave 90 free.
TEST(BodyBudget, AHugeRequestDoesNotWrapAround) {
    BodyBudget budget(100);
    EXPECT_TRUE(budget.Reserve(10));
    EXPECT_FALSE(budget.Reserve(std::numeric_limits<std::size_t>::max() - 5));
    EXPECT_EQ(budget.Free(), 90u);
}

// The threads ask for 56000 bytes in all and release none, so exactly 142 requests of 7 can
// succeed, taking 994; the last 6 bytes are too few for another.
TEST(BodyBudget, ManyThreadsNeverTakeMoreThanThereIs) {
    BodyBudget budget(1000);
    std::vector<std::thread> threads;
    std::atomic<int> granted{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                if (budget.Reserve(7)) ++granted;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(granted, 1000 / 7);
}

// The refused 21 does not change the share: 80 held less 20 given back leaves 60, which the
// destructor returns at the end of the inner scope.
TEST(BudgetShare, GivesBackWhatItHoldsWhenItGoes) {
    BodyBudget budget(100);
    {
        BudgetShare share(budget);
        EXPECT_TRUE(share.Take(30));
        EXPECT_TRUE(share.Take(50));
        EXPECT_FALSE(share.Take(21));
        EXPECT_EQ(share.Bytes(), 80u);
        share.GiveBack(20);
        EXPECT_EQ(share.Bytes(), 60u);
        EXPECT_EQ(budget.Free(), 40u);
    }
    EXPECT_EQ(budget.Free(), 100u);
}

// The share is still alive here, so the bytes must come back from the call and not from its
// destructor.
TEST(BudgetShare, GiveBackAllLeavesItEmpty) {
    BodyBudget budget(100);
    BudgetShare share(budget);
    ASSERT_TRUE(share.Take(70));
    share.GiveBackAll();
    EXPECT_EQ(share.Bytes(), 0u);
    EXPECT_EQ(budget.Free(), 100u);
}

}  // namespace
