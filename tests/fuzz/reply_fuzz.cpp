// Reply decoding of every reply record, the error reply, and the escaping of what is printed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/visible.h"
#include "platform/client.h"
#include "platform/reply_json.h"
#include "platform/reply_shapes.h"

// Decodes the same input against every known reply shape and traps when a promise of the decoder
// is broken: the result is an object, kept arrays stay within the item limit, and the result can
// be written out again. For shapes that hold a list, it decodes a second time into the flat form
// and compares total, row count and every member of each row with the object form. Last, the error
// message and the raw body go through the escaping, where only a crash would count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    for (const platform::Shape* shape : platform::shapes::kAll) {
        const nlohmann::json reply = platform::DecodeReply(body, *shape);
        if (!reply.is_object()) __builtin_trap();
        for (const auto& [key, value] : reply.items()) {
            (void)platform::TextField(reply, key);
            (void)platform::IntegerField(reply, key);
            (void)platform::BooleanField(reply, key);
            if (value.is_array() && value.size() > platform::kMaxListItems) __builtin_trap();
        }
        // Whatever was kept is valid UTF-8: it can be written out again.
        (void)reply.dump();
        // A list read flat reads exactly as the object does.
        bool list = false;
        // One member with a list shape is enough; shapes without one skip the flat comparison.
        for (const platform::Member& member : shape->members) {
            list = list || (member.shape != nullptr && member.shape->list);
        }
        if (!list) continue;
        const platform::ListReply flat = platform::DecodeList(body, *shape);
        if (flat.Total() != platform::IntegerField(reply, "totalCount")) __builtin_trap();
        const nlohmann::json* results = platform::Field(reply, "results");
        // Missing results, or results that are not an array, count as zero rows, and the flat form
        // must agree.
        const size_t rows = results != nullptr && results->is_array() ? results->size() : 0;
        if (flat.size() != rows) __builtin_trap();
        for (size_t row = 0; row < rows; ++row) {
            const nlohmann::json& item = (*results)[row];
            for (const platform::Member& member : flat.items->members) {
                if (flat.Text(row, member.key) != platform::TextView(item, member.key) ||
                    flat.Integer(row, member.key) != platform::IntegerField(item, member.key) ||
                    flat.Boolean(row, member.key) != platform::BooleanField(item, member.key)) {
                    __builtin_trap();
                }
            }
        }
    }
    if (const auto message = platform::ErrorMessage(body)) (void)console::Visible(*message);
    (void)console::Visible(body);
    return 0;
}
