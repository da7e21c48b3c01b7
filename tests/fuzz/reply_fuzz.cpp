// Reply decoding of every reply record, the error reply, and the escaping of what is printed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/visible.h"
#include "platform/client.h"
#include "platform/reply_json.h"
#include "platform/reply_shapes.h"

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
    }
    if (const auto message = platform::ErrorMessage(body)) (void)console::Visible(*message);
    (void)console::Visible(body);
    return 0;
}
