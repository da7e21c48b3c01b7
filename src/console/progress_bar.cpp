#include "console/progress_bar.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cwchar>

#include "console/colour.h"
#include "console/output.h"
#include "util/utf8.h"

namespace console {
namespace {

constexpr int64_t kWidth = 15;
// Fewer cells than this show no progress a reader could follow: the count says more.
constexpr int64_t kFewestCells = 5;
// Redrawing more often than this shows nothing a reader could see and costs the build's pace.
constexpr auto kRedrawEvery = std::chrono::milliseconds(50);

std::string InGreen(std::string_view cells) {
    if (cells.empty() || !ColourOn()) return std::string(cells);
    return "\x1b[32m" + std::string(cells) + "\x1b[0m";
}

// The columns a code point takes on a terminal, from the C library's Unicode tables (the program
// runs in the "C" locale, whose own tables know no character past ASCII).
int64_t Columns(char32_t code) {
    static const locale_t unicode = newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (unicode == nullptr) return code >= 0x1F000 ? 2 : 1;
    const locale_t previous = uselocale(unicode);
    const int columns = wcwidth(static_cast<wchar_t>(code));
    uselocale(previous);
    return std::max(columns, 0);
}

// `text` cut to at most `columns` columns, and the columns it takes.
std::pair<std::string, int64_t> CutToColumns(std::string_view text, int64_t columns) {
    int64_t used = 0;
    size_t end = 0;
    while (end < text.size()) {
        const size_t length = std::max<size_t>(util::Utf8SequenceLength(text, end), 1);
        const int64_t width = length == 1 ? 1 : Columns(util::Utf8CodePoint(text, end, length));
        if (used + width > columns) break;
        used += width;
        end += length;
    }
    return {std::string(text.substr(0, end)), used};
}

int64_t ColumnsOf(std::string_view text) {
    return CutToColumns(text, INT64_MAX).second;
}

// The width of the terminal `out` is, 0 when it is none or does not say.
int64_t TerminalColumns(std::FILE* out) {
    struct winsize size = {};
    if (out == nullptr || ioctl(fileno(out), TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

}  // namespace

ProgressBar::ProgressBar(std::string description, int64_t maximum, std::FILE* out)
    : description_(std::move(description)),
      maximum_(maximum),
      // A bar on standard output would break the one document there.
      out_(out == stdout && CurrentOutput() == Output::Document ? nullptr : out) {
    Draw(Redraw::Now);
}

void ProgressBar::Add(int64_t steps) {
    if (finished_) return;
    current_ = std::min(current_ + steps, maximum_);
    Draw(Redraw::WhenDue);
}

void ProgressBar::Finish() {
    if (finished_) return;
    current_ = maximum_;
    finished_ = true;
    if (out_ == nullptr) return;
    // Erase the whole line and return to its start: the next output begins on a clean line.
    std::fputs("\r\x1b[2K", out_);
    std::fflush(out_);
}

std::string ProgressBar::Cells(int64_t width) const {
    const int64_t filled = maximum_ > 0 ? current_ * width / maximum_ : 0;
    if (filled >= width) return InGreen(std::string(static_cast<size_t>(width), '='));
    if (current_ > 0) {
        return InGreen(std::string(static_cast<size_t>(filled), '=') + ">") +
               std::string(static_cast<size_t>(width - filled - 1), ' ');
    }
    return std::string(static_cast<size_t>(width), ' ');
}

std::string ProgressBar::Render(int64_t columns) const {
    const int64_t percent = maximum_ > 0 ? current_ * 100 / maximum_ : 0;
    std::string percent_text = std::to_string(percent) + "%";
    percent_text.insert(0, 4 - std::min<size_t>(4, percent_text.size()), ' ');
    const std::string count =
        " (" + std::to_string(current_) + "/" + std::to_string(maximum_) + ")";
    const auto line = [&](int64_t cells, bool counted) {
        return description_ + " " + percent_text + " [" + Cells(cells) + "]" +
               (counted ? count : std::string());
    };
    if (columns <= 0) return line(kWidth, true);
    // The last column is left free: some terminals wrap as soon as it is written.
    const int64_t room = columns - 1;
    const int64_t head = ColumnsOf(description_) + 1 + static_cast<int64_t>(percent_text.size());
    // Narrower first the bar, then without the count, then without the bar, then the
    // description cut: the percentage is the last thing to go.
    for (const bool counted : {true, false}) {
        const int64_t cells = room - head - 3 - (counted ? static_cast<int64_t>(count.size()) : 0);
        if (cells >= kFewestCells) return line(std::min(cells, kWidth), counted);
    }
    if (head <= room) return description_ + " " + percent_text;
    const int64_t kept = room - 1 - static_cast<int64_t>(percent_text.size());
    if (kept <= 0) return CutToColumns(percent_text, room).first;
    return CutToColumns(description_, kept).first + " " + percent_text;
}

void ProgressBar::Draw(Redraw when) {
    const auto now = std::chrono::steady_clock::now();
    if (out_ == nullptr || (when == Redraw::WhenDue && now - last_draw_ < kRedrawEvery)) return;
    last_draw_ = now;
    const std::string line = Render(TerminalColumns(out_));
    std::fputc('\r', out_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

}  // namespace console
