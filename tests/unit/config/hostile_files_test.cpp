// Files in the places of the sealed records that are not what the program wrote, and instants
// that a reply pushes out of range.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <thread>

#include "config/file_io.h"
#include "config/instant.h"

namespace config {
namespace {

TEST(InstantRange, LifetimesOutOfRangeSaturateToInstantsThatParseAgain) {
    const Instant now = Now();
    struct Case {
        int64_t seconds;
        std::string written;  // empty: only the round trip is checked
    };
    const Case cases[] = {
        {std::numeric_limits<int64_t>::max(), "9999-12-31T23:59:59.999999999Z"},
        {253402300799, "9999-12-31T23:59:59.999999999Z"},
        {std::numeric_limits<int64_t>::min(), "0001-01-01T00:00:00Z"},
        {-253402300799, "0001-01-01T00:00:00Z"},
        {3600, ""},
        {0, ""},
    };
    for (const Case& c : cases) {
        const Instant later = AddSeconds(now, c.seconds);
        const std::string text = FormatRfc3339(later);
        if (!c.written.empty()) {
            EXPECT_EQ(text, c.written) << c.seconds;
        }
        const auto back = ParseRfc3339(text);
        ASSERT_TRUE(back.has_value()) << text;
        EXPECT_EQ(*back, later) << text;
    }
    EXPECT_EQ(AddSeconds(now, 3600).unix_seconds, now.unix_seconds + 3600);
}

TEST(InstantRange, StampsWhoseOffsetLeavesTheWritableYearsAreKeptWithinThem) {
    struct Case {
        const char* stamp;
        const char* written;
    };
    const Case cases[] = {
        {"0000-01-01T00:22:10+05:30", "0001-01-01T00:00:00Z"},
        {"0001-01-01T00:00:00+00:01", "0001-01-01T00:00:00Z"},
        {"9999-12-31T23:59:59-23:59", "9999-12-31T23:59:59.999999999Z"},
        {"2024-05-03T14:22:10+02:00", "2024-05-03T12:22:10Z"},
    };
    for (const Case& c : cases) {
        const auto parsed = ParseRfc3339(c.stamp);
        ASSERT_TRUE(parsed.has_value()) << c.stamp;
        EXPECT_EQ(FormatRfc3339(*parsed), c.written) << c.stamp;
        EXPECT_EQ(ParseRfc3339(FormatRfc3339(*parsed)), parsed) << c.stamp;
    }
}

class HostileFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/vx-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::string Path(const std::string& name) const { return dir_ + "/" + name; }
    void Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    void Age(const std::string& name, int seconds) const {
        const timeval old[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(lutimes(Path(name).c_str(), old), 0);
    }
    bool Exists(const std::string& name) const {
        struct stat info;
        return lstat(Path(name).c_str(), &info) == 0;
    }

    std::string dir_;
};

TEST_F(HostileFiles, OnlyRegularFilesOfSoundSizeAreRead) {
    Write("small", "sealed");
    EXPECT_EQ(ReadWholeFile(Path("small")), "sealed");
    Write("large", std::string(kMaxSealedFile + 1, 'x'));
    EXPECT_EQ(ReadWholeFile(Path("large")), std::nullopt);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    EXPECT_EQ(ReadWholeFile(Path("fifo")), std::nullopt);  // and does not wait for a writer
    ASSERT_EQ(symlink("/dev/zero", Path("zero").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(Path("zero")), std::nullopt);
    ASSERT_EQ(symlink(Path("small").c_str(), Path("link").c_str()), 0);
    EXPECT_EQ(ReadWholeFile(Path("link")), "sealed");  // a linked dotfile is still read
    EXPECT_EQ(ReadWholeFile(dir_), std::nullopt);
}

// Age proves nothing: a save killed a moment ago leaves its temporary as fresh as a running
// one's. The lock does: a running save holds it.
TEST_F(HostileFiles, SavingRemovesOnlyAbandonedTemporariesOfItsOwnFile) {
    Write(".vxconf.tmp-Ab12Cd", "left by a killed save");
    Age(".vxconf.tmp-Ab12Cd", 3600);
    Write(".vxconf.tmp-Ef34Gh", "left by a save killed a moment ago");
    Write(".vxconf.tmp-toolong", "not one of ours");
    Age(".vxconf.tmp-toolong", 3600);
    Write(".vxfunction.tmp-Ij56Kl", "another file's");
    Age(".vxfunction.tmp-Ij56Kl", 3600);
    ASSERT_EQ(symlink(Path("target").c_str(), Path(".vxconf.tmp-Mn78Op").c_str()), 0);
    Write("locked", "");
    Write(".vxconf.tmp-Qr90St", "locked by a running save");
    const int held = open(Path(".vxconf.tmp-Qr90St").c_str(), O_RDONLY);
    ASSERT_EQ(flock(held, LOCK_EX), 0);

    ASSERT_TRUE(ReplaceFile(Path(".vxconf"), "sealed", 0600));
    close(held);
    EXPECT_FALSE(Exists(".vxconf.tmp-Ab12Cd"));
    EXPECT_FALSE(Exists(".vxconf.tmp-Ef34Gh"));
    EXPECT_TRUE(Exists(".vxconf.tmp-toolong"));
    EXPECT_TRUE(Exists(".vxfunction.tmp-Ij56Kl"));
    EXPECT_TRUE(Exists(".vxconf.tmp-Mn78Op"));
    EXPECT_TRUE(Exists(".vxconf.tmp-Qr90St"));
    EXPECT_EQ(ReadWholeFile(Path(".vxconf")), "sealed");
}

// Cleaners run while saves are made: a save whose fresh temporary a cleaner takes in the
// instant before its lock makes another, and every save lands.
TEST_F(HostileFiles, SavesSucceedWhileOthersRemoveAbandonedTemporaries) {
    std::atomic<bool> done = false;
    std::thread cleaner([&] {
        while (!done) RemoveAbandonedTemporaries(Path(".vxconf"));
    });
    int saved = 0;
    for (int i = 0; i < 300; ++i)
        saved +=
            ReplaceFile(Path(".vxconf"), "sealed " + std::to_string(i), 0600, Durability::Remade)
                ? 1
                : 0;
    done = true;
    cleaner.join();
    EXPECT_EQ(saved, 300);
    EXPECT_EQ(ReadWholeFile(Path(".vxconf")), "sealed 299");
}

}  // namespace
}  // namespace config
