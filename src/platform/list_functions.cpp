#include <fmt/format.h>

#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/client.h"
#include "platform/function_api.h"
#include "platform/reply_shapes.h"

namespace platform {

void ListFunctions() {
    // The body goes as soon as it is decoded, and lines are written in pieces: a field may be
    // nearly as long as the whole reply.
    const nlohmann::json list = [] {
        const Reply reply =
            Call({"GET", ApiUrl("/v1/function/list?limit=20")}, ConnectFailure::Bang);
        ExpectStatus(reply, 200);
        return DecodeReply(reply.body, shapes::kFunctionList);
    }();
    const int64_t total = IntegerField(list, "totalCount");
    if (total == 0) {
        console::Println("\n😕 No functions were found, please create one...");
        console::PrintExitError("👉 Use 'vxcli function init'");
    }
    // The header shows the account's total, which may exceed the one page asked for.
    console::Println(fmt::format("\n📚 List of functions → [{}]", total));
    const nlohmann::json* results = Field(list, "results");
    if (results == nullptr || !results->is_array()) return;
    for (const nlohmann::json& function : *results) {
        console::Print("[•] ");
        console::PrintVisible(TextView(function, "id"));
        console::Print(" | ");
        console::PrintVisible(TextView(function, "name"));
        console::Println("");
    }
}

}  // namespace platform
