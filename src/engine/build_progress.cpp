#include "engine/build_progress.h"

#include <charconv>
#include <cstring>
#include <limits>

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

BuildProgress::BuildProgress(int64_t platforms, std::string description, std::FILE* out)
    : platforms_(platforms), description_(std::move(description)), out_(out) {}

void BuildProgress::Feed(std::string_view bytes) {
    // The log is the stream itself with a line end after every line, so bytes go straight in
    // and lines are examined where they lie.
    size_t scan = log_.size();
    log_.append(bytes);
    for (;;) {
        const void* found = std::memchr(log_.data() + scan, '\n', log_.size() - scan);
        if (found == nullptr) break;
        const size_t end = static_cast<size_t>(static_cast<const char*>(found) - log_.data());
        Line(std::string_view(log_).substr(line_start_, end - line_start_));
        line_start_ = end + 1;
        scan = line_start_;
    }
}

void BuildProgress::Finish() {
    if (line_start_ < log_.size()) {
        Line(std::string_view(log_).substr(line_start_));
        log_ += '\n';
        line_start_ = log_.size();
    }
    if (bar_) bar_->Finish();
}

void BuildProgress::Line(std::string_view line) {
    const std::optional<std::string_view> counter = FindStepCounter(line);
    if (!counter || *counter == "1/1]") return;
    if (!bar_) {
        const std::string_view digits = counter->substr(counter->find('/') + 1);
        int64_t total = 0;
        const auto read = std::from_chars(digits.data(), digits.data() + digits.size() - 1, total);
        // A total too large to count is no step count at all.
        if (read.ec != std::errc() ||
            total > std::numeric_limits<int64_t>::max() / std::max<int64_t>(platforms_, 1)) {
            return;
        }
        bar_ = std::make_unique<console::ProgressBar>(description_, platforms_ * total, out_);
    }
    if (bar_->Current() < bar_->Maximum() - 1) bar_->Add(1);
}

}  // namespace engine
