#include "platform/client.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "config/global_config.h"
#include "console/exit.h"
#include "console/output.h"
#include "net/curl_library.h"
#include "net/time_limits.h"
#include "platform/http_error.h"
#include "util/percent.h"

namespace platform {
namespace {

struct Sink {
    net::curl::Library& lib;
    CURL* handle;
    std::string body;
    bool overflow = false;
    bool started = false;
};

size_t Collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    const size_t bytes = size * count;
    if (!sink->started) {
        sink->started = true;
        // Room for the announced length at once, so a large body is never copied while it grows.
        curl_off_t announced = -1;
        sink->lib.easy_getinfo(sink->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
        if (announced > static_cast<curl_off_t>(kMaxReplyBody)) {
            sink->overflow = true;
            return 0;
        }
        if (announced > 0) sink->body.reserve(static_cast<size_t>(announced));
    }
    if (sink->body.size() + bytes > kMaxReplyBody) {
        sink->overflow = true;
        return 0;  // makes libcurl stop the transfer
    }
    sink->body.append(data, bytes);
    return bytes;
}

// Scheme, host and port of a URL, or empty when it does not parse.
std::string Origin(net::curl::Library& lib, const char* url) {
    CURLU* parsed = lib.url();
    if (parsed == nullptr) return "";
    std::string origin;
    if (lib.url_set(parsed, CURLUPART_URL, url, 0) == CURLUE_OK) {
        for (CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
            char* value = nullptr;
            if (lib.url_get(parsed, part, &value, CURLU_DEFAULT_PORT) != CURLUE_OK) {
                origin.clear();
                break;
            }
            for (const char* c = value; *c != '\0'; ++c) {
                origin += static_cast<char>(std::tolower(static_cast<unsigned char>(*c)));
            }
            origin += '|';
            lib.free(value);
        }
    }
    lib.url_cleanup(parsed);
    return origin;
}

// Checked before every request the transfer sends, redirects included.
struct SameOrigin {
    net::curl::Library& lib;
    CURL* handle;
    std::string origin;
    bool refused = false;
};

int CheckHop(void* user, char*, char*, int, int) {
    auto* check = static_cast<SameOrigin*>(user);
    char* url = nullptr;
    check->lib.easy_getinfo(check->handle, CURLINFO_EFFECTIVE_URL, &url);
    if (url == nullptr || check->origin.empty() || Origin(check->lib, url) != check->origin) {
        check->refused = true;
        return CURL_PREREQFUNC_ABORT;
    }
    return CURL_PREREQFUNC_OK;
}

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

}  // namespace

std::optional<Reply> Send(const Request& request) {
    net::curl::Library& lib = net::curl::Get();
    // One handle for the whole process keeps the connection to the platform open between the
    // requests of a command.
    static CURL* const shared = lib.easy_init();
    if (shared == nullptr) console::PrintExitError("🤖 Unable to set up the network library");
    CURL* h = shared;
    lib.easy_reset(h);  // keeps the connection cache of the shared client

    net::curl::HeaderList headers{lib};
    if (request.headers == Headers::Api) {
        const config::GlobalConfig& global = config::Global();
        if (request.auth == Auth::Token) {
            if (HasControl(global.AccessToken.Token)) {
                console::PrintExitError(
                    "🤖 The stored access token is damaged, use 'vxcli logout -q'");
            }
            headers.Add("Authorization: " + global.AccessToken.Token);
        }
        if (request.body) headers.Add("Content-Type: application/json");
        headers.Add("X-Powered-By: " + global.Version);
    }
    headers.Add("Expect:");  // no 100-continue round trip for larger bodies

    Sink sink{lib, h};
    lib.easy_setopt(h, CURLOPT_URL, request.url.c_str());
    lib.easy_setopt(h, CURLOPT_HTTPHEADER, headers.list);
    lib.easy_setopt(h, CURLOPT_WRITEFUNCTION, &Collect);
    lib.easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    lib.easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    lib.easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
    lib.easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    lib.easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    SameOrigin same_origin{lib, h, Origin(lib, request.url.c_str())};
    if (request.headers == Headers::Api) {
        lib.easy_setopt(h, CURLOPT_PREREQFUNCTION, &CheckHop);
        lib.easy_setopt(h, CURLOPT_PREREQDATA, &same_origin);
    }
    if (request.connection == Connection::Fresh) lib.easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
    if (request.body) {
        lib.easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE,
                        static_cast<curl_off_t>(request.body->size()));
        lib.easy_setopt(h, CURLOPT_POSTFIELDS, request.body->data());
    }
    if (request.method == "GET") {
        lib.easy_setopt(h, CURLOPT_HTTPGET, 1L);
    } else if (request.method != "POST" || !request.body) {
        lib.easy_setopt(h, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    const CURLcode result = net::curl::PerformWithin(lib, h, net::curl::Silence::Ends);
    long status = 0;
    lib.easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // A reply whose head arrived counts as a reply even if its body was cut: like any body that
    // cannot be read, it then decodes to zero values.
    if (status == 0 || same_origin.refused) return std::nullopt;
    BodyState state = BodyState::Whole;
    if (sink.overflow) {
        state = BodyState::TooLarge;
    } else if (result != CURLE_OK) {
        state = BodyState::Cut;
    }
    if (state != BodyState::Whole) std::string().swap(sink.body);
    return Reply{status, std::move(sink.body), state};
}

Reply Call(const Request& request, ConnectFailure failure) {
    auto reply = Send(request);
    if (!reply) {
        console::Println(failure == ConnectFailure::Fail
                             ? "🤖 Unable to connect with server [FAIL]"
                             : "🤖 Unable to connect with server!");
        console::PrintExitError("😕 Try again in a few minutes...");
    }
    return std::move(*reply);
}

void ExpectStatus(const Reply& reply, long expected) {
    if (reply.status != expected) HTTPError(reply.body);
}

std::string ApiUrl(std::string_view path) {
    return config::Global().Server + std::string(path);
}

std::string Segment(std::string_view value) {
    if (HasControl(value)) {
        console::PrintExitError(
            "🤖 The identifier holds characters that cannot be sent in a request");
    }
    // "." and ".." are path steps, not names, even when sent as they are.
    if (value == ".") return "%2E";
    if (value == "..") return "%2E%2E";
    return util::PercentEncode(value, util::IsUnreserved);
}

const nlohmann::json* Field(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    if (auto it = object.find(key); it != object.end()) return &*it;
    // Keys are matched without regard to case when no exact match exists.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const std::string& name = it.key();
        if (name.size() == key.size() &&
            std::equal(name.begin(), name.end(), key.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return &*it;
        }
    }
    return nullptr;
}

std::string TextField(const nlohmann::json& object, std::string_view key) {
    return std::string(TextView(object, key));
}

std::string_view TextView(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = Field(object, key);
    if (value == nullptr || !value->is_string()) return {};
    return value->get_ref<const std::string&>();
}

int64_t IntegerField(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = Field(object, key);
    if (value == nullptr) return 0;
    if (value->is_number_integer()) {
        if (value->is_number_unsigned() && value->get<uint64_t>() > INT64_MAX) return 0;
        return value->get<int64_t>();
    }
    return 0;
}

bool BooleanField(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* value = Field(object, key);
    return value && value->is_boolean() && value->get<bool>();
}

}  // namespace platform
