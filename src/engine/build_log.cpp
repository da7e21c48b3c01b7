/*
 * Add fills the head first, then a sliding tail that drops its oldest lines and counts them; Text
 * joins both around that count.
 */
#include "engine/build_log.h"

namespace engine {

BuildLog::BuildLog(std::size_t head_bytes, std::size_t tail_bytes)
    : head_limit_(head_bytes), tail_limit_(tail_bytes) {}

void BuildLog::Add(std::string_view line, std::uint64_t cut) {
    const std::uint64_t original = line.size() + cut;
    std::string kept(line.substr(0, kMaxLine));
    // With a 20000-byte line and 5 bytes already cut, 16384 are kept and 3621 reported.
    cut = original - kept.size();
    if (cut > 0) kept += " [... " + std::to_string(cut) + " bytes of this line left out ...]";
    kept += '\n';
    if (!head_closed_ && head_.size() + kept.size() <= head_limit_) {
        head_ += kept;
        return;
    }
    head_closed_ = true;  // the head stays the log's beginning, without gaps
    tail_ += kept;
    tail_lines_.push_back({static_cast<std::uint32_t>(kept.size()), original});
    // Whole lines go, even the newest if it alone exceeds the limit.
    while (tail_.size() - tail_start_ > tail_limit_) {
        const Kept dropped = tail_lines_.front();
        tail_lines_.pop_front();
        tail_start_ += dropped.size;
        ++omitted_lines_;
        omitted_bytes_ += dropped.original;
    }
    // Erasing only now avoids moving the tail for every dropped line.
    if (tail_start_ > tail_limit_) {
        tail_.erase(0, tail_start_);
        tail_start_ = 0;
    }
}

std::string BuildLog::Text() const {
    std::string text = head_;
    if (omitted_lines_ > 0) {
        text += "[... " + std::to_string(omitted_lines_) + " lines (" +
                std::to_string(omitted_bytes_) + " bytes) of build output left out ...]\n";
    }
    text.append(tail_, tail_start_);
    return text;
}

}  // namespace engine
