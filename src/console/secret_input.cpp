#include "console/secret_input.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <cstdio>

#include "console/output.h"

namespace console {
namespace {

// The terminal's settings before the echo was turned off, for the signal handler: a process
// ended at the prompt would otherwise leave the user's shell typing blind.
struct termios saved_terminal;
constexpr std::array<int, 4> kEndingSignals = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

extern "C" void RestoreAndEnd(int number) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
    raise(number);  // the handler was reset: this ends the process the default way
}

// Echo off for the lifetime of the object, with the handlers that give it back on a signal.
class EchoOff {
  public:
    EchoOff() {
        if (tcgetattr(STDIN_FILENO, &saved_terminal) != 0) return;
        struct sigaction action = {};
        action.sa_handler = RestoreAndEnd;
        action.sa_flags = SA_RESETHAND | SA_NODEFER;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kEndingSignals.size(); ++i) {
            sigaction(kEndingSignals[i], &action, &previous_[i]);
        }
        active_ = true;
        struct termios quiet = saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
    }
    ~EchoOff() {
        if (!active_) return;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        for (size_t i = 0; i < kEndingSignals.size(); ++i) {
            sigaction(kEndingSignals[i], &previous_[i], nullptr);
        }
    }
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    std::array<struct sigaction, kEndingSignals.size()> previous_{};
    bool active_ = false;
};

}  // namespace

std::string ScanSecret(std::string_view prompt, std::string_view flag, Masker shown) {
    if (CurrentOutput() == Output::Document || isatty(STDIN_FILENO) == 0) {
        return ScanInput(prompt, flag);
    }
    std::string line;
    {
        const EchoOff quiet;
        line = ScanInput(prompt, flag);
    }
    Println(shown(line));
    std::fflush(stdout);
    return line;
}

}  // namespace console
