// Shared fixtures of the template tests: a fresh folder per test and a way to watch the process
// end.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "console/exit.h"

namespace templates::testing {

// A new folder for each test, with a known umask so that modes can be checked exactly.
class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        old_umask_ = ::umask(022);
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base ? base : "/tmp") + "/vx-unit-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }

    void TearDown() override {
        namespace fs = std::filesystem;
        std::error_code error;
        // Tests leave read-only folders behind on purpose.
        for (fs::recursive_directory_iterator it(root_, error), end; !error && it != end;
             it.increment(error)) {
            if (it->is_directory(error) && !it->is_symlink(error)) {
                fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
            }
        }
        fs::remove_all(root_, error);
        ::umask(old_umask_);
    }

    std::string Path(std::string_view relative = {}) const {
        return relative.empty() ? root_ : root_ + "/" + std::string(relative);
    }

    void Write(std::string_view relative, std::string_view content = "x") const {
        const std::filesystem::path path = Path(relative);
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    void MakeFolder(std::string_view relative) const {
        std::filesystem::create_directories(Path(relative));
    }

    std::string Read(std::string_view relative) const {
        std::ifstream in(Path(relative), std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    mode_t Mode(std::string_view relative) const {
        struct stat info {};
        EXPECT_EQ(::lstat(Path(relative).c_str(), &info), 0) << relative;
        return info.st_mode & 07777;
    }

    // Every path below `relative`, sorted, folders ending in "/".
    std::vector<std::string> Tree(std::string_view relative = {}) const {
        namespace fs = std::filesystem;
        std::vector<std::string> paths;
        const fs::path top = Path(relative);
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            std::string path = fs::relative(entry.path(), top).string();
            if (entry.is_directory() && !entry.is_symlink()) path += "/";
            paths.push_back(path);
        }
        std::sort(paths.begin(), paths.end());
        return paths;
    }

  private:
    std::string root_;
    mode_t old_umask_ = 022;
};

// What a call that ends the process left behind.
struct Stop {
    int status = -1;
    std::string error_output;
};

// Runs `action`, which must end the process, and returns its status and standard error.
template <typename Action>
Stop ExpectStop(Action&& action) {
    Stop stop;
    ::testing::internal::CaptureStderr();
    try {
        action();
        ADD_FAILURE() << "the call returned instead of ending the process";
    } catch (const console::ExitRequest& request) {
        stop.status = request.status;
    }
    stop.error_output = ::testing::internal::GetCapturedStderr();
    return stop;
}

// Sets an environment variable for one scope.
class ScopedEnv {
  public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace templates::testing
