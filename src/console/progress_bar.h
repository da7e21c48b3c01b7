// A one-line progress bar drawn in place on a terminal: description, percentage, the bar, and
// the count of steps done out of the maximum.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace console {

class ProgressBar {
  public:
    // Draws on `out` (standard output unless a test gives another stream).
    ProgressBar(std::string description, int64_t maximum, std::FILE* out = stdout);

    void Add(int64_t steps);
    // Jumps to the maximum and clears the bar's line.
    void Finish();

    int64_t Current() const { return current_; }
    int64_t Maximum() const { return maximum_; }

    // The bar's line as drawn, without the carriage return that redraws it in place:
    // "DESC  40% [=====>         ] (4/10)". Given the terminal's `columns`, the line is made to
    // fit them (so that it never wraps and the next draw overwrites it whole); 0 is no limit.
    std::string Render(int64_t columns = 0) const;

  private:
    // Whether a draw waits for the redraw interval to pass since the last one.
    enum class Redraw { Now, WhenDue };

    std::string Cells(int64_t width) const;
    void Draw(Redraw when);

    std::string description_;
    int64_t maximum_;
    int64_t current_ = 0;
    std::FILE* out_;
    std::chrono::steady_clock::time_point last_draw_{};
    bool finished_ = false;
};

}  // namespace console
