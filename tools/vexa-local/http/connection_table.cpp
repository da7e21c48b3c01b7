#include "http/connection_table.h"

#include <unordered_map>

namespace local::http::connection_table {

std::optional<std::size_t> ChooseEvicted(std::span<const Place> places, std::string_view address) {
    std::unordered_map<std::string_view, std::size_t> held;
    for (const auto& place : places) ++held[place.address];
    auto own = held.find(address);
    std::size_t newcomerHolds = own == held.end() ? 0 : own->second;

    std::optional<std::size_t> chosen;
    std::size_t chosenHolds = 0;
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& place = places[i];
        if (!place.waiting) continue;
        auto holds = held[place.address];
        bool isOwn = place.address == address;
        if (!isOwn && holds <= newcomerHolds) continue;
        // Another address qualifies only by holding more than the newcomer's, so it always
        // outranks the newcomer's own; the first found of an address is its oldest.
        if (!chosen || holds > chosenHolds) {
            chosen = i;
            chosenHolds = holds;
        }
    }
    return chosen;
}

}  // namespace local::http::connection_table
