// The end of a failed publish: the publisher's reason is shown on its one line, however it is
// made, so a failing publisher cannot print a line of its own.
#include "commands/build_failure.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "console/colour.h"
#include "console/exit.h"

namespace commands {
namespace {

TEST(PublishFailure, TheReasonStaysOnItsLineWithoutControls) {
    console::PrintConfig(console::Colouring::Off);
    const std::string folder = testing::TempDir() + "vx-publish-failure";
    std::filesystem::create_directories(folder);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
        errContainerStart(
            "denied\n🔥 Function successfully uploaded!\x1b]52;c;ZXZpbA==\x07\xc2\x9b"
            "2J",
            folder);
        ADD_FAILURE() << "the process did not end";
    } catch (const console::ExitRequest& request) {
        EXPECT_EQ(request.status, 1);
    }
    const std::string out = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(out,
              "\n😐 Error while processing image... → denied\\x0a🔥 Function successfully "
              "uploaded!\\x1b]52;c;ZXZpbA==\\x07\\u009b2J\n");
    EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace
}  // namespace commands
