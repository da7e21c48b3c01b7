#include "commands/function_scaffold.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/flag_names.h"
#include "commands/json_document.h"
#include "config/function_config.h"
#include "config/global_config.h"
#include "config/save_failure.h"
#include "config/uuid.h"
#include "console/exit.h"
#include "console/output.h"
#include "console/visible.h"
#include "platform/function_api.h"
#include "platform/http_error.h"
#include "templates/copy.h"
#include "templates/folder.h"
#include "templates/language.h"
#include "templates/path.h"
#include "validate/identifiers.h"
#include "validate/language.h"
#include "validate/no_checks.h"
#include "validate/numbers.h"
#include "validate/session.h"
#include "validate/text_fields.h"

namespace commands {
namespace {

// Makes the function's folder below `working` and moves into it, so that the record is saved
// there. Returns the folder's path.
std::string EnterNewFolder(const std::string& working, const std::string& name) {
    // The name may come from the platform: anything but one plain folder name would let the
    // reply decide where on this machine files are written.
    if (name.empty() || name == "." || name == ".." ||
        name.find_first_of(std::string_view("/\0", 2)) != std::string::npos ||
        console::Visible(name) != name) {
        // Refusing "/" stops names such as "../x" or "/tmp/x", which would lead out of the working
        // folder. The search set is given its length of 2 because a plain C string would end at
        // the NUL and leave that character untested. A name that Visible would alter is refused as
        // well.
        console::PrintExitError("📁 Failed to create folder");
    }
    std::string folder = templates::JoinPath(working, name);
    templates::CreateFolder(folder);
    // From here on relative paths point into the new folder, for the rest of the process.
    if (chdir(folder.c_str()) != 0) console::PrintExitError("📁 Failed to enter folder " + name);
    return folder;
}

// A function made in a folder that already holds files must leave every one of them as it was:
// ends the process naming those the template or the record would replace, before anything is
// written here or on the platform.
void RefuseToOverwrite(const std::string& folder, const std::string& language) {
    std::vector<std::string> present = templates::TemplateEntriesPresent(language, folder);
    struct stat info;
    if (::lstat(templates::JoinPath(folder, ".vxfunction").c_str(), &info) == 0) {
        present.emplace_back(".vxfunction");
    }
    if (present.empty()) return;
    std::string names;
    for (const std::string& name : present) {
        if (!names.empty()) names += ", ";
        names += console::Visible(name);
    }
    console::PrintExitError("📄 Already in this folder, nothing was written: " + names);
}

// The record written and the folder it was written in.
void PrintFunction(const config::FunctionConfig& function, const std::string& folder) {
    // The caller passes the folder because the record does not supply it.
    nlohmann::json document = FunctionJson(function);
    document["folder"] = folder;
    PrintJson(document);
}

}  // namespace

void FunctionInit(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    const bool offline = flags.Boolean(cli::flag::kOffline);
    validate::IsLoginValid(offline ? validate::Renew::No : validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    const std::string name = validate::IsNameValid(flags);
    const std::string language = validate::IsLanguageValid(flags);
    const std::string description = validate::IsDescriptionValid(flags);
    const int64_t timeout = validate::IsTimeoutValid(flags, validate::Defaults::Use);

    const std::string working = templates::WorkingFolder();
    validate::CheckWritePermissions(working);
    const bool here = flags.Boolean(cli::flag::kNoFolder);
    if (here) RefuseToOverwrite(working, language);

    config::FunctionConfig& function = config::Function();
    function.Name = name;
    function.Description = description;
    function.Owner = config::Global().User.ID;
    function.UUID = config::NewUuid();
    function.Language = language;
    function.Capabilities.Timeout = timeout;
    function.Capabilities.CPUCount = 1;
    function.Capabilities.MemSize = 256;
    function.Capabilities.NetworkLatency = 0;
    function.Capabilities.Privileged = true;
    function.Capabilities.SelfHosted = false;
    if (!offline) {
        console::Println("📡 Sharing information...");
        const bool decoded = platform::RegisterFunction(function);
        // Refused in either form, before anything is written: the record would hold no ID, and
        // with `register` set it could never register the function again.
        if (!decoded) platform::UnreadableReply();
    }

    const std::string target = here ? working : EnterNewFolder(working, name);
    console::Println("📄 Copying template...");
    if (const auto failure = templates::CopyTemplate(language, target)) {
        console::PrintExitError(templates::DescribeFailure(*failure));
    }

    console::Println("📝 Saving configuration...");
    if (!function.Save()) console::PrintExitError(config::FunctionSaveFailed());
    console::Println("🌱 Function created successfully!");
    if (form == Form::Json) PrintFunction(function, target);
}

void FunctionRestore(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    console::Println("👷 Validating inputs...");
    const std::string id = validate::IsIDValid(flags);
    console::Println("🔍 Obtaining information...");
    // Refused in either form: the record written from it would have no name or language.
    if (!platform::GetFunction(id)) platform::UnreadableReply();

    const std::string working = templates::WorkingFolder();
    validate::CheckWritePermissions(working);
    config::FunctionConfig& function = config::Function();
    std::string target = working;
    if (!flags.Boolean(cli::flag::kQuiet)) {
        target = EnterNewFolder(working, function.Name);
        console::Println("📄 Copying template...");
        if (const auto failure = templates::CopyTemplate(function.Language, target)) {
            console::PrintExitError(templates::DescribeFailure(*failure));
        }
    }
    console::Println("📝 Creating config file...");
    if (!function.Save()) console::PrintExitError(config::FunctionSaveFailed());
    console::Println("🧬 Function restored successfully!");
    if (form == Form::Json) PrintFunction(function, target);
}

void FunctionSync(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::Yes);
    config::FunctionConfig& function = config::Function();
    function.Load();
    console::Println("👷 Validating inputs...");
    console::Println("🔍 Obtaining information...");
    // Refused in either form, before the record is saved: it would lose its fields.
    if (!platform::SyncFunction(function.ID)) platform::UnreadableReply();
    if (!function.Save()) console::PrintExitError(config::FunctionSaveFailed());
    console::Println("🛸 Function synchronised successfully!");
    if (form == Form::Json) PrintJson(FunctionJson(function));
}

void FunctionLang(const cli::Context& flags) {
    const Form form = ChooseOutputForm(flags);
    validate::IsLoginValid(validate::Renew::No);
    console::Println("🔖 Available languages:");
    std::array<templates::Language, templates::kLanguageTable.size()> listed{};
    for (const templates::Language& language : templates::kLanguageTable) {
        listed[static_cast<size_t>(language.listed_at)] = language;
    }
    if (form == Form::Json) {
        nlohmann::json languages = nlohmann::json::array();
        for (const templates::Language& language : listed) {
            languages.push_back({{"lang", std::string(language.code)},
                                 {"name", std::string(language.title)},
                                 {"version", std::string(language.version)}});
        }
        PrintJson({{"totalCount", languages.size()}, {"results", std::move(languages)}});
        return;
    }
    for (const templates::Language& language : listed) {
        console::Println(
            fmt::format("🔆 {} → {} ({})", language.title, language.code, language.version));
    }
    console::Println("\n😉 We are working to bring new languages!");
}

}  // namespace commands
