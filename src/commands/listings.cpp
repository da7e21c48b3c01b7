#include "commands/listings.h"

#include <fmt/format.h>
#include <time.h>

#include <cstdio>

#include "config/instant.h"
#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/publicity.h"
#include "console/visible.h"
#include "platform/endpoint.h"

namespace commands {
namespace {

// The header with the account's total, which may exceed the one page asked for; an empty
// list ends the process with its hint.
void Header(const platform::ListReply& list, std::string_view empty_line,
            std::string_view empty_hint, std::string_view header) {
    // The total decides, not the number of rows in the reply. With a total of 250 and a page of
    // 100 rows, the header says 250 and the caller's loop runs 100 times.
    const int64_t total = list.Total();
    if (total == 0) {
        console::Println(empty_line);
        console::PrintExitError(empty_hint);
    }
    // The pattern arrives as a parameter, so fmt cannot check it while compiling and needs
    // fmt::runtime. A pattern that does not fit one integer would throw here. An empty pattern
    // means no header line.
    if (!header.empty()) console::Println(fmt::format(fmt::runtime(header), total));
}

// This and the three helpers below are plain functions so that their address can be given to
// PrintVisible as the style of a text.
std::string BoldGreen(std::string_view text) {
    return console::Bold(console::Green(text));
}
std::string BoldYellow(std::string_view text) {
    return console::Bold(console::Yellow(text));
}
std::string BoldRed(std::string_view text) {
    return console::Bold(console::Red(text));
}
std::string BoldCyan(std::string_view text) {
    return console::Bold(console::Cyan(text));
}

void PrintBuildStatus(std::string_view status) {
    // Only the exact words the platform uses have a colour of their own.
    if (status == "SUCCESS") return console::PrintVisible(status, &BoldGreen);
    if (status == "IN_PROGRESS") return console::PrintVisible(status, &BoldYellow);
    if (status == "FAILED") return console::PrintVisible(status, &BoldRed);
    // The comparison is exact, case included: "success" would end up here in cyan, as would any
    // status not named above.
    console::PrintVisible(status, &BoldCyan);
}

}  // namespace

// Rows are written in pieces: a field may be nearly as long as the whole reply.

void ShowFunctions(const platform::ListReply& list) {
    // Returns only when the total is not zero, so the loop below never has to deal with an empty
    // account.
    Header(list, "\n😕 No functions were found, please create one...", "👉 Use 'vxcli function init'",
           "\n📚 List of functions → [{}]");
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] ");
        console::PrintVisible(list.Text(row, "id"));
        console::Print(" | ");
        console::PrintVisible(list.Text(row, "name"));
        console::Println("");
    }
}

void ShowNodes(const platform::ListReply& list) {
    Header(list, "\n😕 No nodes were found, please register one...", "👉 Use 'vxcli node add'",
           "\n📚 List of nodes → [{}]");
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print(isAvailable(list.Boolean(row, "available")) + " ");
        console::PrintVisible(list.Text(row, "hash"));
        const std::string_view description = list.Text(row, "description");
        // A node without a description ends after its hash, with no dangling arrow.
        if (!description.empty()) {
            console::Print(" → ");
            console::PrintVisible(description);
        }
        console::Println("");
    }
}

void ShowEndpoints(const platform::ListReply& list) {
    // The last argument is empty, so the rows start without a header or total.
    Header(list, "\n😕 No endpoints were found, please create one...",
           "👉 Use 'vxcli function public'", "");
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] ");
        // A row is read only for its id; the address shown is derived from it by PublicUrl, as in
        // the JSON form.
        console::PrintVisible(platform::PublicUrl(list.Text(row, "id")), &console::Bold);
        console::Println("");
    }
}

void ShowTasks(const platform::ListReply& list) {
    Header(list, "\n😕 No tasks were found, please create one...", "👉 Use 'vxcli function invoke'",
           "\n📚 List of tasks → [{}]");
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] " + LocalDayTime(list.Text(row, "issuedAt")) + " | ");
        console::PrintVisible(list.Text(row, "id"), &console::Bold);
        console::Println(" → " + console::Blue(std::to_string(list.Integer(row, "progress"))) +
                         " %");
    }
}

void ShowBuilds(const platform::ListReply& list) {
    Header(list, "\n😕 No builds were found, please create one...", "👉 Use 'vxcli function deploy'",
           "\n📚 List of builds → [{}]");
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] " + LocalDayTime(list.Text(row, "createdAt")) + " | ");
        console::PrintVisible(list.Text(row, "id"), &console::Bold);
        console::Print(" → ");
        PrintBuildStatus(list.Text(row, "status"));
        console::Println("");
    }
}

void ShowMetrics(const platform::Metrics& metrics) {
    const std::pair<std::string_view, int64_t> counters[] = {
        {"TodayTasks", metrics.today_tasks},
        {"PendingTasks", metrics.pending_tasks},
        {"WeekTasks", metrics.week_tasks},
        {"CompletedTasks", metrics.completed_tasks}};
    for (const auto& [label, value] : counters) {
        console::Println(fmt::format("[•] {} → {}", label, value));
    }
    console::NeedOtherInfo();
}

void ShowTaskResult(const platform::TaskResult& result) {
    console::Println("🧾 " + std::to_string(result.status) + " → " + result.body);
}

void ShowRemoval(engine::Removal step) {
    switch (step) {
        case engine::Removal::NoneFound:
            console::Println("📍 No container for function running!");
            return;
        case engine::Removal::Stopping:
            console::Println("✋ Stopping existing container...");
            std::fflush(stdout);
            return;
        case engine::Removal::Stopped:
            console::Println("😎 Function successfully stopped!");
            return;
    }
}

void ShowRunning(const engine::RunningFunctions& running) {
    // The test is on `listed`, not on the size of `functions`. If `listed` is not zero but
    // `functions` is empty, the heading below is printed with no rows after it.
    if (running.listed == 0) {
        console::Println("🧐 You don't have any function running!");
        return;
    }
    console::Println("🔍 List of active functions:");
    for (const engine::RunningFunction& function : running.functions) {
        // Texts go through Visible; number and port are turned into digits here and need no such
        // step.
        console::Println("👔 " + std::to_string(function.number) + " | 📌 ID → " +
                         console::Visible(function.id) + " | 🌱 Name → " +
                         console::Visible(function.name) + " | 🔆 Language → " +
                         console::Visible(function.language) + " | 🧭 Port → " +
                         std::to_string(function.port));
    }
}

std::string isAvailable(bool available) {
    return available ? "🟢" : "🔴";
}

std::string LocalDayTime(std::string_view stamp) {
    // A stamp that does not parse falls back to a default Instant, so a bad stamp costs one odd
    // date in a row and not the whole listing.
    const config::Instant instant = config::ParseRfc3339(stamp).value_or(config::Instant{});
    const time_t seconds = static_cast<time_t>(instant.unix_seconds);
    tm local{};
    tzset();  // localtime_r alone need not read TZ
    // localtime_r fails when the year does not fit into tm; a fixed text of the same width keeps
    // the columns aligned.
    if (localtime_r(&seconds, &local) == nullptr) return "00/00 00:00";
    // tm_mon counts from 0, hence the + 1: 5 March, 14:07 has tm_mon 2 and gives "05/03 14:07".
    // The year is not shown.
    return fmt::format("{:02}/{:02} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                       local.tm_min);
}

}  // namespace commands
