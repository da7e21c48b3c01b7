#include "util/write_all.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <thread>

namespace {

// A pipe holds far less than this, so the writer is cut short many times while a reader drains
// it: every byte must still arrive once and in order.
TEST(WriteAll, ResumesAfterShortWrites) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string sent(1 << 20, '\0');
    for (size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<char>(i * 7 + i / 251);
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0) received.append(buffer, got);
    });
    const bool written = util::WriteAll(fds[1], sent);
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_TRUE(written);
    EXPECT_EQ(received, sent);
}

TEST(WriteAll, ReportsAFailureWithItsCause) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_FALSE(util::WriteAll(fd, "x"));
    EXPECT_EQ(errno, EBADF);
    ::close(fd);
    EXPECT_TRUE(util::WriteAll(fd, ""));  // nothing to write is never a failure
}

}  // namespace
