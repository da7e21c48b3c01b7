/*
 * Checks how the language of a handler is recognised from the file names in a folder, and that the
 * language table is consistent. The parameterised cases lay out a folder in a fresh scratch root
 * and call GetExtension, which either returns a language code or ends the process with status 1
 * and a message on standard error. The other tests cover folder names with pattern characters, a
 * missing folder, the starter templates that CopyTemplate puts down, and the codes and listing
 * positions of the table.
 */
#include "templates/language.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "templates/copy.h"
#include "templates/scratch.h"

namespace templates {
namespace {

using LanguageTest = testing::ScratchTest;

// The whole of standard error is compared with these texts, so the closing newline counts and
// extra output fails a case.
constexpr std::string_view kNoHandler = "🔍 Unable to obtain a handler file\n";
constexpr std::string_view kNotSupported = "😕 Handler language not supported\n";

// The title becomes part of the test name, so it must be unique and hold nothing but letters,
// digits and underscores.
struct DetectionCase {
    std::string title;
    std::vector<std::string> files;  // a name ending in "/" is a folder
    std::string code;                // empty when detection must stop the process
    std::string_view message = {};
};

class DetectionTest : public testing::ScratchTest,
                      public ::testing::WithParamInterface<DetectionCase> {};

TEST_P(DetectionTest, RecognisesTheHandlerOrStops) {
    const DetectionCase& c = GetParam();
    // Made even when there are no files, so that EmptyFolder meets an existing folder and not a
    // missing one.
    MakeFolder("fx");
    for (const std::string& file : c.files) {
        if (file.ends_with("/")) {
            MakeFolder("fx/" + file);
        } else {
            // Write creates the parent folders itself, which is why "src/lib.rs" needs no "src/"
            // before it.
            Write("fx/" + file);
        }
    }
    if (!c.code.empty()) {
        EXPECT_EQ(GetExtension(Path("fx")), c.code);
        return;
    }
    const testing::Stop stop = testing::ExpectStop([&] { GetExtension(Path("fx")); });
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.error_output, c.message);
}

// Cases with two candidates fix the precedence: handler.go wins over handler.py because 'g' sorts
// before 'p', and src/Handler.js over src/handler.rb because 'H' sorts before 'h'. A first match
// with an unknown extension is final: handler.txt stops the process although FunctionHandler.cs is
// there too.
INSTANTIATE_TEST_SUITE_P(
    Handlers, DetectionTest,
    ::testing::Values(
        DetectionCase{"GoBeforePythonInByteOrder", {"handler.py", "handler.go"}, "go"},
        DetectionCase{"FirstMatchingPatternDecides",
                      {"handler.txt", "FunctionHandler.cs"},
                      "",
                      kNotSupported},
        DetectionCase{"TopHandlerBeforeSrcLib", {"handler.py", "src/lib.rs"}, "py"},
        DetectionCase{
            "SrcHandlerBeforeFunctionHandler", {"src/handler.js", "FunctionHandler.cs"}, "js"},
        DetectionCase{"CapitalSrcHandler", {"src/Handler.rb"}, "rb"},
        DetectionCase{"CapitalBeforeLowerInByteOrder", {"src/handler.rb", "src/Handler.js"}, "js"},
        DetectionCase{"FunctionHandler", {"FunctionHandler.cs", "Function.csproj"}, "cs"},
        DetectionCase{"SrcLib", {"Cargo.toml", "src/lib.rs"}, "rs"},
        DetectionCase{"LastDotGivesTheExtension", {"handler.tar.py"}, "py"},
        DetectionCase{"FoldersAreNotHandlers", {"handler.d/", "handler.rb"}, "rb"},
        DetectionCase{"NothingAfterTheDot", {"handler."}, "", kNotSupported},
        DetectionCase{"UnknownExtension", {"handler.java"}, "", kNotSupported},
        DetectionCase{"EmptyFolder", {}, "", kNoHandler},
        DetectionCase{"MatchingIsCaseSensitive", {"Handler.go", "HANDLER.py"}, "", kNoHandler},
        DetectionCase{"QuestionMarkIsOneCharacter", {"src/xhandler.go"}, "", kNoHandler},
        DetectionCase{"HandlerWithoutDot", {"handler", "src/handler"}, "", kNoHandler},
        DetectionCase{"LibOnlyUnderSrc", {"lib.rs"}, "", kNoHandler},
        DetectionCase{"OnlyAFolderMatches", {"handler.go/"}, "", kNoHandler}),
    [](const ::testing::TestParamInfo<DetectionCase>& info) { return info.param.title; });

// Read as a pattern, "fx[1]" would match a folder called "fx1" and not itself.
TEST_F(LanguageTest, TheFolderNameIsNotAPattern) {
    for (const std::string folder : {"fx[1]", "fx*", "a?b"}) {
        Write(folder + "/handler.go");
        EXPECT_EQ(GetExtension(Path(folder)), "go") << folder;
    }
}

TEST_F(LanguageTest, AMissingFolderHasNoHandler) {
    const testing::Stop stop = testing::ExpectStop([&] { GetExtension(Path("missing")); });
    EXPECT_EQ(stop.status, 1);
    EXPECT_EQ(stop.error_output, kNoHandler);
}

TEST_F(LanguageTest, EveryStarterTemplateIsRecognised) {
    for (const std::string_view code : kLanguages) {
        const std::string folder(code);
        MakeFolder(folder);
        CopyTemplate(code, Path(folder));
        // An exit request is caught here so that the failure names the language and the loop goes
        // on to the next one.
        try {
            EXPECT_EQ(GetExtension(Path(folder)), code);
        } catch (const console::ExitRequest&) {
            ADD_FAILURE() << "no handler recognised in the starter template of " << code;
        }
    }
}

TEST(Language, TheListingNamesEachLanguageOnce) {
    std::array<int, kLanguageTable.size()> seen{};
    for (const Language& language : kLanguageTable) {
        // Both bounds are asserted before the position is used as an index. With as many counters
        // as languages, a count of one everywhere means the positions run from 0 to size - 1
        // without gap or repeat.
        ASSERT_GE(language.listed_at, 0) << language.code;
        ASSERT_LT(static_cast<size_t>(language.listed_at), seen.size()) << language.code;
        ++seen[static_cast<size_t>(language.listed_at)];
    }
    for (const int count : seen) EXPECT_EQ(count, 1);
}

TEST(Language, KnowsTheSixCodesOnly) {
    for (const char* code : {"go", "js", "py", "cs", "rb", "rs"}) EXPECT_TRUE(IsLanguage(code));
    // Near misses: empty text, other case, a trailing blank and extensions outside the table.
    for (const char* code : {"", "GO", "txt", "ts", "go "}) EXPECT_FALSE(IsLanguage(code));
}

}  // namespace
}  // namespace templates
