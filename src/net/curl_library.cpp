#include "net/curl_library.h"

#include <dlfcn.h>
#include <openssl/crypto.h>

#include <string>

#include "console/exit.h"

namespace net::curl {
namespace {

template <typename T>
void Bind(void* library, const char* name, T& target) {
    target = reinterpret_cast<T>(dlsym(library, name));
    if (target == nullptr) {
        console::PrintExitError(std::string("🤖 The network library lacks ") + name);
    }
}

// OpenSSL frees its tables in an exit handler: half a million instructions at the end of every
// command that made a request, to give memory back to a process that is ending anyway. Asking
// for no exit handler must come before the first initialisation, which libcurl's global set-up
// makes; a libcurl built on another TLS library has no such function and is left as it is.
void SkipTlsCleanupAtExit(void* library) {
    auto init =
        reinterpret_cast<decltype(&OPENSSL_init_crypto)>(dlsym(library, "OPENSSL_init_crypto"));
    if (init != nullptr) init(OPENSSL_INIT_NO_ATEXIT, nullptr);
}

Library Load() {
    // Lazy binding resolves only the few hundred functions a request really calls, instead of
    // every symbol of libcurl and the TLS libraries it pulls in.
    void* library = dlopen("libcurl.so.4", RTLD_LAZY | RTLD_LOCAL);
    if (library == nullptr) {
        console::PrintExitError("🤖 Unable to load the network library (libcurl.so.4)");
    }
    Library lib{};
    Bind(library, "curl_easy_init", lib.easy_init);
    Bind(library, "curl_easy_setopt", lib.easy_setopt);
    Bind(library, "curl_easy_perform", lib.easy_perform);
    Bind(library, "curl_easy_getinfo", lib.easy_getinfo);
    Bind(library, "curl_easy_reset", lib.easy_reset);
    Bind(library, "curl_easy_strerror", lib.easy_strerror);
    Bind(library, "curl_slist_append", lib.slist_append);
    Bind(library, "curl_slist_free_all", lib.slist_free_all);
    Bind(library, "curl_easy_cleanup", lib.easy_cleanup);
    Bind(library, "curl_free", lib.free);
    Bind(library, "curl_url", lib.url);
    Bind(library, "curl_url_set", lib.url_set);
    Bind(library, "curl_url_get", lib.url_get);
    Bind(library, "curl_url_cleanup", lib.url_cleanup);
    SkipTlsCleanupAtExit(library);
    decltype(&curl_global_init) global_init;
    Bind(library, "curl_global_init", global_init);
    global_init(CURL_GLOBAL_DEFAULT);
    // The library stays loaded for the life of the process; the OS releases it at exit.
    return lib;
}

}  // namespace

Library& Get() {
    static Library library = Load();
    return library;
}

}  // namespace net::curl
