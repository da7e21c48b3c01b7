#include "templates/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace templates {
namespace {

std::vector<std::string> Walked(std::string_view root) {
    std::vector<std::string> paths;
    const std::error_code error = Walk(root, [&](const Entry& entry) {
        paths.emplace_back(entry.path);
        return std::error_code{};
    });
    EXPECT_FALSE(error) << root;
    return paths;
}

TEST(TemplateStore, EntriesAreInWalkOrder) {
    const auto entries = Entries();
    for (std::size_t i = 1; i < entries.size(); ++i) {
        // Walk order compares names folder by folder: "/" ends a name, so it sorts first.
        std::string previous(entries[i - 1].path), current(entries[i].path);
        for (std::string* path : {&previous, &current}) {
            for (char& c : *path) c = c == '/' ? '\0' : c;
        }
        EXPECT_LT(previous, current) << entries[i - 1].path << " then " << entries[i].path;
    }
}

TEST(TemplateStore, WalkOfAMissingRootIsAnError) {
    bool visited = false;
    const std::error_code error = Walk("template/zz", [&](const Entry&) {
        visited = true;
        return std::error_code{};
    });
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(visited);
}

}  // namespace
}  // namespace templates
