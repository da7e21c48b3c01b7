// Tokens by text and by expiry; the task book's count of bytes held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "store/state.h"

namespace {

using local::store::State;

TEST(TokenBook, FindsByTextAndListsExpiredOldestFirst) {
    State state;
    // Put in neither ascending nor descending order of expiry, so the lists below can only be
    // right if the book sorts them.
    local::store::PutToken(state, {"late", "u", 300});
    local::store::PutToken(state, {"early", "u", 100});
    local::store::PutToken(state, {"middle", "u", 200});
    EXPECT_EQ(local::store::FindToken(state, "middle")->expiresAtMs, 200);
    EXPECT_EQ(local::store::FindToken(state, "other"), nullptr);
    // The time bound is inclusive: the token that expires at 200 is listed at 200. The last
    // argument caps how many come back, and the oldest are kept.
    EXPECT_EQ(local::store::ExpiredTokens(state, 200, 10),
              (std::vector<std::string>{"early", "middle"}));
    EXPECT_EQ(local::store::ExpiredTokens(state, 1000, 1), std::vector<std::string>{"early"});
    // Put again with a new expiry: one token, found at its new place.
    local::store::PutToken(state, {"early", "u", 400});
    // "early" moved from 100 to 400, past the bound of 350. Were its old place still there, it
    // would be listed first.
    EXPECT_EQ(local::store::ExpiredTokens(state, 350, 10),
              (std::vector<std::string>{"middle", "late"}));
    local::store::RemoveToken(state, "middle");
    EXPECT_EQ(local::store::FindToken(state, "middle"), nullptr);
    // Both indexes must hold the same tokens, here "late" and "early". An entry left behind by the
    // second put or by the removal would make the sizes differ.
    EXPECT_EQ(state.tokens.byToken.size(), state.tokens.byExpiry.size());
}

// Builds a task of function "f". A non-empty result makes it a completed one, so the last argument
// chooses the state.
local::store::Task MakeTask(std::string id, std::string query, std::string body,
                            std::string result) {
    bool completed = !result.empty();
    return {.id = std::move(id),
            .functionId = std::string(1, 'f'),
            .query = std::move(query),
            .body = std::move(body),
            .completed = completed,
            .result = std::move(result)};
}

TEST(TaskBook, CountsTheBytesItHolds) {
    State state;
    local::store::PutTask(state, MakeTask("a", "", "12345", ""));
    local::store::PutTask(state, MakeTask("b", "q=1", "12345", ""));
    // Query and body count, the id does not: 5 for "a" and 3 + 5 for "b".
    EXPECT_EQ(state.tasks.bytes, 13u);
    local::store::PutTask(state, MakeTask("b", "q=1", "12345", "result"));
    // Putting "b" again replaces its share: 8 becomes 3 + 5 + 6 = 14, and with the 5 of "a" that
    // makes 19.
    EXPECT_EQ(state.tasks.bytes, 19u);
    EXPECT_EQ(local::store::UnfinishedCount(state, "f"), 1u);
    EXPECT_EQ(local::store::OldestUnfinished(state, "f")->id, "a");
    local::store::RemoveTask(state, "a");
    EXPECT_EQ(state.tasks.bytes, 14u);
    // Removing a function takes its tasks and their bytes along, even though no function record
    // was put in this state.
    local::store::RemoveFunction(state, "f");
    EXPECT_EQ(state.tasks.bytes, 0u);
    EXPECT_EQ(local::store::OldestUnfinished(state, "f"), nullptr);
}

TEST(TaskBook, CountsTheBytesOfEachAccount) {
    State state;
    // Query and result stay empty, so a task weighs exactly the length of its body.
    auto task = [](std::string id, std::string owner, std::string body) {
        auto made = MakeTask(std::move(id), "", std::move(body), "");
        made.owner = std::move(owner);
        return made;
    };
    local::store::PutTask(state, task("a", "ann", "1234"));
    local::store::PutTask(state, task("b", "bob", "12"));
    local::store::PutTask(state, task("c", "ann", "1"));
    EXPECT_EQ(local::store::TaskBytesOf(state, "ann"), 5u);
    EXPECT_EQ(local::store::TaskBytesOf(state, "bob"), 2u);
    local::store::PutTask(state, task("a", "ann", "123456"));
    // The new body of "a" replaces the old one: 6 + 1 = 7, not 4 + 6 + 1.
    EXPECT_EQ(local::store::TaskBytesOf(state, "ann"), 7u);
    local::store::RemoveTask(state, "b");
    EXPECT_EQ(local::store::TaskBytesOf(state, "bob"), 0u);
    local::store::RemoveFunction(state, "f");
    EXPECT_EQ(local::store::TaskBytesOf(state, "ann"), 0u);
    // An account whose count falls to zero loses its entry, so the map does not grow with accounts
    // that hold nothing.
    EXPECT_TRUE(state.tasks.bytesByOwner.empty());
}

}  // namespace
