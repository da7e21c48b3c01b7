#include "engine/api.h"

#include "engine/reply_decoder.h"

namespace engine::api {
namespace {

bool Succeeded(const std::optional<Reply>& reply) {
    return reply && reply->status >= 200 && reply->status <= 299;
}

// No parameter is sent for an empty map, rather than an empty JSON object.
Query WithFilters(Query query, const Filters& filters) {
    if (!filters.empty()) query.emplace_back("filters", FiltersJson(filters));
    return query;
}

// The engine reports a failed pull inside the progress stream ({"error": ...}) after answering
// 200, so the lines are looked at one by one as they pass.
class PullWatcher {
  public:
    // Pieces may split a line anywhere, so line_ carries the unfinished part over to the next
    // call. Bytes past kMaxLine are dropped until the next line end, which bounds the memory. It
    // returns true even after an error, so the stream is read on.
    bool Feed(std::string_view piece) {
        for (char c : piece) {
            if (c == '\n') {
                Check();
                line_.clear();
            } else if (line_.size() < kMaxLine) {
                line_ += c;
            }
        }
        return true;
    }
    // Ask only after the stream has ended: the last line may lack a line end, and Feed would then
    // not have checked it.
    bool Failed() {
        Check();
        return failed_;
    }

  private:
    static constexpr size_t kMaxLine = 64 * 1024;
    void Check() {
        // A cheap filter before parsing: the missing closing quote lets it match both "error" and
        // "errorDetail". The parse then rules out lines where the text merely occurs inside a
        // value.
        if (line_.find("\"error") == std::string::npos) return;
        const nlohmann::json message = ParseJson(line_);
        if (message.is_object() && (message.contains("error") || message.contains("errorDetail"))) {
            failed_ = true;
        }
    }
    std::string line_;
    bool failed_ = false;
};

StreamResult ReadFrames(Client& client, std::string_view method, const std::string& path,
                        const Query& query, const FrameDecoder::Sink& sink,
                        const std::function<void()>& on_start = {}) {
    FrameDecoder decoder(sink);
    const StreamEnd end = client.Stream(
        method, path, query, std::nullopt,
        [&](std::string_view piece) { return decoder.Feed(piece); }, on_start);
    if (end.status < 200 || end.status > 299) return StreamResult::Refused;
    // A complete transfer is not enough: if its last frame is unfinished, the decoder is not at a
    // boundary and the result is Broken.
    return end.complete && decoder.AtBoundary() ? StreamResult::Ended : StreamResult::Broken;
}

// A successful reply's kept members, decoded as the reply arrives.
std::optional<nlohmann::json> CallKept(Client& client, std::string_view method,
                                       const std::string& path, const Query& query, KeptPaths kept,
                                       long* status = nullptr) {
    ReplyDecoder decoder(kept);
    const StreamEnd end =
        client.Stream(method, path, query, std::nullopt,
                      [&](std::string_view piece) { return decoder.Feed(piece); });
    std::optional<nlohmann::json> value = decoder.Finish();
    if (status != nullptr) *status = end.status;
    if (end.status < 200 || end.status > 299 || !end.complete) return std::nullopt;
    if (!value) client.Unusable("its reply was not the JSON it should be");
    return value;
}

}  // namespace

// Each value becomes a key set to true: label with a and b gives {"label":{"a":true,"b":true}}.
// Duplicate values therefore collapse into one.
std::string FiltersJson(const Filters& filters) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [name, values] : filters) {
        nlohmann::json set = nlohmann::json::object();
        for (const std::string& value : values) set[value] = true;
        object[name] = set;
    }
    return object.dump();
}

bool PullImage(Client& client, const std::string& image) {
    std::string name = image;
    std::string tag = "latest";
    // Only a last colon with no "/" after it starts a tag. "host:5000/app" keeps its port and gets
    // "latest"; "host:5000/app:1.2" splits into "host:5000/app" and "1.2". With an "@" the colon
    // belongs to a digest, so the name stays whole.
    const size_t colon = image.rfind(':');
    if (colon != std::string::npos && image.find('/', colon) == std::string::npos &&
        image.find('@') == std::string::npos) {
        name = image.substr(0, colon);
        tag = image.substr(colon + 1);
    }
    PullWatcher watcher;
    const StreamEnd end =
        client.Stream("POST", "/images/create", {{"fromImage", name}, {"tag", tag}}, std::nullopt,
                      [&](std::string_view piece) { return watcher.Feed(piece); });
    return end.complete && !watcher.Failed();
}

Created CreateContainer(Client& client, const std::string& name, const nlohmann::json& body) {
    Query query;
    if (!name.empty()) query.emplace_back("name", name);
    const std::optional<Reply> reply = client.Call("POST", "/containers/create", query, body);
    Created created;
    if (!reply) {
        created.error = "Cannot connect to the Docker daemon";
        return created;
    }
    if (!Succeeded(reply)) {
        created.error = ErrorMessage(reply->body);
        return created;
    }
    // An unreadable body becomes null, fails the object test and leaves the id empty, so it ends
    // in the same error as a reply without an Id.
    const nlohmann::json value = DecodeKept(reply->body, kCreatedPaths).value_or(nullptr);
    if (value.is_object() && value.contains("Id") && value["Id"].is_string()) {
        created.id = value["Id"].get<std::string>();
    }
    if (created.id.empty()) created.error = "the engine's reply names no container";
    return created;
}

// Docker answers 304 for a container that is already running, which is outside 2xx and gives
// false.
bool StartContainer(Client& client, const std::string& id) {
    return Succeeded(client.Call("POST", "/containers/" + client.Segment(id) + "/start"));
}

// Call it after the container was started: "not-running" already holds for one that never ran, so
// the wait would return at once.
std::optional<int64_t> WaitContainer(Client& client, const std::string& id) {
    const std::optional<nlohmann::json> reply =
        CallKept(client, "POST", "/containers/" + client.Segment(id) + "/wait",
                 {{"condition", "not-running"}}, kWaitPaths);
    if (!reply || !reply->is_object()) return std::nullopt;
    const nlohmann::json& value = *reply;
    const auto error = value.find("Error");
    // A null Error or an empty Message does not count as a failure; the status code is then still
    // read.
    if (error != value.end() && error->is_object() && error->contains("Message") &&
        (*error)["Message"].is_string() && !(*error)["Message"].get<std::string>().empty()) {
        return std::nullopt;
    }
    const auto status = value.find("StatusCode");
    if (status == value.end() || !status->is_number_integer()) return std::nullopt;
    return status->get<int64_t>();
}

Inspected InspectContainer(Client& client, const std::string& id) {
    long status = 0;
    std::optional<nlohmann::json> value = CallKept(
        client, "GET", "/containers/" + client.Segment(id) + "/json", {}, kInspectPaths, &status);
    if (status == 404) return {std::nullopt, Presence::Missing};
    if (value && !value->is_object()) client.Unusable("its reply was not a container");
    if (!value || !value->is_object()) return {std::nullopt, Presence::Unknown};
    return {std::move(value), Presence::Found};
}

bool StopContainer(Client& client, const std::string& id, int seconds) {
    return Succeeded(client.Call("POST", "/containers/" + client.Segment(id) + "/stop",
                                 {{"t", std::to_string(seconds)}}));
}

bool RenameContainer(Client& client, const std::string& id, const std::string& name) {
    return Succeeded(
        client.Call("POST", "/containers/" + client.Segment(id) + "/rename", {{"name", name}}));
}

bool RemoveContainer(Client& client, const std::string& id) {
    return Succeeded(
        client.Call("DELETE", "/containers/" + client.Segment(id), {{"force", "1"}, {"v", "1"}}));
}

std::optional<nlohmann::json> ListContainers(Client& client, const Filters& filters, int limit) {
    Query query;
    if (limit > 0) query.emplace_back("limit", std::to_string(limit));
    std::optional<nlohmann::json> value = CallKept(
        client, "GET", "/containers/json", WithFilters(query, filters), kContainerListPaths);
    if (value && !value->is_array()) client.Unusable("its reply was not a list of containers");
    if (!value || !value->is_array()) return std::nullopt;
    return value;
}

std::optional<nlohmann::json> ListImages(Client& client, const Filters& filters) {
    std::optional<nlohmann::json> value =
        CallKept(client, "GET", "/images/json", WithFilters({}, filters), kImageListPaths);
    if (!value || !value->is_array()) return std::nullopt;
    return value;
}

bool RemoveImage(Client& client, const std::string& id) {
    return Succeeded(client.Call("DELETE", "/images/" + client.Segment(id), {{"force", "1"}}));
}

// "tail" picks the starting point: "0" skips what was already printed, "all" replays it before
// following.
StreamResult FollowLogs(Client& client, const std::string& id, const FrameDecoder::Sink& sink,
                        const std::function<void()>& on_start, LogsFrom from) {
    return ReadFrames(client, "GET", "/containers/" + client.Segment(id) + "/logs",
                      {{"stdout", "1"},
                       {"stderr", "1"},
                       {"follow", "1"},
                       {"tail", from == LogsFrom::Now ? "0" : "all"}},
                      sink, on_start);
}

// Output printed before the attachment is not replayed, so to miss nothing, start the container
// only after `on_start` has run.
StreamResult AttachStderr(Client& client, const std::string& id, const FrameDecoder::Sink& sink,
                          const std::function<void()>& on_start) {
    return ReadFrames(client, "POST", "/containers/" + client.Segment(id) + "/attach",
                      {{"stream", "1"}, {"stderr", "1"}}, sink, on_start);
}

}  // namespace engine::api
