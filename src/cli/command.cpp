/*
 * Fills a command's flag and subcommand lists from their makers on first read, then returns the
 * stored lists.
 */
#include "cli/command.h"

namespace cli {

const std::vector<Flag>& Command::Flags() const {
    if (make_flags_ != nullptr && flags_.empty()) flags_ = make_flags_();
    return flags_;
}

const std::vector<Command>& Command::Subcommands() const {
    if (make_subcommands_ != nullptr && subcommands_.empty()) subcommands_ = make_subcommands_();
    return subcommands_;
}

}  // namespace cli
