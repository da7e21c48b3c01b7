/*
 * Checks the stored template tree: its content and order, the lookup by path and the walk over a
 * subtree. Entries() yields a flat list in which a folder stands before what it holds. Find picks
 * one entry by its path, and Walk hands the root and then its descendants to a visitor until the
 * visitor returns an error. The subtree rules are tested on a small hand-made list, so they don't
 * depend on the real templates.
 */
#include "templates/store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace templates {
namespace {

// Collects the paths in the order of the visits; the visitor returns an empty error code, which
// tells Walk to go on.
std::vector<std::string> Walked(std::span<const Entry> entries, std::string_view root) {
    std::vector<std::string> paths;
    const std::error_code error = Walk(entries, root, [&](const Entry& entry) {
        paths.emplace_back(entry.path);
        return std::error_code{};
    });
    EXPECT_FALSE(error) << root;
    return paths;
}

// The tree every build must carry, in walk order: folders end in "/".
const std::vector<std::string> kStoredTree = {
    "source/",
    "source/cs/",
    "source/cs/Dockerfile.stub",
    "source/cs/Program.cs.stub",
    "source/cs/Startup.cs.stub",
    "source/cs/build.sh.stub",
    "source/cs/root.csproj.stub",
    "source/go/",
    "source/go/Dockerfile.stub",
    "source/go/go.mod.stub",
    "source/go/go.sum.stub",
    "source/go/go.work.stub",
    "source/go/main.go.stub",
    "source/js/",
    "source/js/Dockerfile.stub",
    "source/js/index.js.stub",
    "source/js/package.json.stub",
    "source/py/",
    "source/py/Dockerfile.stub",
    "source/py/index.py.stub",
    "source/py/requirements.txt.stub",
    "source/rb/",
    "source/rb/Dockerfile.stub",
    "source/rb/Gemfile.stub",
    "source/rb/index.rb.stub",
    "source/rs/",
    "source/rs/Dockerfile.stub",
    "source/rs/main/",
    "source/rs/main/Cargo.toml.stub",
    "source/rs/main/src/",
    "source/rs/main/src/main.rs.stub",
    "template/",
    "template/cs/",
    "template/cs/Function.csproj.stub",
    "template/cs/FunctionHandler.cs.stub",
    "template/go/",
    "template/go/go.mod.stub",
    "template/go/go.sum.stub",
    "template/go/handler.go.stub",
    "template/js/",
    "template/js/handler.js.stub",
    "template/js/package.json.stub",
    "template/py/",
    "template/py/handler.py.stub",
    "template/py/requirements.txt.stub",
    "template/rb/",
    "template/rb/Gemfile.stub",
    "template/rb/handler.rb.stub",
    "template/rs/",
    "template/rs/Cargo.toml.stub",
    "template/rs/src/",
    "template/rs/src/lib.rs.stub",
};

TEST(TemplateStore, HoldsExactlyTheTemplateTreeInWalkOrder) {
    std::vector<std::string> stored;
    for (const Entry& entry : Entries()) {
        const bool folder = entry.kind == EntryKind::Folder;
        // The slash puts the kind into the compared text, so a folder stored as a file shows up as
        // a difference, just like a missing, extra or misplaced path.
        stored.push_back(std::string(entry.path) + (folder ? "/" : ""));
        if (folder) {
            EXPECT_TRUE(entry.bytes.empty()) << entry.path;
        }
    }
    EXPECT_EQ(stored, kStoredTree);
}

TEST(TemplateStore, OnlyThePythonRequirementsTemplateIsEmpty) {
    for (const Entry& entry : Entries()) {
        if (entry.kind != EntryKind::File) continue;
        // Comparing the two booleans tests both directions: this one file must be empty, and a
        // file at another path must not be.
        EXPECT_EQ(entry.bytes.empty(), entry.path == "template/py/requirements.txt.stub")
            << entry.path;
    }
}

TEST(TemplateStore, FindsEntriesByWholePath) {
    const Entry* folder = Find("template/go");
    // Asserted, since the pointer is dereferenced next and a null one would crash the whole run.
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->kind, EntryKind::Folder);
    const Entry* file = Find("template/go/handler.go.stub");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->kind, EntryKind::File);
    EXPECT_NE(file->bytes.find("package function"), std::string_view::npos);
    // Near misses that must not be found: a trailing slash, the beginning of a name, a last
    // component alone, empty text and a file name without its ".stub" ending.
    for (const char* missing : {"template/go/", "template/g", "go", "", "template/go/handler.go"}) {
        EXPECT_EQ(Find(missing), nullptr) << missing;
    }
}

// "t/rs.old" and "t/rs2" begin with the text "t/rs" but do not lie below it. The order is that of
// a tree walk, not of plain strings: '.' sorts before '/', yet "t/rs.old" comes after all of
// "t/rs/".
const Entry kSample[] = {
    {"t", EntryKind::Folder, {}},       {"t/rs", EntryKind::Folder, {}},
    {"t/rs/a", EntryKind::File, "a"},   {"t/rs/z", EntryKind::Folder, {}},
    {"t/rs/z/b", EntryKind::File, "b"}, {"t/rs.old", EntryKind::File, "c"},
    {"t/rs2", EntryKind::Folder, {}},   {"t/rs2/d", EntryKind::File, "d"},
};

TEST(TemplateStore, WalkVisitsTheRootThenOnlyItsSubtree) {
    // A bare prefix test would also return "t/rs.old", "t/rs2" and "t/rs2/d" here.
    EXPECT_EQ(Walked(kSample, "t/rs"),
              (std::vector<std::string>{"t/rs", "t/rs/a", "t/rs/z", "t/rs/z/b"}));
    EXPECT_EQ(Walked(kSample, "t/rs2"), (std::vector<std::string>{"t/rs2", "t/rs2/d"}));
    // A file is a valid root too, and yields itself alone.
    EXPECT_EQ(Walked(kSample, "t/rs/a"), (std::vector<std::string>{"t/rs/a"}));
    EXPECT_EQ(Walked(kSample, "t").size(), std::size(kSample));
}

TEST(TemplateStore, WalkStopsAtTheFirstErrorOfTheVisitor) {
    std::vector<std::string> visited;
    // The error returned for "t/rs/a" must come back unchanged from Walk, with "t/rs/z" and
    // "t/rs/z/b" left unvisited.
    const std::error_code error = Walk(kSample, "t/rs", [&](const Entry& entry) {
        visited.emplace_back(entry.path);
        if (entry.path == "t/rs/a") return std::make_error_code(std::errc::file_exists);
        return std::error_code{};
    });
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(visited, (std::vector<std::string>{"t/rs", "t/rs/a"}));
}

TEST(TemplateStore, WalkOfAMissingRootIsAnErrorAndVisitsNothing) {
    // A root must be named in full and without a closing slash: "template/go/" fails although
    // "template/go" exists.
    for (const char* root : {"template/zz", "template/go/", "t/r", ""}) {
        bool visited = false;
        const std::error_code error = Walk(root, [&](const Entry&) {
            visited = true;
            return std::error_code{};
        });
        EXPECT_EQ(error, std::errc::no_such_file_or_directory) << root;
        EXPECT_FALSE(visited) << root;
    }
}

}  // namespace
}  // namespace templates
