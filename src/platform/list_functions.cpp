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
    const ListReply list = [] {
        const Reply reply =
            Call({"GET", ApiUrl("/v1/function/list?limit=20")}, ConnectFailure::Bang);
        ExpectStatus(reply, 200);
        return DecodeList(reply.body, shapes::kFunctionList);
    }();
    const int64_t total = list.Total();
    if (total == 0) {
        console::Println("\n😕 No functions were found, please create one...");
        console::PrintExitError("👉 Use 'vxcli function init'");
    }
    // The header shows the account's total, which may exceed the one page asked for.
    console::Println(fmt::format("\n📚 List of functions → [{}]", total));
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] ");
        console::PrintVisible(list.Text(row, "id"));
        console::Print(" | ");
        console::PrintVisible(list.Text(row, "name"));
        console::Println("");
    }
}

}  // namespace platform
