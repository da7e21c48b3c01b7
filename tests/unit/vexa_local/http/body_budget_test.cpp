// The budget that request bodies being received share.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "http/request_reader.h"

namespace {

TEST(BodyBudget, ReservesUpToItsLimit) {
    local::http::BodyBudget budget(100);
    EXPECT_TRUE(budget.Reserve(60));
    EXPECT_FALSE(budget.Reserve(41));
    EXPECT_TRUE(budget.Reserve(40));
    EXPECT_FALSE(budget.Reserve(1));
    budget.Release(60);
    EXPECT_TRUE(budget.Reserve(60));
}

TEST(BodyBudget, ManyThreadsNeverTakeMoreThanThereIs) {
    local::http::BodyBudget budget(1000);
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

}  // namespace
