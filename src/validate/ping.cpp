#include "validate/ping.h"

#include "platform/client.h"
#include "settings/settings.h"
#include "validate/error.h"

namespace validate {

void PingCheck() {
    platform::Request request;
    request.method = "GET";
    // Whichever environment is selected, reachability is asked of the production service.
    request.url = settings::Get(settings::Key::ApiUrl) + "/v1/health";
    request.auth = platform::Auth::None;
    request.headers = platform::Headers::None;
    const auto reply = platform::Send(request);
    if (!reply || reply->status != 204) {
        validateError("NO_CONNECTION", "we couldn't access to internet!");
    }
}

}  // namespace validate
