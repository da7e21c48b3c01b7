#include "commands/build_bar.h"

#include <utility>

namespace commands {

BuildBar::BuildBar(std::string description, std::FILE* out)
    : description_(std::move(description)), out_(out) {}

engine::StepReport BuildBar::Report() {
    if (out_ == nullptr) return {};
    return [this](const engine::BuildSteps& steps) { Take(steps); };
}

void BuildBar::Take(const engine::BuildSteps& steps) {
    if (!bar_) bar_ = std::make_unique<console::ProgressBar>(description_, steps.total, out_);
    if (steps.stage == engine::BuildSteps::Stage::Ended) {
        bar_->Finish();
        return;
    }
    // A report that moves nothing still draws: the bar redraws at most once per interval, and
    // the count reached within the last one is shown.
    bar_->Add(steps.done - bar_->Current());
}

}  // namespace commands
