#include "platform/history.h"

#include <fmt/format.h>
#include <time.h>

#include "console/colour.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/publicity.h"
#include "console/visible.h"
#include "platform/client.h"
#include "platform/reply_shapes.h"

namespace platform {
namespace {

struct Listing {
    std::string_view path;
    std::string_view empty_line;
    std::string_view empty_hint;
    std::string_view header;
    const Shape& shape;
};

const Listing kTasks{"/v1/task/list?functionId=", "\n😕 No tasks were found, please create one...",
                     "👉 Use 'vxcli function invoke'", "\n📚 List of tasks → [{}]",
                     shapes::kTaskList};
const Listing kBuilds{
    "/v1/build/list?functionId=", "\n😕 No builds were found, please create one...",
    "👉 Use 'vxcli function deploy'", "\n📚 List of builds → [{}]", shapes::kBuildList};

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
    console::PrintVisible(status, &BoldCyan);
}

// Fetches a list and prints its header; returns the decoded reply, the body gone.
ListReply FetchList(const Listing& listing, const std::string& function_id) {
    ListReply list = [&] {
        const Reply reply = Call({"GET", ApiUrl(std::string(listing.path) + Segment(function_id))},
                                 ConnectFailure::Bang);
        ExpectStatus(reply, 200);
        return DecodeList(reply.body, listing.shape);
    }();
    const int64_t total = list.Total();
    if (total == 0) {
        console::Println(listing.empty_line);
        console::PrintExitError(listing.empty_hint);
    }
    console::Println(fmt::format(fmt::runtime(listing.header), total));
    return list;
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

// Lines are written in pieces: a field may be nearly as long as the whole reply.
void GetTasks(const std::string& function_id) {
    const ListReply list = FetchList(kTasks, function_id);
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] " + LocalDayTime(list.Text(row, "issuedAt")) + " | ");
        console::PrintVisible(list.Text(row, "id"), &console::Bold);
        console::Println(" → " + console::Blue(std::to_string(list.Integer(row, "progress"))) +
                         " %");
    }
}

void GetBuilds(const std::string& function_id) {
    const ListReply list = FetchList(kBuilds, function_id);
    for (size_t row = 0; row < list.size(); ++row) {
        console::Print("[•] " + LocalDayTime(list.Text(row, "createdAt")) + " | ");
        console::PrintVisible(list.Text(row, "id"), &console::Bold);
        console::Print(" → ");
        PrintBuildStatus(list.Text(row, "status"));
        console::Println("");
    }
}

void GetMetrics(const std::string& function_id) {
    const Reply reply = Call({"GET", ApiUrl("/v1/function/" + Segment(function_id) + "/metrics")},
                             ConnectFailure::Bang);
    ExpectStatus(reply, 200);
    const nlohmann::json object = DecodeReply(reply.body, shapes::kMetrics);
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
