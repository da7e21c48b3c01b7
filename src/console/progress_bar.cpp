#include "console/progress_bar.h"

#include <algorithm>

#include "console/colour.h"
#include "console/output.h"

namespace console {
namespace {

constexpr int64_t kWidth = 15;
// Redrawing more often than this shows nothing a reader could see and costs the build's pace.
constexpr auto kRedrawEvery = std::chrono::milliseconds(50);

std::string InGreen(std::string_view cells) {
    if (cells.empty() || !ColourOn()) return std::string(cells);
    return "\x1b[32m" + std::string(cells) + "\x1b[0m";
}

}  // namespace

ProgressBar::ProgressBar(std::string description, int64_t maximum, std::FILE* out)
    : description_(std::move(description)),
      maximum_(maximum),
      // A bar on standard output would break the one document there.
      out_(out == stdout && CurrentOutput() == Output::Document ? nullptr : out) {
    Draw(true);
}

void ProgressBar::Add(int64_t steps) {
    if (finished_) return;
    current_ = std::min(current_ + steps, maximum_);
    Draw(false);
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

std::string ProgressBar::Render() const {
    const int64_t percent = maximum_ > 0 ? current_ * 100 / maximum_ : 0;
    const int64_t filled = maximum_ > 0 ? current_ * kWidth / maximum_ : 0;
    std::string cells;
    if (filled >= kWidth) {
        cells = InGreen(std::string(kWidth, '='));
    } else if (current_ > 0) {
        cells = InGreen(std::string(static_cast<size_t>(filled), '=') + ">") +
                std::string(static_cast<size_t>(kWidth - filled - 1), ' ');
    } else {
        cells = std::string(kWidth, ' ');
    }
    std::string percent_text = std::to_string(percent) + "%";
    percent_text.insert(0, 4 - std::min<size_t>(4, percent_text.size()), ' ');
    return description_ + " " + percent_text + " [" + cells + "] (" + std::to_string(current_) +
           "/" + std::to_string(maximum_) + ")";
}

void ProgressBar::Draw(bool force) {
    const auto now = std::chrono::steady_clock::now();
    if (out_ == nullptr || (!force && now - last_draw_ < kRedrawEvery)) return;
    last_draw_ = now;
    const std::string line = Render();
    std::fputc('\r', out_);
    std::fwrite(line.data(), 1, line.size(), out_);
    std::fflush(out_);
}

}  // namespace console
