// A build's log held in bounded memory: its first lines and its last lines, with one line in
// between saying how much was left out. A build may print without end; what explains a failure
// is nearly always where it starts or where it stops, and the log is sent to the analysis
// service, which takes requests of a few hundred kilobytes, not of hundreds of megabytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace engine {

class BuildLog {
  public:
    // Longer lines keep their beginning only; the rest is counted, never held.
    static constexpr std::size_t kMaxLine = 16 * 1024;

    // The defaults keep about 160 KiB at most: 32 KiB of head, 128 KiB of tail.
    explicit BuildLog(std::size_t head_bytes = 32 * 1024, std::size_t tail_bytes = 128 * 1024);

    // Adds one line, without its line end; `cut` bytes of it were dropped after `line`.
    void Add(std::string_view line, std::uint64_t cut = 0);

    // The kept lines, each followed by "\n", and where lines were left out the line
    // "[... N lines (M bytes) of build output left out ...]" between the first and the last.
    std::string Text() const;

  private:
    std::size_t head_limit_;
    std::size_t tail_limit_;
    std::string head_;
    bool head_closed_ = false;
    // The tail's lines lie in tail_ from tail_start_ on; a dropped line only moves the start,
    // and the text is compacted once the dropped part outgrows the kept one.
    std::string tail_;
    std::size_t tail_start_ = 0;
    struct Kept {
        std::uint32_t size;      // in tail_, line end included
        std::uint64_t original;  // of the line as the build printed it
    };
    std::deque<Kept> tail_lines_;
    std::uint64_t omitted_lines_ = 0;
    std::uint64_t omitted_bytes_ = 0;
};

}  // namespace engine
