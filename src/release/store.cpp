#include "release/store.h"

#include <algorithm>
#include <chrono>

#include "net/exchange.h"
#include "settings/settings.h"
#include "util/percent.h"

namespace release {
namespace {

// A release record is a few dozen bytes; anything near this is not one.
constexpr size_t kMaxContent = 64 * 1024;
// The whole request, TLS set-up included, is one small read: a store that takes longer is
// treated as unreachable so that the command never hangs.
constexpr std::chrono::milliseconds kConnectLimit{10'000};
constexpr std::chrono::milliseconds kTotalLimit{15'000};
// The SHA-256 of an empty payload. S3 wants it in a signed header on every request; the
// libcurl of Debian 12 signs the header when given but never adds it itself.
constexpr const char* kEmptyPayloadHeader =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The region is spliced into libcurl's "provider:provider:region:service" text.
bool IsRegionUsable(std::string_view region) {
    return !region.empty() && std::all_of(region.begin(), region.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string WithScheme(std::string endpoint) {
    if (endpoint.find("://") == std::string::npos) endpoint = "https://" + endpoint;
    while (!endpoint.empty() && endpoint.back() == '/') endpoint.pop_back();
    return endpoint;
}

}  // namespace

StoreClient minioStart() {
    using settings::Key;
    return StoreClient{WithScheme(settings::Get(Key::StoreEndpoint)),
                       settings::Get(Key::StoreRegion), settings::Get(Key::StoreAccessKey),
                       settings::Get(Key::StoreSecretKey)};
}

std::string EncodePath(std::string_view text, Slash slash) {
    if (slash == Slash::Encode) return util::PercentEncode(text, util::IsUnreserved);
    return util::PercentEncode(
        text, [](unsigned char byte) { return byte == '/' || util::IsUnreserved(byte); });
}

std::optional<std::string> GetObject(const StoreClient& client, std::string_view bucket,
                                     std::string_view key) {
    const bool signed_request = !client.access_key.empty() && !client.secret_key.empty();
    if (signed_request && !IsRegionUsable(client.region)) return std::nullopt;

    net::Request request;
    request.url = client.endpoint + "/" + EncodePath(bucket, Slash::Encode) + "/" +
                  EncodePath(key, Slash::Keep);
    request.max_body = kMaxContent;
    request.limits = {kConnectLimit, kTotalLimit};
    net::SigV4 sigv4;
    if (signed_request) {
        sigv4 = {"aws:amz:" + client.region + ":s3", client.access_key, client.secret_key};
        request.sigv4 = &sigv4;
        request.headers.emplace_back(kEmptyPayloadHeader);
    }
    net::Session session;
    net::Reply reply = net::Exchange(session, request);
    if (reply.state != net::BodyState::Whole || reply.status != 200) return std::nullopt;
    return std::move(reply.body);
}

}  // namespace release
