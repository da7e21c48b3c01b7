#include "net/ca_bundle.h"

#include <cstdlib>

namespace net::curl {
namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

// libcurl's built-in bundle file or folder, or null when it was built without one.
const char* BuiltIn(Library& lib, CURL* handle, CURLINFO which) {
    char* path = nullptr;
    if (lib.easy_getinfo(handle, which, &path) != CURLE_OK) return nullptr;
    return path != nullptr && *path != '\0' ? path : nullptr;
}

void Verify(Library& lib, CURL* handle) {
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

bool SentAnything(Library& lib, CURL* handle) {
    long sent = 0;
    return lib.easy_getinfo(handle, CURLINFO_REQUEST_SIZE, &sent) != CURLE_OK || sent != 0;
}

}  // namespace

CURLcode Perform(Library& lib, CURL* handle, const char* own_authority) {
    if (own_authority != nullptr) {
        lib.easy_setopt(handle, CURLOPT_CAINFO, own_authority);
        lib.easy_setopt(handle, CURLOPT_CAPATH, static_cast<const char*>(nullptr));
        Verify(lib, handle);
        return lib.easy_perform(handle);
    }
    // Read the way curl's own tool reads them: a named bundle stands alone.
    const char* named_bundle = NonEmptyEnv("CURL_CA_BUNDLE");
    const char* file = named_bundle != nullptr ? named_bundle : NonEmptyEnv("SSL_CERT_FILE");
    const char* folder = named_bundle != nullptr ? nullptr : NonEmptyEnv("SSL_CERT_DIR");
    if (file != nullptr) lib.easy_setopt(handle, CURLOPT_CAINFO, file);
    if (folder != nullptr) lib.easy_setopt(handle, CURLOPT_CAPATH, folder);
    Verify(lib, handle);
    // A bundle the user named without a folder is what they want read.
    if (folder == nullptr && file == nullptr) folder = BuiltIn(lib, handle, CURLINFO_CAPATH);
    if (folder == nullptr) return lib.easy_perform(handle);

    lib.easy_setopt(handle, CURLOPT_CAINFO, static_cast<const char*>(nullptr));
    const CURLcode result = lib.easy_perform(handle);
    if (result != CURLE_PEER_FAILED_VERIFICATION || SentAnything(lib, handle)) return result;
    if (file == nullptr) file = BuiltIn(lib, handle, CURLINFO_CAINFO);
    if (file == nullptr) return result;
    lib.easy_setopt(handle, CURLOPT_CAINFO, file);
    return lib.easy_perform(handle);
}

}  // namespace net::curl
