// The progress bar of a build on a terminal, drawn from the steps the engine reports.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "console/progress_bar.h"
#include "engine/build_progress.h"

namespace commands {

class BuildBar {
  public:
    // Draws on `out` under `description`, and nothing at all when `out` is null.
    BuildBar(std::string description, std::FILE* out);

    // What the build reports its steps to: the first report makes the bar, each one moves it and
    // the last completes it. Empty when nothing is drawn, so that the build counts nothing. It
    // refers to this bar, which outlives the build.
    engine::StepReport Report();

    // The bar once a report made one.
    const console::ProgressBar* Bar() const { return bar_.get(); }

  private:
    void Take(const engine::BuildSteps& steps);

    std::string description_;
    std::FILE* out_;
    std::unique_ptr<console::ProgressBar> bar_;
};

}  // namespace commands
