// A store client aimed at a loopback peer, signing with the example keys of the tests.
#pragma once

#include <string>
#include <utility>

#include "platform/loopback_peer.h"
#include "release/store.h"

namespace release_test {

inline release::StoreClient Client(
    const platform_test::LoopbackPeer& peer, std::string access = "AKIAIOSFODNN7EXAMPLE",
    std::string secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY") {
    return release::StoreClient{peer.Url(), "eu-west-3", std::move(access), std::move(secret)};
}

}  // namespace release_test
