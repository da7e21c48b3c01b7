#include "release/store.h"

#include <algorithm>

#include "net/ca_bundle.h"
#include "net/curl_library.h"
#include "settings/settings.h"
#include "util/percent.h"

namespace release {
namespace {

// A release record is a few dozen bytes; anything near this is not one.
constexpr size_t kMaxContent = 64 * 1024;
// The whole request, TLS set-up included, is one small read: a store that takes longer is
// treated as unreachable so that the command never hangs.
constexpr long kConnectTimeoutMs = 10'000;
constexpr long kTotalTimeoutMs = 15'000;
// The SHA-256 of an empty payload. S3 wants it in a signed header on every request; the
// libcurl of Debian 12 signs the header when given but never adds it itself.
constexpr const char* kEmptyPayloadHeader =
    "x-amz-content-sha256: e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

struct Sink {
    std::string content;
    bool overflow = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (sink->content.size() + bytes > kMaxContent) {
        sink->overflow = true;
        return 0;  // stops the transfer
    }
    sink->content.append(data, bytes);
    return bytes;
}

struct Handle {
    net::curl::Library& lib;
    CURL* curl = lib.easy_init();
    curl_slist* headers = nullptr;
    ~Handle() {
        if (curl != nullptr) lib.easy_cleanup(curl);
        lib.slist_free_all(headers);
    }
};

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

    Handle h{net::curl::Get()};
    if (h.curl == nullptr) return std::nullopt;
    net::curl::Library& lib = h.lib;
    const std::string url = client.endpoint + "/" + EncodePath(bucket, Slash::Encode) + "/" +
                            EncodePath(key, Slash::Keep);
    Sink sink;
    lib.easy_setopt(h.curl, CURLOPT_URL, url.c_str());
    lib.easy_setopt(h.curl, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h.curl, CURLOPT_HTTPGET, 1L);
    lib.easy_setopt(h.curl, CURLOPT_NOSIGNAL, 1L);
    lib.easy_setopt(h.curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    lib.easy_setopt(h.curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    lib.easy_setopt(h.curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(kMaxContent));
    lib.easy_setopt(h.curl, CURLOPT_WRITEFUNCTION, &Collect);
    lib.easy_setopt(h.curl, CURLOPT_WRITEDATA, &sink);

    std::string sigv4;
    if (signed_request) {
        sigv4 = "aws:amz:" + client.region + ":s3";
        h.headers = lib.slist_append(h.headers, kEmptyPayloadHeader);
        lib.easy_setopt(h.curl, CURLOPT_HTTPHEADER, h.headers);
        lib.easy_setopt(h.curl, CURLOPT_AWS_SIGV4, sigv4.c_str());
        // Separate options rather than "user:password", so a ":" in a key stays part of it.
        lib.easy_setopt(h.curl, CURLOPT_USERNAME, client.access_key.c_str());
        lib.easy_setopt(h.curl, CURLOPT_PASSWORD, client.secret_key.c_str());
    }

    const CURLcode result = net::curl::Perform(lib, h.curl);
    long status = 0;
    lib.easy_getinfo(h.curl, CURLINFO_RESPONSE_CODE, &status);
    if (result != CURLE_OK || sink.overflow || status != 200) return std::nullopt;
    return std::move(sink.content);
}

}  // namespace release
