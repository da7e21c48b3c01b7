// Entry point: load the global configuration, parse the command line, run one command, and
// turn every failure into an exit status in this one place.
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/flag_names.h"
#include "commands/tree.h"
#include "config/global_config.h"
#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "settings/settings.h"

namespace {

std::string LocalTime(const char* format) {
    const time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    char text[64];
    return std::string(text, strftime(text, sizeof text, format, &local));
}

// Colour is on exactly when --plain is absent, and only on a terminal without NO_COLOR.
void ConsoleMode(const cli::Context& context) {
    const bool plain = context.Boolean(cli::flag::kPlain);
    config::Global().Tty = !plain;
    const char* no_color = std::getenv("NO_COLOR");
    const bool colour_wanted = no_color == nullptr || *no_color == '\0';
    console::PrintConfig(!plain && colour_wanted && isatty(fileno(stdout))
                             ? console::Colouring::On
                             : console::Colouring::Off);
}

int Run(int argc, char** argv) {
    std::string version = settings::Get(settings::Key::Version);
    if (version.empty()) version = LocalTime("%y.%m.%d");

    // The tree lives as long as the process: taking apart hundreds of strings and vectors on
    // the way out would only add to every command's time.
    static cli::App* const tree = new cli::App(commands::BuildApp(version));
    cli::App& app = *tree;
    config::Global().Load();
    config::Global().Version = version;
    app.before = ConsoleMode;

    const auto error = cli::Run(app, std::vector<std::string>(argv, argv + argc));
    if (error) {
        std::fflush(stdout);
        std::fprintf(stderr, "%s %s\n", LocalTime("%Y/%m/%d %H:%M:%S").c_str(), error->c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// An interrupted command ends as the signal ends a program that does not catch it, so that a
// calling shell or script sees the interrupt, not a failure.
void EndBySignal(int signal) {
    std::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
    std::raise(signal);
}

int main(int argc, char** argv) {
    int status;
    try {
        status = Run(argc, argv);
    } catch (const console::ExitRequest& exit) {
        status = exit.status;
        if (exit.signal != 0) {
            std::fflush(stdout);
            EndBySignal(exit.signal);
        }
    } catch (const std::exception& error) {
        console::ReleaseHeld();
        std::fflush(stdout);
        std::fprintf(stderr, "%s %s\n", LocalTime("%Y/%m/%d %H:%M:%S").c_str(), error.what());
        status = 1;
    }
    std::fflush(stdout);
    return status;
}
