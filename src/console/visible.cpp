#include "console/visible.h"

#include <fmt/format.h>

#include <cstdio>

#include "console/output.h"
#include "util/utf8.h"

namespace console {
namespace {

// The bidirectional embeddings, overrides and isolates (U+202A to U+202E, U+2066 to U+2069) make
// the text after them read in another direction, and the line and paragraph separators (U+2028,
// U+2029) break a line where none seems to be: `sequence` is one three-byte UTF-8 character.
bool IsReordering(std::string_view sequence) {
    const auto second = static_cast<unsigned char>(sequence[1]);
    const auto third = static_cast<unsigned char>(sequence[2]);
    return (second == 0x80 && third >= 0xA8 && third <= 0xAE) ||
           (second == 0x81 && third >= 0xA6 && third <= 0xA9);
}

// Calls `emit` with the escaped form of `text`, a piece at a time.
template <typename Emit>
void Escape(std::string_view text, LineEnds line_ends, Emit&& emit) {
    size_t plain_from = 0;  // start of the run of bytes kept as they are
    auto flush = [&](size_t end) {
        if (end > plain_from) emit(text.substr(plain_from, end - plain_from));
    };
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if ((byte >= 0x20 && byte < 0x7f) ||
            (line_ends == LineEnds::Keep && (byte == '\n' || byte == '\t'))) {
            ++i;
            continue;
        }
        const size_t length = byte < 0x80 ? 0 : util::Utf8SequenceLength(text, i);
        if (length == 0) {
            flush(i);
            emit(fmt::format("\\x{:02x}", byte));
            plain_from = ++i;
        } else if (length == 2 && byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0) {
            flush(i);
            emit(fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1])));
            plain_from = i += 2;
        } else if (length == 3 && byte == 0xE2 && IsReordering(text.substr(i, 3))) {
            flush(i);
            emit(fmt::format("\\u{:04x}", static_cast<uint32_t>(util::Utf8CodePoint(text, i, 3))));
            plain_from = i += 3;
        } else {
            i += length;
        }
    }
    flush(text.size());
}

}  // namespace

std::string Visible(std::string_view text, LineEnds line_ends) {
    std::string out;
    out.reserve(text.size());
    Escape(text, line_ends, [&](std::string_view piece) { out.append(piece); });
    return out;
}

void PrintVisible(std::string_view text, Painter paint) {
    // The painter's wrapping around a marker no colour sequence holds gives what goes before
    // and after the text.
    const std::string wrapped = paint != nullptr ? paint("\x01") : std::string("\x01");
    const size_t marker = wrapped.find('\x01');
    Print(std::string_view(wrapped).substr(0, marker));
    Escape(text, LineEnds::Escape, [](std::string_view piece) { Print(piece); });
    Print(std::string_view(wrapped).substr(marker + 1));
}

}  // namespace console
