#include "validate/arch.h"

#include <algorithm>
#include <utility>

#include "cli/flag_names.h"
#include "util/split.h"
#include "validate/error.h"

namespace validate {

ArchList appendArch(const std::string& arch) {
    std::string text = arch;
    // Only one trailing comma is dropped: "amd64,," still yields an empty element, which
    // IsArchValid rejects.
    if (!text.empty() && text.back() == ',') text.pop_back();

    ArchList result;
    for (std::string& element : util::Split(text, ',')) {
        // Searching before adding keeps first-seen order, so "amd64,amd64" becomes "amd64".
        if (std::find(result.list.begin(), result.list.end(), element) == result.list.end()) {
            result.list.push_back(std::move(element));
        }
    }
    for (size_t i = 0; i < result.list.size(); ++i) {
        if (i > 0) result.joined += ',';
        result.joined += result.list[i];
    }
    return result;
}

ArchList IsArchValid(const cli::Context& flags) {
    const std::string arch = flags.String(cli::flag::kArch);
    if (arch.empty()) return {"amd64", {"amd64"}};
    ArchList archs = appendArch(arch);
    for (const std::string& element : archs.list) {
        if (element != "amd64") validateError("INVALID_ARCH", "only support amd64");
    }
    return archs;
}

}  // namespace validate
