/*
 * Starts programs directly with posix_spawnp, wires their standard streams to the null device or a
 * pipe, and collects their exit status. StartChild hands back a process id and perhaps a
 * descriptor, which the caller then owns: it reads the pipe to its end, closes it and calls
 * WaitChild once. CaptureOutput is that whole sequence for standard output.
 */
#include "engine/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace engine {
namespace {

// Compared before an append of up to 8192 bytes, so a capture can end as much as 8191 bytes above
// this.
constexpr size_t kMaxCapture = 16 * 1024 * 1024;

// The argv or envp form the spawn call expects, closed by a null pointer. The pointers lead into
// the strings themselves, so `texts` must outlive them and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    for (std::string& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

Child StartChild(const std::string& program, const std::vector<std::string>& args, ChildStream out,
                 ChildStream err, ChildEnvironment environment, ChildGroup group) {
    Child child;
    int fds[2] = {-1, -1};
    const bool piped = out == ChildStream::Pipe || err == ChildStream::Pipe;
    // Close-on-exec keeps both ends out of children started elsewhere in the process; the copy
    // made by dup2 below lacks the flag, so this child keeps its stream.
    if (piped && pipe2(fds, O_CLOEXEC) != 0) return child;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (out == ChildStream::Pipe) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (err == ChildStream::Pipe) {
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }

    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<std::string> env_texts;
    for (char** entry = environ; *entry != nullptr; ++entry) env_texts.emplace_back(*entry);
    if (environment == ChildEnvironment::Experimental) {
        env_texts.emplace_back("DOCKER_CLI_EXPERIMENTAL=enabled");
    }
    std::vector<char*> argv = Pointers(argv_texts);
    std::vector<char*> envp = Pointers(env_texts);

    // A child starts with no signal blocked and the default reactions, whatever this process
    // arranged for itself (Ctrl+C is watched on a thread with the signals blocked).
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (group == ChildGroup::Own) {
        // Group 0 means a new group whose id is the child's own process id.
        posix_spawnattr_setpgroup(&attributes, 0);
        flags |= POSIX_SPAWN_SETPGROUP;
    }
    posix_spawnattr_setflags(&attributes, flags);

    pid_t pid = -1;
    // A failure is told by the returned error number, not through errno.
    const int failed =
        posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held a write end, reading the pipe would never reach its end, even after
    // the child exits.
    if (piped) close(fds[1]);
    if (failed != 0) {
        if (piped) close(fds[0]);
        return child;
    }
    child.pid = pid;
    child.pipe_fd = piped ? fds[0] : -1;
    return child;
}

// Exit code 3 gives 3, while a child killed by a signal gives -1. The wait also reaps the child,
// so its id must not be waited for again.
int WaitChild(const Child& child) {
    if (child.pid <= 0) return -1;
    int status = 0;
    while (waitpid(child.pid, &status, 0) < 0) {
        // A signal handled during the wait interrupts it without ending the child, so the wait is
        // repeated.
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

Captured CaptureOutput(const std::string& program, const std::vector<std::string>& args) {
    Captured result;
    const Child child =
        StartChild(program, args, ChildStream::Pipe, ChildStream::Null, ChildEnvironment::Plain);
    if (child.pid <= 0) return result;
    result.started = true;
    char buffer[8192];
    for (;;) {
        const ssize_t got = read(child.pipe_fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // Zero means every write end is closed; a read error also ends the loop and keeps what was
        // collected.
        if (got <= 0) break;
        // Past the limit the output is read and dropped, so the child never blocks on a pipe.
        if (result.out.size() < kMaxCapture) result.out.append(buffer, static_cast<size_t>(got));
    }
    close(child.pipe_fd);
    // Waiting comes after the reading: a child blocked on a full pipe would never exit.
    result.status = WaitChild(child);
    return result;
}

}  // namespace engine
