// The instructions sent with a failed build's log to the chat-completions service.
#pragma once

#include <string>
#include <string_view>

namespace diagnostics {

// The prompt with `log` in place of its one placeholder, inserted unchanged.
std::string FillPrompt(std::string_view log);

// The prompt template itself, "%s" marking where the log goes.
std::string_view PromptTemplate();

}  // namespace diagnostics
