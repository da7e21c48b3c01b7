#include "platform/history.h"

#include <fmt/format.h>
#include <time.h>

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/publicity.h"
#include "platform/client.h"

namespace platform {
namespace {

struct Listing {
    std::string_view path;
    std::string_view empty_line;
    std::string_view empty_hint;
    std::string_view header;
};

constexpr Listing kTasks{
    "/v1/task/list?functionId=", "\n😕 No tasks were found, please create one...",
    "👉 Use 'vxcli function invoke'", "\n📚 List of tasks → [{}]"};
constexpr Listing kBuilds{
    "/v1/build/list?functionId=", "\n😕 No builds were found, please create one...",
    "👉 Use 'vxcli function deploy'", "\n📚 List of builds → [{}]"};

std::string BuildStatus(const std::string& status) {
    // Only the exact words the platform uses have a colour of their own.
    if (status == "SUCCESS") return console::Bold(console::Green(status));
    if (status == "IN_PROGRESS") return console::Bold(console::Yellow(status));
    if (status == "FAILED") return console::Bold(console::Red(status));
    return console::Bold(console::Cyan(status));
}

// Fetches a list and prints its header; returns its results.
nlohmann::json FetchList(const Listing& listing, const std::string& function_id) {
    const Reply reply = Call({"GET", ApiUrl(std::string(listing.path) + Segment(function_id))},
                             ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    const nlohmann::json object = DecodeObject(reply.body);
    const int64_t total = IntegerField(object, "totalCount");
    if (total == 0) {
        console::Println(listing.empty_line);
        console::PrintExitError(listing.empty_hint);
    }
    console::Println(fmt::format(fmt::runtime(listing.header), total));
    const nlohmann::json* results = Field(object, "results");
    return results && results->is_array() ? *results : nlohmann::json::array();
}

}  // namespace

std::string LocalDayTime(std::string_view stamp) {
    const config::Instant instant = config::ParseRfc3339(stamp).value_or(config::Instant{});
    const time_t seconds = static_cast<time_t>(instant.unix_seconds);
    tm local{};
    tzset();  // localtime_r alone need not read TZ
    if (localtime_r(&seconds, &local) == nullptr) return "00/00 00:00";
    return fmt::format("{:02}/{:02} {:02}:{:02}", local.tm_mday, local.tm_mon + 1, local.tm_hour,
                       local.tm_min);
}

void GetTasks(const std::string& function_id) {
    for (const nlohmann::json& task : FetchList(kTasks, function_id)) {
        console::Println(
            fmt::format("[•] {} | {} → {} %", LocalDayTime(TextField(task, "issuedAt")),
                        console::Bold(TextField(task, "id")),
                        console::Blue(std::to_string(IntegerField(task, "progress")))));
    }
}

void GetBuilds(const std::string& function_id) {
    for (const nlohmann::json& build : FetchList(kBuilds, function_id)) {
        console::Println(fmt::format(
            "[•] {} | {} → {}", LocalDayTime(TextField(build, "createdAt")),
            console::Bold(TextField(build, "id")), BuildStatus(TextField(build, "status"))));
    }
}

void GetMetrics(const std::string& function_id) {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/" + Segment(function_id) + "/metrics")},
                             ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    const nlohmann::json object = DecodeObject(reply.body);
    static constexpr std::pair<std::string_view, std::string_view> kCounters[] = {
        {"TodayTasks", "todayTasks"},
        {"PendingTasks", "pendingTasks"},
        {"WeekTasks", "weekTasks"},
        {"CompletedTasks", "completedTasks"}};
    for (const auto& [label, key] : kCounters) {
        console::Println(fmt::format("[•] {} → {}", label, IntegerField(object, key)));
    }
    console::NeedOtherInfo();
}

}  // namespace platform
