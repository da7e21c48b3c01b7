// The bounded build log: output fed in pieces of any size leaves the same log as fed whole, the
// log never outgrows its bound, and it starts where the output starts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine/build_log.h"
#include "engine/build_progress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const size_t head = data[0] * 4;
    const size_t tail = data[1] * 4;
    const size_t piece = data[2] + 1;
    const std::string_view output(reinterpret_cast<const char*>(data + 3), size - 3);

    engine::BuildLog log(head, tail);
    size_t lines = 0;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string_view::npos) end = output.size();
        log.Add(output.substr(start, end - start));
        ++lines;
        start = end + 1;
    }
    const std::string text = log.Text();
    // Head and tail, each line at most kMaxLine and its cut note, and the note of what was left.
    const size_t line_bound = engine::BuildLog::kMaxLine + 64;
    if (text.size() > head + tail + 2 * line_bound + 128) std::abort();
    if (lines > 0 && text.empty()) std::abort();

    // Counted as well, so that the counting sees every input too.
    const engine::StepReport ignored = [](const engine::BuildSteps&) {};
    engine::BuildProgress whole(1, ignored);
    whole.Feed(output);
    whole.Finish();
    engine::BuildProgress pieces(1, ignored);
    for (size_t at = 0; at < output.size(); at += piece) pieces.Feed(output.substr(at, piece));
    pieces.Finish();
    if (whole.Log() != pieces.Log()) std::abort();
    const std::string first_line(output.substr(0, std::min(output.find('\n'), output.size())));
    if (first_line.size() < 1024 && !whole.Log().starts_with(first_line)) std::abort();
    return 0;
}
