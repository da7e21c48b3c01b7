#pragma once
// Which connection gives up its place when every place is taken and another client arrives.
#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace local::http::connection_table {

struct Place {
    std::string_view address;  // of the client
    bool waiting = false;      // on its client (for a request, or the rest of one), not handled
};

// `places` in the order their connections were admitted. The newcomer from `address` gets the
// place of a waiting connection of the address holding the most of them, when that address
// holds more than the newcomer's does; failing that, of the newcomer's own address. Within an
// address the connection admitted first goes. So every client keeps a share whatever the spread
// of the others, and slow clients from a few addresses cannot starve the rest.
std::optional<std::size_t> ChooseEvicted(std::span<const Place> places, std::string_view address);

}  // namespace local::http::connection_table
