/*
 * Holds the prompt as one compile-time string and splices a build log into it. FillPrompt cuts the
 * template at its first "%s" and joins the part before, the log and the part after, while
 * PromptTemplate hands out the uncut text. Nothing here changes at run time, so calls share no
 * mutable state.
 */
#include "diagnostics/prompt.h"

namespace diagnostics {
namespace {

// Indented with tabs exactly as the service has been given it all along: the answers people
// are used to come from this text, so it is kept byte for byte.
constexpr std::string_view kTemplate =
    "You are an assistant that analyzes build output logs from a Docker container. The logs "
    "contain possible errors and warnings from various programming languages. Your task is to "
    "identify and explain the errors in the build output.\n"
    "\n"
    "\t\t**Languages involved may include:**\n"
    "\t\t\t- Golang\n"
    "\t\t\t- Python\n"
    "\t\t\t- Node.js\n"
    "\t\t\t- C#\n"
    "\t\t\t- Ruby\n"
    "\t\t\t- Rust\n"
    "\t\t\t- Other languages may appear as well, so be flexible.\n"
    "\n"
    "\t\t\t**Instructions:**\n"
    "\t\t\t1. **Identify Errors**: Look for compiler errors, runtime errors, dependency issues, "
    "missing files, syntax errors, and any other failure indicators.\n"
    "\t\t\t2. **Categorize by Language**: Where possible, categorize each error by the language "
    "responsible.\n"
    "\t\t\t3. **Explain Errors**: Explain each error in human-readable terms.\n"
    "\t\t\t4. **Suggest Fixes**: Suggest fixes where applicable.\n"
    "\t\t\t5. **Ignore Non-Essential Output**: Ignore warnings and non-critical messages unless "
    "they are relevant to the failure.\n"
    "\n"
    "\t\t\t**Input Build Log:**\n"
    "\t\t\t%s\n"
    "\n"
    "\t\t\t**Expected Output Format:**\n"
    "\t\t\t- **Detected Errors**:\n"
    "\t\t\t\t- **Language**: (e.g., Golang)\n"
    "\t\t\t\t- **Error Snippet**: The exact error snippet from the log.\n"
    "\t\t\t\t- **Explanation**: A human-readable explanation of the error.\n"
    "\t\t\t\t- **Suggested Fix**: A suggested fix, if any.\n"
    "\t\t\t- **Summary of Issues**:\n"
    "\t\t\t\t- Number of errors detected.\n"
    "\t\t\t\t- Common causes, if any.\n"
    "\t\t\t\t- Next steps.\n"
    "\t\t\t";

}  // namespace

// The view points into static storage, so it stays valid for the whole run.
std::string_view PromptTemplate() {
    return kTemplate;
}

std::string FillPrompt(std::string_view log) {
    // The template must keep a "%s": without one `at` would be npos, `at + 2` would wrap round to
    // 1, and nearly the whole template would follow the log a second time.
    const size_t at = kTemplate.find("%s");
    std::string prompt;
    prompt.reserve(kTemplate.size() + log.size());
    prompt.append(kTemplate.substr(0, at));
    // Spliced, not formatted: a "%s" or a lone "%" in the log stays plain text.
    prompt.append(log);
    prompt.append(kTemplate.substr(at + 2));
    return prompt;
}

}  // namespace diagnostics
