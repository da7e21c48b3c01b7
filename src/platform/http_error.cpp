#include "platform/http_error.h"

#include <fmt/format.h>

#include <string>

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/reply_json.h"
#include "settings/settings.h"

namespace platform {
namespace {

// The code under "message" of the first JSON value, which must be an object of texts.
std::string ErrorCode(std::string_view body) {
    // The fallback applies when the body cannot be read as such an object. An object without
    // "message" gives an empty code instead, which also matches no known code in HTTPError.
    return ErrorMessage(body).value_or("UNKNOWN_ERROR");
}

std::string UseHint(std::string_view command) {
    return console::Bold(fmt::format("👉 Use '{}'", console::Yellow(command)));
}

}  // namespace

void HTTPError(std::string_view body) {
    const std::string code = ErrorCode(body);
    console::Print("\n😐 Ohh! → ");
    console::PrintVisible(code, &console::Red);
    console::Println("");
    if (code == "NOT_FOUND") {
        console::Println("👉 No info was found, verify ID!");
    } else if (code == "NO_RUNNER") {
        console::Println(UseHint("vxcli function deploy"));
    } else if (code == "NEEDS_UPGRADE") {
        console::Println(UseHint("vxcli update"));
    } else if (code == "ALREADY_EXISTS") {
        console::Println("👉 Name is already used, please use another!");
    } else if (code == "BAD_CREDENTIALS") {
        console::Println("👉 Invalid apiKey, get a valid one!");
        console::Println("🔗 " + settings::Get(settings::Key::ConsoleUrl) + "/account#apikey");
    } else if (code == "IMAGE_NOT_FOUND") {
        console::Println("👉 We can't find image in our registry, please try again!");
    } else {
        // Reached by "UNKNOWN_ERROR", an empty code and any code not named above.
        console::Println("👉 Please report this via mail → " +
                         settings::Get(settings::Key::SupportEmail));
    }
    // Callers rely on this never returning: after ExpectStatus they decode the body as a
    // successful reply.
    console::Exit(1);
}

void ConnectError(ConnectFailure failure) {
    console::Println(failure == ConnectFailure::Fail ? "🤖 Unable to connect with server [FAIL]"
                                                     : "🤖 Unable to connect with server!");
    console::PrintExitError("😕 Try again in a few minutes...");
}

void UnreadableReply() {
    console::Println("🤖 Unable to read the server's reply!");
    console::PrintExitError("😕 Try again in a few minutes...");
}

}  // namespace platform
