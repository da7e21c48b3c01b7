#include <fmt/format.h>

#include "console/exit.h"
#include "console/output.h"
#include "platform/client.h"
#include "platform/function_api.h"

namespace platform {

void ListFunctions() {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/list?limit=20")}, ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    const nlohmann::json list = DecodeObject(reply.body);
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
        console::Println(
            fmt::format("[•] {} | {}", TextField(function, "id"), TextField(function, "name")));
    }
}

}  // namespace platform
