#include "validate/body.h"

#include <fcntl.h>
#include <unistd.h>

#include "cli/flag_names.h"
#include "console/exit.h"
#include "console/output.h"
#include "validate/body_json.h"
#include "validate/error.h"
#include "validate/flag_or_prompt.h"

namespace validate {
namespace {

constexpr std::string_view kTooLong =
    "📏 The body is longer than 65,536 bytes, send it from a file with --body @FILE";

// "@FILE": the body is read from the file as it is encoded, so a body of any size can be sent
// without passing through the command line or memory twice.
std::string BodyFromFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) console::PrintExitError("📂 Unable to read the body file " + path);
    FileBody body = ReencodeBodyFile(fd);
    close(fd);
    switch (body.status) {
        case BodyStatus::Encoded:
            return std::move(body.json);
        case BodyStatus::Empty:
            return "";
        case BodyStatus::Unreadable:
            console::PrintExitError("📂 Unable to read the body file " + path);
        case BodyStatus::Invalid:
            break;
    }
    validateError("INVALID_BODY", "body entered is invalid!");
}

}  // namespace

std::string IsBodyValid(const cli::Context& flags) {
    constexpr std::string_view kLabel = "📚 Body";
    std::string body;
    if (flags.IsSet(cli::flag::kBody) || flags.Boolean(cli::flag::kNoBody)) {
        body = flags.String(cli::flag::kBody);
        Echo(kLabel, body);
    } else {
        body = console::ScanInput(std::string(kLabel) + " → ", cli::flag::kBody, kTooLong);
    }
    if (body.empty()) return "";
    // A JSON object never starts with "@".
    if (body.front() == '@') return BodyFromFile(body.substr(1));
    std::optional<std::string> encoded = ReencodeBody(body);
    if (!encoded) validateError("INVALID_BODY", "body entered is invalid!");
    return std::move(*encoded);
}

}  // namespace validate
