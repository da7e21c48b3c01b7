#include "diagnostics/error_lines.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <unordered_set>

namespace diagnostics {
namespace {

std::vector<std::string_view> Lines(std::string_view log) {
    std::vector<std::string_view> lines;
    while (!log.empty()) {
        const size_t end = log.find('\n');
        std::string_view line = log.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t") != std::string_view::npos) lines.push_back(line);
        log.remove_prefix(end == std::string_view::npos ? log.size() : end + 1);
    }
    return lines;
}

// The step of a buildx line "#12 ..." ("12"), or nothing.
std::string_view StepOf(std::string_view line) {
    if (!line.starts_with('#')) return {};
    size_t end = 1;
    while (end < line.size() && std::isdigit(static_cast<unsigned char>(line[end])) != 0) ++end;
    if (end == 1 || end == line.size() || line[end] != ' ') return {};
    return line.substr(1, end - 1);
}

// What follows the step mark.
std::string_view AfterStep(std::string_view line, std::string_view step) {
    return line.substr(step.size() + 2);
}

bool SaysError(std::string_view line) {
    std::string lower(line.substr(0, kMaxErrorLine));
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view word : {"error", "fail", "fatal"}) {
        if (lower.find(word) != std::string::npos) return true;
    }
    return false;
}

std::string_view Cut(std::string_view line) {
    if (line.size() <= kMaxErrorLine) return line;
    size_t cut = kMaxErrorLine;
    // Not inside a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xc0) == 0x80) --cut;
    return line.substr(0, cut);
}

}  // namespace

ErrorLines FindErrorLines(std::string_view log, size_t max_lines) {
    const std::vector<std::string_view> lines = Lines(log);
    std::unordered_set<std::string_view> failed;
    for (std::string_view line : lines) {
        const std::string_view step = StepOf(line);
        if (!step.empty() && AfterStep(line, step).starts_with("ERROR")) failed.insert(step);
    }
    std::vector<std::string_view> chosen;
    for (std::string_view line : lines) {
        const std::string_view step = StepOf(line);
        if (failed.empty()
                ? SaysError(line)
                : (!step.empty() && failed.contains(step)) || line.starts_with("ERROR")) {
            chosen.push_back(line);
        }
    }
    if (chosen.empty()) chosen = lines;
    ErrorLines found;
    const size_t keep = std::min(chosen.size(), max_lines);
    found.left_out = chosen.size() - keep;
    for (size_t i = found.left_out; i < chosen.size(); ++i) found.lines.push_back(Cut(chosen[i]));
    return found;
}

}  // namespace diagnostics
