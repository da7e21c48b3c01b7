#include <vector>

#include "config/function_config.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/json_body.h"

namespace platform {
namespace {

// Every piece is kept, empty ones too: the platform decides what it can run.
std::vector<std::string> SplitArchitectures(const std::string& text) {
    std::vector<std::string> pieces;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        pieces.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return pieces;
        start = comma + 1;
    }
}

}  // namespace

void RegisterImage(const std::string& tag, const std::string& architectures) {
    const std::string body = JsonBody({{"tag", tag}, {"arch", SplitArchitectures(architectures)}});
    const Reply reply =
        Call({"POST", ApiUrl("/v1/function/" + Segment(config::Function().ID) + "/runner"), body},
             ConnectFailure::Bang);
    ExpectStatus(reply, 201);
}

}  // namespace platform
