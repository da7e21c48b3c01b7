// vxcli-docgen: writes the shell completions and the manual page from the command tree, so
// that neither can drift from the program.
//
//   vxcli-docgen OUT_DIR SETTINGS_FILE VERSION DATE
//
// SETTINGS_FILE holds one "VARIABLE<TAB>meaning" line per build setting. The files land below
// OUT_DIR in the layout they are installed with (share/...).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "commands/tree.h"
#include "docgen/bash_completion.h"
#include "docgen/fish_completion.h"
#include "docgen/man_page.h"
#include "docgen/zsh_completion.h"
#include "settings/settings.h"

namespace {

std::map<std::string, std::string> ReadMeanings(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read " + path);
    for (std::string line; std::getline(in, line);) {
        const size_t tab = line.find('\t');
        if (tab != std::string::npos) out[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return out;
}

// Every variable the program reads a setting from, in the order the program declares them.
std::vector<docgen::Setting> Settings(const std::map<std::string, std::string>& meanings) {
    std::vector<docgen::Setting> out;
    for (const settings::table::Entry& entry : settings::table::kEntries) {
        const std::string variable = entry.variable;
        const auto meaning = meanings.find(variable);
        if (meaning == meanings.end() || meaning->second.empty()) {
            throw std::runtime_error("no description for the setting " + variable);
        }
        out.push_back({variable, meaning->second});
    }
    return out;
}

void Write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: vxcli-docgen OUT_DIR SETTINGS_FILE VERSION DATE\n";
        return 2;
    }
    try {
        const std::filesystem::path share = std::filesystem::path(argv[1]) / "share";
        const cli::App app = commands::BuildApp(argv[3]);
        for (const std::string& line : docgen::ExampleSession()) {
            if (const auto error = docgen::CheckExample(app, line)) {
                throw std::runtime_error("example session: " + *error);
            }
        }
        const docgen::ManPageInput input{argv[4], Settings(ReadMeanings(argv[2]))};

        Write(share / "bash-completion" / "completions" / "vxcli", docgen::BashCompletion(app));
        Write(share / "zsh" / "site-functions" / "_vxcli", docgen::ZshCompletion(app));
        Write(share / "fish" / "vendor_completions.d" / "vxcli.fish", docgen::FishCompletion(app));
        Write(share / "man" / "man1" / "vxcli.1", docgen::ManPage(app, input));
    } catch (const std::exception& error) {
        std::cerr << "vxcli-docgen: " << error.what() << "\n";
        return 1;
    }
    return 0;
}
