// Which connection makes room for a newcomer when the table is full.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "http/connection_table.h"

namespace {

using local::http::connection_table::ChooseEvicted;
using local::http::connection_table::Place;

struct Case {
    const char* name;
    // One letter per connection, in the order admitted: its address; upper case when it is
    // being handled rather than waiting on its client.
    std::string table;
    // In lower case, as the table's letters are lowered before they are compared.
    char newcomer;
    // An index into the table from 0; nothing when no connection can make room.
    std::optional<std::size_t> evicted;
};

// Among the addresses holding more than the newcomer's, the one with the most gives up its oldest
// waiting connection; if none of them has one waiting, the newcomer's own oldest waiting one goes.
// In "abbcc" with newcomer "a", b and c hold 2 against 1, and the older b at index 1 is chosen.
std::vector<Case> Cases() {
    std::vector<Case> cases = {
        {"the greediest address gives up its oldest waiting one", "abbbcb", 'd', 1},
        {"one each from every address: a newcomer still gets in", "abcdef", 'g', 0},
        {"one each, the newcomer among them: its own makes room", "abcdef", 'c', 2},
        {"its own makes room only when no other holds more", "abbcc", 'a', 1},
        {"equal to the newcomer's share is not taken from", "aabbc", 'a', 0},
        {"handled connections keep their place", "AbBB", 'c', 1},
        {"the next greediest when the greediest is all handled", "AAAbbc", 'd', 3},
        {"nothing waiting, nothing to give", "ABCD", 'e', std::nullopt},
        {"only the newcomer's own are waiting, but handled ones elsewhere", "aBBB", 'a', 0},
        {"an address with fewer than the newcomer keeps its own", "aabbbc", 'b', 2},
        {"empty table", "", 'a', std::nullopt},
    };
    return cases;
}

class ConnectionTable : public testing::TestWithParam<Case> {};

TEST_P(ConnectionTable, ChoosesTheRightPlace) {
    const auto& c = GetParam();
    std::vector<std::string> addresses;
    // Lowering makes "b" and "B" the same address; the case is read again below for the waiting
    // state.
    for (char letter : c.table) addresses.emplace_back(1, static_cast<char>(std::tolower(letter)));
    std::vector<Place> places;
    for (std::size_t i = 0; i < c.table.size(); ++i) {
        // The cast keeps the argument in the range std::islower accepts.
        places.push_back({addresses[i], std::islower(static_cast<unsigned char>(c.table[i])) != 0});
    }
    std::string newcomer(1, c.newcomer);
    EXPECT_EQ(ChooseEvicted(places, newcomer), c.evicted);
}

INSTANTIATE_TEST_SUITE_P(Spreads, ConnectionTable, testing::ValuesIn(Cases()),
                         [](const auto& info) {
                             // GoogleTest allows letters, digits and underscores in these names,
                             // so "empty table" becomes "empty_table". Case names must still
                             // differ after this.
                             std::string name;
                             for (char ch : std::string(info.param.name)) {
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             }
                             return name;
                         });

// With one connection per address there is no greediest one. A newcomer from outside the table
// takes the oldest place, 0, and one already in it replaces its own, 200. The third part of the
// addresses starts at 1, so the first newcomer's is not among them.
TEST(ConnectionTable, EveryNewcomerFindsRoomAmongManyAddressesOfOneEach) {
    std::vector<std::string> addresses;
    for (int i = 0; i < 256; ++i)
        addresses.push_back("127.0." + std::to_string(i / 128 + 1) + "." +
                            std::to_string(i % 128 + 1));
    std::vector<Place> places;
    for (const auto& address : addresses) places.push_back({address, true});
    EXPECT_EQ(ChooseEvicted(places, "127.0.0.1"), 0u);
    EXPECT_EQ(ChooseEvicted(places, addresses[200]), 200u);
}

}  // namespace
