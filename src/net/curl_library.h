// libcurl, loaded on the first request: commands that make no request never pay for the
// network and TLS libraries at start-up.
#pragma once

#include <curl/curl.h>

#include <string>

namespace net::curl {

struct Library {
    decltype(&curl_easy_init) easy_init;
    decltype(&curl_easy_setopt) easy_setopt;
    decltype(&curl_easy_perform) easy_perform;
    decltype(&curl_easy_getinfo) easy_getinfo;
    decltype(&curl_easy_reset) easy_reset;
    decltype(&curl_easy_strerror) easy_strerror;
    decltype(&curl_slist_append) slist_append;
    decltype(&curl_slist_free_all) slist_free_all;
    decltype(&curl_easy_cleanup) easy_cleanup;
    decltype(&curl_free) free;
    decltype(&curl_url) url;
    decltype(&curl_url_set) url_set;
    decltype(&curl_url_get) url_get;
    decltype(&curl_url_cleanup) url_cleanup;
};

// The loaded library; ends the process with a clear line when libcurl cannot be loaded. Every
// client of the program (platform, engine, release store, build diagnostics) goes through it.
Library& Get();

// The request headers of one transfer, freed when it goes out of scope.
struct HeaderList {
    explicit HeaderList(Library& library) : lib(library) {}
    Library& lib;
    curl_slist* list = nullptr;
    void Add(const std::string& line) { list = lib.slist_append(list, line.c_str()); }
    HeaderList(const HeaderList&) = delete;
    HeaderList& operator=(const HeaderList&) = delete;
    ~HeaderList() { lib.slist_free_all(list); }
};

}  // namespace net::curl
