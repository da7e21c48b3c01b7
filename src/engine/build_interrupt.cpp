#include "engine/build_interrupt.h"

#include <signal.h>

#include <atomic>
#include <iterator>

#include "console/exit.h"

namespace engine {
namespace {

// Plain atomics only: these are read and written from a signal handler.
std::atomic<pid_t> g_group{0};
std::atomic<int> g_signal{0};
std::atomic<int> g_signals_seen{0};

// A hang-up of the terminal counts too: the builder is not in the terminal's foreground group,
// so nothing else would tell it.
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];

void OnSignal(int signal) {
    StopBuild(signal);
}

}  // namespace

void StopBuild(int signal) {
    int none = 0;
    g_signal.compare_exchange_strong(none, signal);
    const int seen = g_signals_seen.fetch_add(1) + 1;
    const pid_t group = g_group.load();
    if (group > 0) ::kill(-group, seen > 1 ? SIGKILL : signal);
}

BuildInterrupts::BuildInterrupts() {
    // The signal stays taken: a build begun after it (a watch between two builds) is stopped
    // as soon as it starts.
    g_group = 0;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a read or wait of the build returns early and looks again.
    action.sa_flags = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i) {
        sigaction(kSignals[i], &action, &g_previous[i]);
        // An ignored signal stays ignored (nohup, a background job of a script): whoever ran
        // the program chose that the build goes on.
        if (g_previous[i].sa_handler == SIG_IGN) sigaction(kSignals[i], &g_previous[i], nullptr);
    }
}

BuildInterrupts::~BuildInterrupts() {
    g_group = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        sigaction(kSignals[i], &g_previous[i], nullptr);
}

void BuildInterrupts::Started(pid_t group) {
    if (group <= 0) return;
    g_group = group;
    const int signal = g_signal.load();
    if (signal != 0) ::kill(-group, signal);
}

void BuildInterrupts::EndIfStopped() {
    g_group = 0;
    const int signal = g_signal.load();
    if (signal != 0) throw console::ExitRequest{128 + signal, signal};
}

}  // namespace engine
