// Bodies are read before the store's lock is taken, so one large body cannot hold up the API.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <string>

#include "api/router.h"

namespace {

using namespace local;

http::Request Post(std::string path, std::string body) {
    http::Request request;
    request.method = "POST";
    request.path = path;
    request.target = std::move(path);
    request.version = "HTTP/1.1";
    request.body = std::move(body);
    return request;
}

// While the lock is held elsewhere, a body that is no JSON is refused all the same: reading it
// needs no lock. Waiting on the lock instead, the answer would never come in time.
TEST(Router, RefusesABadBodyWithoutTheStoresLock) {
    store::Store store;
    api::Settings settings;
    // 8 MiB of nesting-free JSON with its end cut off: the parser reads all of it first.
    std::string body = "[" + std::string(8u << 20, '1');
    auto request = Post("/v1/auth/apiKey", body);
    std::unique_lock held(store.mutex);
    auto answer =
        std::async(std::launch::async, [&] { return api::Handle(store, settings, request); });
    const bool answered = answer.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    held.unlock();
    EXPECT_TRUE(answered);
    EXPECT_EQ(answer.get().status, 400);
}

}  // namespace
