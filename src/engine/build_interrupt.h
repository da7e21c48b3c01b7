// SIGINT, SIGTERM and SIGHUP while a build child runs. The child has a process group of its own, so
// a signal meant for this program reaches the build only from here: the build is stopped, and the
// program unwinds (its build folder is removed on the way) and ends as the signal would have ended
// it.
#pragma once

#include <sys/types.h>

namespace engine {

// Passes `signal` on to the running build's process group; a second one kills the group. Safe
// to call from a signal handler or from a thread that watches signals.
void StopBuild(int signal);

// For one build child: from construction on, those signals stop the build instead of
// ending the process (unless they are blocked, that is taken by a watcher that calls StopBuild);
// the previous reactions come back on destruction.
class BuildInterrupts {
  public:
    BuildInterrupts();
    ~BuildInterrupts();
    BuildInterrupts(const BuildInterrupts&) = delete;
    BuildInterrupts& operator=(const BuildInterrupts&) = delete;

    // The child's process group; a signal that came before it is passed on now.
    void Started(pid_t group);
    // Once the child has ended: ends the process (console::ExitRequest carrying the signal) when
    // the build was stopped by one.
    void EndIfStopped();
};

}  // namespace engine
