// Files in the places of the sealed records that are not what the program wrote, and the
// temporaries that saves write first.
#include "config/file_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace config {
namespace {

class FileIo : public ::testing::Test {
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
    std::string Read(const std::string& name) const {
        return ReadWholeFile(Path(name)).value_or("(none)");
    }
    bool Exists(const std::string& name) const {
        struct stat info;
        return lstat(Path(name).c_str(), &info) == 0;
    }

    std::string dir_;
};

TEST_F(FileIo, OnlyRegularFilesOfSoundSizeAreRead) {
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

// What may stand under a record's temporary name when a command starts, and whether loading
// the record removes it: only a file of this user that no running save holds.
TEST_F(FileIo, LoadingRemovesOnlyAnAbandonedTemporary) {
    struct Case {
        const char* what;
        std::function<void()> make;
        bool removed;
    };
    int held = -1;
    const Case cases[] = {
        {"a killed save's", [this] { Write(".vxconf.tmp", "sealed key"); }, true},
        {"a running save's",
         [this, &held] {
             Write(".vxconf.tmp", "sealed key");
             held = open(dir_.c_str(), O_RDONLY | O_DIRECTORY);
             ASSERT_EQ(flock(held, LOCK_EX), 0);
         },
         false},
        {"a save's that holds only the temporary (its folder could not be opened)",
         [this, &held] {
             Write(".vxconf.tmp", "sealed key");
             held = open(Path(".vxconf.tmp").c_str(), O_RDONLY);
             ASSERT_EQ(flock(held, LOCK_EX), 0);
         },
         false},
        {"a link",
         [this] { ASSERT_EQ(symlink(Path("target").c_str(), Path(".vxconf.tmp").c_str()), 0); },
         false},
        {"a FIFO", [this] { ASSERT_EQ(mkfifo(Path(".vxconf.tmp").c_str(), 0600), 0); }, false},
    };
    for (const Case& c : cases) {
        Write("target", "precious");
        Write(".vxfunction.tmp", "another record's");
        c.make();
        RemoveAbandonedTemporaries(Path(".vxconf"));
        EXPECT_EQ(!Exists(".vxconf.tmp"), c.removed) << c.what;
        EXPECT_EQ(Read("target"), "precious") << c.what;
        EXPECT_TRUE(Exists(".vxfunction.tmp")) << c.what;
        if (held >= 0) close(held);
        held = -1;
        unlink(Path(".vxconf.tmp").c_str());
    }
    RemoveAbandonedTemporaries(Path("no-such-folder/.vxconf"));  // nothing there, nothing done
}

// Whatever stands under the temporary name is put aside by a save, never written through: a
// link's target and a hard link's other name keep their bytes.
TEST_F(FileIo, ASaveWritesOnlyItsOwnTemporary) {
    struct Case {
        const char* what;
        std::function<void()> make;
    };
    const Case cases[] = {
        {"a killed save's", [this] { Write(".vxconf.tmp", "an older, longer record"); }},
        {"a link",
         [this] { ASSERT_EQ(symlink(Path("target").c_str(), Path(".vxconf.tmp").c_str()), 0); }},
        {"a hard link",
         [this] { ASSERT_EQ(link(Path("target").c_str(), Path(".vxconf.tmp").c_str()), 0); }},
        {"a FIFO", [this] { ASSERT_EQ(mkfifo(Path(".vxconf.tmp").c_str(), 0600), 0); }},
    };
    for (const Case& c : cases) {
        Write("target", "precious");
        c.make();
        ASSERT_TRUE(ReplaceFile(Path(".vxconf"), "sealed", 0600)) << c.what;
        EXPECT_EQ(Read(".vxconf"), "sealed") << c.what;
        EXPECT_EQ(Read("target"), "precious") << c.what;
        EXPECT_FALSE(Exists(".vxconf.tmp")) << c.what;
    }
    std::filesystem::create_directory(Path(".vxconf.tmp"));
    EXPECT_FALSE(ReplaceFile(Path(".vxconf"), "other", 0600));  // a folder is not removed
    EXPECT_EQ(Read(".vxconf"), "sealed");
}

// A save waits for one under way in its folder, or for one that holds only its temporary, then
// writes the temporary afresh.
TEST_F(FileIo, ASaveWaitsForTheOneUnderWay) {
    struct Case {
        const char* what;
        std::string held;
    };
    const Case cases[] = {{"the folder", dir_}, {"the temporary", Path(".vxconf.tmp")}};
    for (const Case& c : cases) {
        Write(".vxconf.tmp", "a save under way");
        const int held = open(c.held.c_str(), O_RDONLY);
        ASSERT_EQ(flock(held, LOCK_EX), 0) << c.what;
        std::atomic<bool> released = false;
        std::thread release([held, &released] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            released = true;
            close(held);
        });
        EXPECT_TRUE(ReplaceFile(Path(".vxconf"), c.what, 0600)) << c.what;
        EXPECT_TRUE(released) << c.what;
        release.join();
        EXPECT_EQ(Read(".vxconf"), c.what);
        EXPECT_FALSE(Exists(".vxconf.tmp")) << c.what;
    }
}

// Saves of two records in one folder take turns while cleaners of both run beside them: no save
// ever loses its temporary to another save or a cleaner, so every one of them lands whole.
TEST_F(FileIo, ConcurrentSavesAndCleanersAllLand) {
    constexpr int kSaves = 300;
    const std::string records[] = {".vxconf", ".vxfunction"};
    std::atomic<bool> done = false;
    std::vector<std::thread> cleaners;
    for (const std::string& record : records) {
        cleaners.emplace_back([&, record] {
            while (!done) RemoveAbandonedTemporaries(Path(record));
        });
    }
    std::atomic<int> saved = 0;
    std::vector<std::thread> savers;
    for (int s = 0; s < 4; ++s) {
        savers.emplace_back([&, s] {
            const std::string& record = records[s % 2];
            for (int i = 0; i < kSaves; ++i) {
                const std::string bytes =
                    "sealed by " + std::to_string(s) + "#" + std::to_string(i);
                if (ReplaceFile(Path(record), bytes, 0600, Durability::Remade)) ++saved;
            }
        });
    }
    for (std::thread& saver : savers) saver.join();
    done = true;
    for (std::thread& cleaner : cleaners) cleaner.join();
    EXPECT_EQ(saved, 4 * kSaves);
    // Each record's last save is one of its two savers' last.
    const auto last_of = [](int saver) {
        return "sealed by " + std::to_string(saver) + "#" + std::to_string(kSaves - 1);
    };
    for (int r = 0; r < 2; ++r) {
        const std::string last = Read(records[r]);
        EXPECT_TRUE(last == last_of(r) || last == last_of(r + 2)) << last;
        EXPECT_FALSE(Exists(records[r] + ".tmp"));
    }
}

}  // namespace
}  // namespace config
