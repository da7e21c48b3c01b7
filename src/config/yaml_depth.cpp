#include "config/yaml_depth.h"

#include <vector>

#include "config/yaml_fields.h"

namespace config::yaml {
namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

bool IsBreak(char c) {
    return c == '\n' || c == '\r';
}

bool IsAnchorCharacter(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' ||
           c == '-';
}

class Scanner {
  public:
    Scanner(std::string_view text, std::size_t limit) : text_(text), limit_(limit) {}

    std::size_t Run() {
        while (pos_ < text_.size() && deepest_ <= limit_) {
            if (flow_ > 0) {
                Flow();
            } else {
                Line();
            }
        }
        return deepest_;
    }

  private:
    bool End() const { return pos_ >= text_.size(); }
    char At(std::size_t at) const { return at < text_.size() ? text_[at] : '\n'; }
    bool BlankOrBreak(std::size_t at) const { return IsBlank(At(at)) || IsBreak(At(at)); }

    // Each column and each bracket may hold two collections: a mapping and a sequence in the
    // same column ("key:" over "- item"), a sequence and the one-pair mapping of "[a: b]".
    void Note() {
        const std::size_t depth = 2 * (columns_.size() + flow_);
        if (depth > deepest_) deepest_ = depth;
    }
    // A block collection whose entries start at `column`.
    void Open(std::size_t column) {
        if (columns_.empty() || column > columns_.back()) columns_.push_back(column);
        Note();
    }
    void SkipLine() {
        while (!End() && !IsBreak(text_[pos_])) ++pos_;
    }
    void SkipQuoted() {
        const char quote = text_[pos_++];
        while (!End()) {
            const char c = text_[pos_++];
            if (quote == '"' && c == '\\') {
                ++pos_;
            } else if (c == quote) {
                if (quote == '\'' && At(pos_) == '\'') {
                    ++pos_;
                } else {
                    return;
                }
            }
        }
    }

    // One line in block context, from its start.
    void Line() {
        const std::size_t line = pos_;
        while (!End() && text_[pos_] == ' ') ++pos_;
        const std::size_t indent = pos_ - line;
        if (End()) return;
        if (IsBreak(text_[pos_])) {
            ++pos_;
            return;
        }
        if (block_text_) {
            const bool marker =
                indent == 0 && (text_.substr(pos_, 3) == "---" || text_.substr(pos_, 3) == "...");
            if (!marker && (columns_.empty() || indent > columns_.back())) {
                SkipLine();
                return;
            }
            block_text_ = false;
        }
        while (!columns_.empty() && columns_.back() > indent) columns_.pop_back();
        Node(line);
        if (flow_ == 0) SkipLine();
    }

    // A node (or a key) starting at pos_ in block context, on a line starting at `line`.
    void Node(std::size_t line) {
        for (;;) {
            while (!End() && IsBlank(text_[pos_])) ++pos_;
            if (End() || IsBreak(text_[pos_])) return;
            const std::size_t column = pos_ - line;
            const char c = text_[pos_];
            if ((c == '-' || c == '?') && BlankOrBreak(pos_ + 1)) {
                Open(column);
                ++pos_;
                continue;
            }
            if (c == '-' && column == 0 && text_.substr(pos_, 3) == "---" &&
                BlankOrBreak(pos_ + 3)) {
                columns_.clear();
                pos_ += 3;
                continue;
            }
            if (c == '#') return;
            if (c == '&') {
                // An anchor's name ends at its first character outside [0-9A-Za-z_-], as in
                // libyaml: in "&a: b" the colon already makes a key.
                ++pos_;
                while (!End() && IsAnchorCharacter(text_[pos_])) ++pos_;
                continue;
            }
            if (c == '!') {
                while (!End() && !BlankOrBreak(pos_)) ++pos_;
                continue;
            }
            if (c == '|' || c == '>') {
                // Its lines are those indented more than the collection it is a value in.
                block_text_ = true;
                return;
            }
            if (c == '[' || c == '{') {
                ++flow_;
                ++pos_;
                Note();
                return;
            }
            if (c == '"' || c == '\'') {
                SkipQuoted();
            } else {
                // A plain text, perhaps a key: up to ": ", " #" or the line's end.
                while (!End() && !IsBreak(text_[pos_])) {
                    if (text_[pos_] == ':' && BlankOrBreak(pos_ + 1)) break;
                    if (text_[pos_] == '#' && pos_ > line && IsBlank(text_[pos_ - 1])) return;
                    ++pos_;
                }
            }
            while (!End() && IsBlank(text_[pos_])) ++pos_;
            if (End() || text_[pos_] != ':' || !BlankOrBreak(pos_ + 1)) return;
            Open(column);  // a key: its value is a node of its own
            ++pos_;
        }
    }

    // Flow context: brackets count, quoted texts and comments are skipped, lines do not matter.
    void Flow() {
        while (!End() && flow_ > 0 && deepest_ <= limit_) {
            const char c = text_[pos_];
            if (c == '[' || c == '{') {
                ++flow_;
                Note();
            } else if (c == ']' || c == '}') {
                --flow_;
            } else if (c == '"' || c == '\'') {
                const char before = pos_ > 0 ? text_[pos_ - 1] : ' ';
                if (IsBlank(before) || IsBreak(before) || before == '[' || before == '{' ||
                    before == ',' || before == ':') {
                    SkipQuoted();
                    continue;
                }
            } else if (c == '#' && pos_ > 0 &&
                       (IsBlank(text_[pos_ - 1]) || IsBreak(text_[pos_ - 1]))) {
                SkipLine();
                continue;
            }
            ++pos_;
        }
        // What follows a closed collection on its line (a key's ": value", a comment) is
        // ordinary block content of that line.
        if (flow_ == 0) SkipLine();
    }

    std::string_view text_;
    std::size_t limit_;
    std::size_t pos_ = 0;
    std::size_t flow_ = 0;
    std::size_t deepest_ = 0;
    std::vector<std::size_t> columns_;  // where the open block collections' entries start
    bool block_text_ = false;           // within a block text
};

}  // namespace

std::size_t NestingDepth(std::string_view text, std::size_t limit) {
    return Scanner(text, limit).Run();
}

void RefuseDeepNesting(std::string_view text) {
    if (NestingDepth(text) > kMaxDepth) throw Error("nested more deeply than any record");
}

}  // namespace config::yaml
