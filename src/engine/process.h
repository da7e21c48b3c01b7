// Child processes of the docker command, started without a shell.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace engine {

// Where a child's standard stream goes: to the null device, or to a pipe this process reads.
enum class ChildStream { Null, Pipe };
// Whether the child sees DOCKER_CLI_EXPERIMENTAL=enabled appended to this process's environment.
enum class ChildEnvironment { Experimental, Plain };

// Whether the child joins this process's group, or leads one of its own (a terminal's Ctrl+C then
// reaches only this process, which decides what the child gets).
enum class ChildGroup { Shared, Own };

struct Child {
    pid_t pid = -1;    // -1 when the child could not be started
    int pipe_fd = -1;  // the read end of the piped stream, when one was asked for
};

// Starts `program` (looked up on PATH) with `args` after its name; standard input is the null
// device. At most one of `out` and `err` may be a pipe.
Child StartChild(const std::string& program, const std::vector<std::string>& args, ChildStream out,
                 ChildStream err, ChildEnvironment environment,
                 ChildGroup group = ChildGroup::Shared);

// Waits for the child; its exit status, or -1 when it was not started or did not exit normally.
int WaitChild(const Child& child);

// The whole standard output of a child, read to its end, and how the child ended.
struct Captured {
    bool started = false;
    int status = -1;
    std::string out;
};
Captured CaptureOutput(const std::string& program, const std::vector<std::string>& args);

}  // namespace engine
