#include "platform/task.h"

#include <chrono>
#include <cstring>
#include <limits>
#include <thread>

#include "console/exit.h"
#include "platform/client.h"
#include "platform/reply_shapes.h"
#include "util/percent.h"

namespace platform {
namespace {

constexpr int kAttempts = 6;

// Characters a query may hold as they are (RFC 3986). "+" is not among them: the platform reads
// it as a space, and the text here already had its "+" turned into spaces.
bool KeptInQuery(unsigned char c) {
    return util::IsUnreserved(c) || (c != 0 && std::strchr("!$&'()*,;=:@/?", c) != nullptr);
}

std::chrono::nanoseconds Pause(int64_t budget_seconds, int attempt) {
    constexpr int64_t kNanosPerSecond = 1'000'000'000;
    constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / kNanosPerSecond;
    if (budget_seconds <= 0) return std::chrono::nanoseconds(0);
    // A budget too large to count in nanoseconds waits as long as one that is not.
    const int64_t budget = budget_seconds > kLimit ? kLimit : budget_seconds;
    return std::chrono::nanoseconds(budget * kNanosPerSecond / (kAttempts - attempt));
}

}  // namespace

std::string EncodeQuerySuffix(const std::string& query) {
    if (query.empty()) return "";
    const std::string_view text = std::string_view(query).substr(query.front() == '?' ? 1 : 0);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            console::PrintExitError(
                "🤖 The query holds characters that cannot be sent in a request");
        }
    }
    std::string out = "?";
    out += util::PercentEncode(text, KeptInQuery);
    return out;
}

CreatedId CreateTask(const std::string& function_id, const std::string& query, std::string body) {
    const std::string url = ApiUrl("/v1/task/" + Segment(function_id) + EncodeQuerySuffix(query));
    const Reply reply = Call({"POST", url, std::move(body)}, ConnectFailure::Bang);
    ExpectStatus(reply, 201);
    const RecordReply record = DecodeRecord(reply.body, shapes::kId);
    return {TextField(record.object, "id"), record.decoded};
}

TaskResult GetOutput(const std::string& task_id, int64_t budget_seconds) {
    Request request{"GET", ApiUrl("/v1/task/" + Segment(task_id) + "/result")};
    // Each attempt on a connection of its own: one attempt is then exactly one request.
    request.connection = Connection::Fresh;
    std::optional<Reply> reply;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        reply = Send(request);
        if (reply && reply->status != 404) break;
        reply.reset();
        if (attempt < kAttempts) std::this_thread::sleep_for(Pause(budget_seconds, attempt));
    }
    if (!reply) console::PrintExitError("😕 We couldn't get result, try again in a few seconds!");
    // An empty line would read as an empty result: a body not received whole is a failure.
    if (reply->state == BodyState::TooLarge) {
        console::PrintExitError("📦 The result is larger than " +
                                std::to_string(kMaxReplyBody / (1024 * 1024)) +
                                " MB and was not printed");
    }
    if (reply->state == BodyState::Cut) {
        console::PrintExitError("😕 The result was cut off, try again in a few seconds!");
    }
    return TaskResult{reply->status, std::move(reply->body)};
}

}  // namespace platform
