// Functions: registration, reading, editing, capabilities, images, deletion and the list.
#include <algorithm>
#include <array>
#include <cctype>

#include "api/routes.h"
#include "http/json_body.h"
#include "http/replies.h"
#include "services/registry.h"
#include "store/ids.h"

namespace local::api {
namespace {

using nlohmann::json;

// Entries stay upper case, because Register raises the caller's text to upper case before it
// searches here. Its INVALID_LANG message spells the same list out by hand, so a new language has
// to be added in both places.
constexpr std::array<std::string_view, 6> kLanguages = {"GO", "JS", "PY", "CS", "RB", "RS"};
constexpr std::array<std::string_view, 2> kArchitectures = {"amd64", "arm64"};
// Counted on the list as sent, before duplicates are dropped: seventeen times "amd64" is refused.
// The error text in RegisterImage repeats the number.
constexpr std::size_t kMaxArchEntries = 16;

// The empty check is needed because std::all_of holds for an empty range. The cast is needed
// because std::isalnum is undefined for negative values, which a plain char may hold.
bool IsNameValid(std::string_view name) {
    return !name.empty() && name.size() <= 64 && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c));
    });
}

// Docker's tag grammar.
bool IsTagValid(std::string_view tag) {
    auto allowed = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
    };
    // Emptiness is tested first since front() needs at least one character. A dot or hyphen is
    // allowed later but not in front: "v1.0-rc" passes, ".v1" and "-v1" do not.
    return !tag.empty() && tag.size() <= 128 && tag.front() != '.' && tag.front() != '-' &&
           std::all_of(tag.begin(), tag.end(), allowed);
}

// Serves both the full view of a function and the capabilities reply. The keys are the ones
// ReplaceCapabilities reads, so a rename has to be made there too.
json CapabilitiesJson(const store::Capabilities& c) {
    return {{"timeout", c.timeout},
            {"cpuCount", c.cpuCount},
            {"memSize", c.memSize},
            {"networkLatency", c.networkLatency},
            {"privileged", c.privileged},
            {"selfHosted", c.selfHosted},
            {"sync", c.sync}};
}

json FunctionJson(const store::Function& f) {
    json out = {{"id", f.id},
                {"name", f.name},
                {"description", f.description},
                {"lang", f.lang},
                {"type", f.type},
                {"owner", f.owner},
                {"capabilities", CapabilitiesJson(f.capabilities)},
                {"createdAt", ids::FormatTime(f.createdAtMs)}};
    // The key is left out, not sent as null, until RegisterImage has set a runner.
    if (f.runner) out["runner"] = {{"tag", f.runner->tag}, {"arch", f.runner->arch}};
    return out;
}

// Names are unique per owner and compared with case, so "Resize" and "resize" can coexist. Edit
// passes the function's own identifier as `exceptId`, so that sending the current name again is no
// conflict. The caller must be signed in, because `context.user` is dereferenced.
bool NameTaken(const Context& context, std::string_view name, std::string_view exceptId) {
    return std::any_of(context.state.functions.begin(), context.state.functions.end(),
                       [&](const store::Function& f) {
                           return f.owner == context.user->id && f.name == name && f.id != exceptId;
                       });
}

// Nullopt means the value passes. Both ends are included: 10 and 900 are accepted, 9 and 901 get
// the 400 reply.
std::optional<http::Response> CheckTimeout(std::int64_t timeout) {
    if (timeout < 10 || timeout > 900) {
        return replies::Error(400, "INVALID_TIMEOUT", "range is 10-900 seconds");
    }
    return std::nullopt;
}

// An absent field is skipped, which lets Edit change just one of the two. Register needs a name
// and so tests for its presence before calling this.
std::optional<http::Response> CheckNameAndDescription(const std::optional<std::string>& name,
                                                      const std::optional<std::string>& text) {
    if (name && !IsNameValid(*name)) {
        return replies::Error(400, "INVALID_NAME", "1 to 64 letters and digits");
    }
    if (text && !IsDescriptionValid(*text)) {
        return replies::Error(400, "INVALID_DESCRIPTION",
                              "printable ASCII, 256 characters at most");
    }
    return std::nullopt;
}

// Every check comes before the first write to the state, so a refused request leaves no trace of
// the function.
http::Response Register(Context& context) {
    if (context.bodyError) return *context.bodyError;
    const auto& body = context.body;
    std::optional<std::string> name, description, type, lang;
    std::optional<std::int64_t> timeout;
    // The braced list is built in full before the loop starts, so all five fields are read
    // whatever fails. When several are wrong, the error listed first is the one answered.
    for (auto error :
         {json_body::ReadString(body, "name", name),
          json_body::ReadString(body, "description", description),
          json_body::ReadString(body, "type", type), json_body::ReadString(body, "lang", lang),
          json_body::ReadInteger(body, "timeout", timeout)}) {
        if (error) return *error;
    }
    if (!name) return replies::Error(400, "INVALID_NAME", "\"name\" is required");
    if (auto error = CheckNameAndDescription(name, description)) return *error;
    if (type && *type != "DOCKER") return replies::Error(400, "INVALID_TYPE", "only DOCKER");
    std::string language;
    // "py" and "Py" both become "PY". A missing "lang" leaves the text empty, which matches no
    // entry, so it gets the same INVALID_LANG reply as an unknown one.
    for (char c : lang.value_or(""))
        language += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (std::find(kLanguages.begin(), kLanguages.end(), language) == kLanguages.end()) {
        return replies::Error(400, "INVALID_LANG", "one of GO, JS, PY, CS, RB, RS");
    }
    if (timeout) {
        if (auto error = CheckTimeout(*timeout)) return *error;
    }
    if (NameTaken(context, *name, "")) return replies::Error(409, "ALREADY_EXISTS");

    store::Function function;
    function.id = ids::NewObjectId();
    function.owner = context.user->id;
    function.name = *name;
    function.description = description.value_or("");
    function.lang = language;
    function.type = "DOCKER";
    // The default is the lowest value CheckTimeout accepts. The other capabilities keep the
    // initial values of the record until ReplaceCapabilities sets them.
    function.capabilities.timeout = timeout.value_or(10);
    function.createdAtMs = context.nowMs;
    // Both steps are needed: the list is what later requests search, and the noted change is what
    // Handle commits to the data file.
    context.state.functions.push_back(function);
    store::Put(context.changes, function);
    return replies::Json(201, {{"id", function.id}});
}

// Fields that are absent keep their stored value. A body that names none of the three still puts
// the record and answers 204.
http::Response Edit(Context& context, store::Function& function) {
    if (context.bodyError) return *context.bodyError;
    const auto& body = context.body;
    std::optional<std::string> name, description;
    std::optional<std::int64_t> timeout;
    for (auto error : {json_body::ReadString(body, "name", name),
                       json_body::ReadString(body, "description", description),
                       json_body::ReadInteger(body, "timeout", timeout)}) {
        if (error) return *error;
    }
    if (auto error = CheckNameAndDescription(name, description)) return *error;
    if (timeout) {
        if (auto error = CheckTimeout(*timeout)) return *error;
    }
    if (name && NameTaken(context, *name, function.id))
        return replies::Error(409, "ALREADY_EXISTS");
    // `function` is the live record in the state, not a copy, so assignments wait until every
    // check has passed. Writing earlier could leave a half-edited function behind an error reply.
    if (name) function.name = *name;
    if (description) function.description = *description;
    if (timeout) function.capabilities.timeout = *timeout;
    store::Put(context.changes, function);
    return replies::Empty(204);
}

// All values are read and checked into locals first, and only then copied to the live record, so
// an out-of-range field cannot leave a mix of old and new capabilities.
http::Response ReplaceCapabilities(Context& context, store::Function& function) {
    if (context.bodyError) return *context.bodyError;
    const auto& body = context.body;
    std::optional<std::int64_t> timeout, cpuCount, memSize, networkLatency;
    std::optional<bool> privileged, selfHosted, sync;
    for (auto error : {json_body::ReadInteger(body, "timeout", timeout),
                       json_body::ReadInteger(body, "cpuCount", cpuCount),
                       json_body::ReadInteger(body, "memSize", memSize),
                       json_body::ReadInteger(body, "networkLatency", networkLatency),
                       json_body::ReadBool(body, "privileged", privileged),
                       json_body::ReadBool(body, "selfHosted", selfHosted),
                       json_body::ReadBool(body, "sync", sync)}) {
        if (error) return *error;
    }
    // A PUT replaces the whole set; only the latency is the platform's to measure.
    if (!timeout || !cpuCount || !memSize || !privileged || !selfHosted || !sync) {
        return replies::Error(400, "INVALID_BODY",
                              "timeout, cpuCount, memSize, privileged, selfHosted and sync are "
                              "required");
    }
    if (auto error = CheckTimeout(*timeout)) return *error;
    if (*cpuCount < 1 || *cpuCount > 64) return replies::Error(400, "INVALID_CPU", "range is 1-64");
    if (*memSize < 256 || *memSize > 2048) {
        return replies::Error(400, "INVALID_MEMORY", "range is 256-2048 MB");
    }
    if (networkLatency && *networkLatency < 0) {
        return replies::Error(400, "INVALID_BODY", "\"networkLatency\" must not be negative");
    }
    auto& c = function.capabilities;
    c.timeout = *timeout;
    c.cpuCount = *cpuCount;
    c.memSize = *memSize;
    // When the latency is not sent, the stored one stays, unlike the six fields that must be
    // given.
    if (networkLatency) c.networkLatency = *networkLatency;
    c.privileged = *privileged;
    c.selfHosted = *selfHosted;
    c.sync = *sync;
    store::Put(context.changes, function);
    return replies::Empty(204);
}

// Checks the tag and architectures, stores them as the function's runner and records a new build.
// Registering again overwrites the runner but adds another build, so earlier builds stay in the
// list.
http::Response RegisterImage(Context& context, store::Function& function) {
    if (context.bodyError) return *context.bodyError;
    const auto& body = context.body;
    std::optional<std::string> tag;
    if (auto error = json_body::ReadString(body, "tag", tag)) return *error;
    auto arch = body.find("arch");
    // The order matters: `arch` may be dereferenced only once it is known not to be end(). The
    // string check must cover every element because get_ref below throws on another type.
    if (arch == body.end() || !arch->is_array() || arch->size() > kMaxArchEntries ||
        !std::all_of(arch->begin(), arch->end(), [](const json& a) { return a.is_string(); })) {
        return replies::Error(400, "INVALID_BODY", "\"arch\" must be a list of at most 16 strings");
    }
    // Without a registry of its own, the platform knows an image by a well-formed tag built for
    // architectures it can run. Each is kept once, in the order first named.
    std::vector<std::string> architectures;
    for (const auto& item : *arch) {
        const auto& name = item.get_ref<const std::string&>();
        // For example, ["arm64", "amd64", "arm64"] is kept as arm64, amd64.
        if (std::find(architectures.begin(), architectures.end(), name) == architectures.end()) {
            architectures.push_back(name);
        }
    }
    // std::all_of holds for an empty list, hence the separate emptiness test. One unsupported
    // entry fails the whole request: ["amd64", "s390x"] is not runnable.
    bool runnable = !architectures.empty() &&
                    std::all_of(architectures.begin(), architectures.end(), [](const auto& a) {
                        return std::find(kArchitectures.begin(), kArchitectures.end(), a) !=
                               kArchitectures.end();
                    });
    // The tests run from cheap to costly, and the registry is asked only when one is configured
    // and the tag is well formed. A missing tag is answered with 404 here, not with 400.
    if (!tag || !IsTagValid(*tag) || !runnable ||
        (!context.settings.registry.url.empty() &&
         !registry::HoldsTag(context.settings.registry, function.id, *tag))) {
        return replies::Error(404, "IMAGE_NOT_FOUND", "no image with that tag and architecture");
    }
    function.runner = store::Runner{*tag, architectures};
    // With a runner the build is done once the engine holds the image; without, at once.
    auto* runner = context.settings.runner;
    store::Build build{
        ids::NewObjectId(), function.id, *tag, architectures, runner ? "IN_PROGRESS" : "SUCCESS",
        context.nowMs};
    // With a runner the end time is left for BuildFinished, which finds the build by its
    // identifier and sets status, detail and time.
    if (!runner) build.finishedAtMs = context.nowMs;
    context.state.builds.push_back(build);
    if (runner) {
        // The closure owns copies of the identifiers and the image name, because it runs after
        // this method has returned and `build` is gone. If the commit fails, Handle returns before
        // running it and nothing is deployed.
        context.afterCommit.push_back([runner, id = function.id, buildId = build.id,
                                       image = runtime::ImageOf(*runner, function.id, *tag)] {
            runtime::Deploy(*runner, id, buildId, image);
        });
    }
    store::Put(context.changes, function);
    store::Put(context.changes, build);
    return replies::Json(201, {{"id", build.id}, {"tag", build.tag}});
}

http::Response Delete(Context& context, const store::Function& function) {
    // A copy: removing the function frees the text it holds.
    const std::string id = function.id;
    if (auto* runner = context.settings.runner) {
        // Worked out before the removal, while the runner's tag can still be read. It is empty for
        // a function that has had no image registered.
        const auto image =
            function.runner ? runtime::ImageOf(*runner, id, function.runner->tag) : "";
        context.afterCommit.push_back([runner, id, image] { runtime::Forget(*runner, id, image); });
    }
    // `function` refers to an element that this call removes, so from here on only `id` may be
    // used.
    store::RemoveFunction(context.state, id);
    store::Remove(context.changes, store::Kind::Function, id);
    return replies::Empty(204);
}

http::Response List(Context& context) {
    // The count and the page cover the caller's functions only. Entries are shorter than
    // FunctionJson's: type, owner, capabilities and runner are left to the single view.
    return PagedList(
        context, context.state.functions,
        [&](const store::Function& f) { return f.owner == context.user->id; },
        [](const store::Function& f) -> json {
            return {{"id", f.id},
                    {"name", f.name},
                    {"description", f.description},
                    {"lang", f.lang},
                    {"createdAt", ids::FormatTime(f.createdAtMs)}};
        });
}

// Answers with `answer` for the caller's own function of that identifier, or 404.
template <typename Answer>
http::Response WithOwnFunction(Context& context, std::string_view functionId, Answer answer) {
    // The lookup gives null for an unknown identifier, another account's function and a caller who
    // is not signed in. All three get the same 404, so the reply does not reveal that someone
    // else's function exists. `answer` receives the live record and may change it.
    auto* function = FindOwnFunction(context, functionId);
    if (!function) return replies::Error(404, "NOT_FOUND", "no such function");
    return answer(*function);
}

}  // namespace

http::Response RegisterFunction(Context& context, std::string_view) {
    return Register(context);
}

http::Response ListFunctions(Context& context, std::string_view) {
    return List(context);
}

http::Response ShowFunction(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId, [](const store::Function& function) {
        return replies::Json(200, FunctionJson(function));
    });
}

http::Response EditFunction(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId,
                           [&](store::Function& function) { return Edit(context, function); });
}

http::Response DeleteFunction(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId,
                           [&](store::Function& function) { return Delete(context, function); });
}

http::Response ShowCapabilities(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId, [](const store::Function& function) {
        return replies::Json(200, CapabilitiesJson(function.capabilities));
    });
}

http::Response SetCapabilities(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId, [&](store::Function& function) {
        return ReplaceCapabilities(context, function);
    });
}

http::Response RegisterRunner(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId, [&](store::Function& function) {
        return RegisterImage(context, function);
    });
}

// Tells whether the function exists for this caller: 200 with its identifier, or the 404 of
// WithOwnFunction.
http::Response CheckFunction(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId, [](const store::Function& function) {
        return replies::Json(200, {{"id", function.id}});
    });
}

http::Response FunctionMetrics(Context& context, std::string_view functionId) {
    return WithOwnFunction(context, functionId, [&](const store::Function& function) {
        return MetricsOf(context, function);
    });
}

}  // namespace local::api
