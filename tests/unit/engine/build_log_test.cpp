// The build log's bounded form: beginning and end kept whole, the middle counted.
#include "engine/build_log.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/build_progress.h"

namespace engine {
namespace {

TEST(BuildLog, ShortLogIsKeptWhole) {
    BuildLog log(16, 16);
    log.Add("one");
    log.Add("");
    log.Add("three");
    EXPECT_EQ(log.Text(), "one\n\nthree\n");
}

TEST(BuildLog, KeepsTheBeginningAndTheEndAndSaysWhatWasLeftOut) {
    BuildLog log(8, 12);
    for (const char* line : {"aaa", "bbb", "ccc", "ddd", "eee", "fff", "ggg"}) log.Add(line);
    // Head: "aaa\nbbb\n" (8 bytes); tail: the last 12 bytes of whole lines.
    EXPECT_EQ(log.Text(),
              "aaa\nbbb\n[... 2 lines (6 bytes) of build output left out ...]\neee\nfff\nggg\n");
}

TEST(BuildLog, ALineTooLongKeepsItsBeginningAndSaysHowMuchWasCut) {
    BuildLog log;
    log.Add(std::string(BuildLog::kMaxLine + 10, 'x'), 5);
    EXPECT_EQ(log.Text(),
              std::string(BuildLog::kMaxLine, 'x') + " [... 15 bytes of this line left out ...]\n");
}

// A build of any length leaves a log of the same bounded size: what is held never grows.
TEST(BuildLog, EndlessOutputHoldsFlatMemory) {
    BuildProgress progress(1);
    const std::string chunk = [] {
        std::string text;
        for (int i = 0; i < 1000; ++i) text += "#5 12.3 compiling unit " + std::to_string(i) + "\n";
        return text;
    }();
    size_t first_size = 0;
    for (int round = 0; round < 2000; ++round) {  // about 60 MB
        progress.Feed(chunk);
        if (round == 100) first_size = progress.Log().size();
    }
    progress.Feed(std::string(1 << 20, 'y'));  // one line without an end, a megabyte long
    progress.Finish();
    const std::string text = progress.Log();
    EXPECT_LE(text.size(), 170u * 1024);
    EXPECT_GT(first_size, 150u * 1024);
    EXPECT_TRUE(text.starts_with("#5 12.3 compiling unit 0\n"));
    EXPECT_NE(text.find(" of build output left out ...]\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with(" [... " + std::to_string((1 << 20) - BuildLog::kMaxLine) +
                               " bytes of this line left out ...]\n"));
}

}  // namespace
}  // namespace engine
