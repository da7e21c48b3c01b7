#include "engine/build_progress.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

namespace engine {
namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::optional<std::string_view> FindStepCounter(std::string_view line) {
    // The leftmost match always begins a run of digits that ends at a "/", so trying each "/"
    // in turn finds it without a regular-expression engine on every line of a long build.
    size_t slash = line.find('/');
    while (slash != std::string_view::npos) {
        size_t start = slash;
        while (start > 0 && IsDigit(line[start - 1])) --start;
        size_t end = slash + 1;
        while (end < line.size() && IsDigit(line[end])) ++end;
        if (start < slash && end > slash + 1 && end < line.size() && line[end] == ']') {
            return line.substr(start, end + 1 - start);
        }
        slash = line.find('/', slash + 1);
    }
    return std::nullopt;
}

BuildProgress::BuildProgress(int64_t platforms, StepReport report)
    : platforms_(platforms), report_(std::move(report)) {}

void BuildProgress::Feed(std::string_view bytes) {
    while (!bytes.empty()) {
        const size_t end = bytes.find('\n');
        const std::string_view piece = bytes.substr(0, end);
        const size_t room = BuildLog::kMaxLine - std::min(partial_.size(), BuildLog::kMaxLine);
        partial_.append(piece.substr(0, room));
        partial_cut_ += piece.size() - std::min(piece.size(), room);
        if (end == std::string_view::npos) return;
        Line();
        bytes.remove_prefix(end + 1);
    }
}

void BuildProgress::Finish() {
    if (!partial_.empty() || partial_cut_ > 0) Line();
    if (!steps_) return;
    steps_->done = steps_->total;
    steps_->stage = BuildSteps::Stage::Ended;
    report_(*steps_);
}

void BuildProgress::Line() {
    // A counter lies at a line's start: the part of a very long line kept is enough to find it.
    log_.Add(partial_, partial_cut_);
    const std::optional<std::string_view> counter = FindStepCounter(partial_);
    Count(counter);
    partial_.clear();
    partial_cut_ = 0;
}

void BuildProgress::Count(std::optional<std::string_view> counter) {
    if (!report_ || !counter || *counter == "1/1]") return;
    if (!steps_) {
        const std::string_view digits = counter->substr(counter->find('/') + 1);
        int64_t total = 0;
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size() - 1, total);
        // A total too large to count is no step count at all.
        if (read.ec != std::errc() ||
            total > std::numeric_limits<int64_t>::max() / std::max<int64_t>(platforms_, 1)) {
            return;
        }
        steps_ = BuildSteps{.total = platforms_ * total};
    }
    // Held one short of the end until the build ends. A step that cannot be counted is reported
    // all the same: the count reached within the last redraw interval is shown, not left unseen
    // until the build ends.
    if (steps_->done < steps_->total - 1) ++steps_->done;
    report_(*steps_);
}

}  // namespace engine
