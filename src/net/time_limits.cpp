#include "net/time_limits.h"

#include <charconv>
#include <chrono>
#include <string>

#include "console/output.h"
#include "net/ca_bundle.h"
#include "settings/settings.h"

namespace net::curl {
namespace {

using Clock = std::chrono::steady_clock;

// A setting in whole seconds; a value that is not a positive number keeps the default.
long Seconds(settings::Key key, long fallback) {
    const std::string text = settings::Get(key);
    long value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

struct Watch {
    Library& lib;
    CURL* handle;
    Silence silence;
    std::chrono::seconds limit;
    std::chrono::seconds connect_limit;
    Clock::time_point start = Clock::now();
    bool connected = false;
    curl_off_t seen = -1;  // every byte moved so far, head included
    Clock::time_point last;
    bool expired = false;
};

// libcurl calls this about once a second even while nothing moves.
int Progress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
    auto* watch = static_cast<Watch*>(user);
    const Clock::time_point now = Clock::now();
    if (!watch->connected) {
        // Silence counts from the connection on. Making it has a limit of its own, which
        // libcurl holds: once that has passed, the connection is made or the transfer over.
        curl_off_t ready = 0;
        watch->lib.easy_getinfo(watch->handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
        if (ready == 0 && now - watch->start < watch->connect_limit) return 0;
        watch->connected = true;
        watch->last = now;
    }
    long head = 0;
    watch->lib.easy_getinfo(watch->handle, CURLINFO_HEADER_SIZE, &head);
    if (watch->silence == Silence::AllowedAfterHead && head > 0) return 0;
    const curl_off_t moved = received + sent + head;
    if (moved != watch->seen) {
        watch->seen = moved;
        watch->last = now;
        return 0;
    }
    if (now - watch->last < watch->limit) return 0;
    watch->expired = true;
    return 1;  // ends the transfer with CURLE_ABORTED_BY_CALLBACK
}

}  // namespace

CURLcode PerformWithin(Library& lib, CURL* handle, Silence silence, const char* own_authority) {
    const long connect = Seconds(settings::Key::ConnectLimit, 30);
    Watch watch{lib, handle, silence, std::chrono::seconds(Seconds(settings::Key::IdleLimit, 300)),
                std::chrono::seconds(connect)};
    lib.easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, connect);
    lib.easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    lib.easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, &Progress);
    lib.easy_setopt(handle, CURLOPT_XFERINFODATA, &watch);
    const CURLcode result = Perform(lib, handle, own_authority);
    // The handle outlives the watch: a later transfer on it must not call back into it.
    lib.easy_setopt(handle, CURLOPT_NOPROGRESS, 1L);
    lib.easy_setopt(handle, CURLOPT_XFERINFODATA, static_cast<void*>(nullptr));
    if (watch.expired) {
        console::Println("⌛ Nothing received for " + std::to_string(watch.limit.count()) +
                         " s, giving up");
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        // No overall limit is set, so only the connection can have run out of time.
        console::Println("⌛ No connection made within " + std::to_string(connect) +
                         " s, giving up");
    }
    return result;
}

}  // namespace net::curl
