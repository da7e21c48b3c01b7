#include "net/ca_bundle.h"

#include <cstdlib>

namespace net::curl {
namespace {

const char* NonEmptyEnv(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0' ? value : nullptr;
}

}  // namespace

void UseCaLocations(Library& lib, CURL* handle) {
    if (const char* bundle = NonEmptyEnv("CURL_CA_BUNDLE")) {
        lib.easy_setopt(handle, CURLOPT_CAINFO, bundle);
    } else {
        if (const char* file = NonEmptyEnv("SSL_CERT_FILE")) {
            lib.easy_setopt(handle, CURLOPT_CAINFO, file);
        }
        if (const char* dir = NonEmptyEnv("SSL_CERT_DIR")) {
            lib.easy_setopt(handle, CURLOPT_CAPATH, dir);
        }
    }
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
    lib.easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
}

}  // namespace net::curl
