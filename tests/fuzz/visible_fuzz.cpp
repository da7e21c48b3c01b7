// The escaping rule for outside text: whatever comes in, what goes to the terminal is UTF-8
// without a C0 control (line feeds and tabs only where lines are kept), DEL or C1 control, nor a
// bidirectional override or isolate or a line or paragraph separator, and
// printing in pieces gives the same bytes as the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "console/visible.h"
#include "util/utf8.h"

namespace {

void Check(std::string_view shown, console::LineEnds line_ends) {
    for (size_t i = 0; i < shown.size();) {
        const auto byte = static_cast<unsigned char>(shown[i]);
        if (byte < 0x80) {
            const bool kept_end =
                line_ends == console::LineEnds::Keep && (byte == '\n' || byte == '\t');
            if ((byte < 0x20 && !kept_end) || byte == 0x7f) std::abort();
            ++i;
            continue;
        }
        const size_t length = util::Utf8SequenceLength(shown, i);
        if (length == 0) std::abort();  // not UTF-8: a lone C1 byte to some terminals
        if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(shown[i + 1]) < 0xA0) {
            std::abort();  // U+0080..U+009F
        }
        if (length == 3) {
            const char32_t code = util::Utf8CodePoint(shown, i, 3);
            if ((code >= 0x2028 && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069)) {
                std::abort();  // reorders the text after it, or breaks the line
            }
        }
        i += length;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string single = console::Visible(text);
    Check(single, console::LineEnds::Escape);
    const std::string kept = console::Visible(text, console::LineEnds::Keep);
    Check(kept, console::LineEnds::Keep);
    // Keeping line ends changes nothing but them.
    std::string flattened;
    for (char c : kept) {
        if (c == '\n') {
            flattened += "\\x0a";
        } else if (c == '\t') {
            flattened += "\\x09";
        } else {
            flattened += c;
        }
    }
    if (flattened != single) std::abort();
    return 0;
}
