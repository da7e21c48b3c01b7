// The object-store client that reads the release record: one S3 GET, path-style, signed with
// Signature Version 4 by libcurl.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace release {

// Where the store is and how to sign for it. Holds the secret key: never print one.
struct StoreClient {
    std::string endpoint;  // scheme://host[:port], no trailing slash
    std::string region;
    std::string access_key;
    std::string secret_key;
};

// The client for the store of the settings; makes no request.
StoreClient minioStart();

// The whole content of `key` in `bucket`, or nothing when the store cannot be reached, refuses
// the request, does not finish within the time limit or sends more than a release record can be.
// Without both keys the request goes unsigned, as for a public bucket.
std::optional<std::string> GetObject(const StoreClient& client, std::string_view bucket,
                                     std::string_view key);

// `text` with every byte outside S3's unreserved set percent-encoded. Object keys keep their "/"
// (Slash::Keep): the store reads them as folders.
enum class Slash { Encode, Keep };
std::string EncodePath(std::string_view text, Slash slash);

}  // namespace release
