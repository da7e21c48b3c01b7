// vx-template-export: the template store's copy operations as a command, for tests.
//
//   vx-template-export template CODE DEST       starter template of CODE into DEST
//   vx-template-export source CODE DEST         runtime wrapper of CODE into DEST
//   vx-template-export function SRC BUILD_DIR   function folder SRC into BUILD_DIR/function
//   vx-template-export list                     every stored entry, folders ending in "/"
//
// The copies report nothing, like in vxcli; a language code with no templates is refused here
// so that a test with a typo fails loudly instead of copying nothing.
#include <cstdio>
#include <string>
#include <string_view>

#include "console/exit.h"
#include "templates/copy.h"
#include "templates/function_copy.h"
#include "templates/language.h"
#include "templates/store.h"

namespace {

int Usage() {
    std::fputs(
        "usage: vx-template-export template CODE DEST\n"
        "       vx-template-export source CODE DEST\n"
        "       vx-template-export function SRC BUILD_DIR\n"
        "       vx-template-export list\n",
        stderr);
    return 2;
}

int List() {
    for (const templates::Entry& entry : templates::Entries()) {
        const bool folder = entry.kind == templates::EntryKind::Folder;
        std::printf("%.*s%s\n", static_cast<int>(entry.path.size()), entry.path.data(),
                    folder ? "/" : "");
    }
    return 0;
}

int Run(int argc, char** argv) {
    if (argc == 2 && std::string_view(argv[1]) == "list") return List();
    if (argc != 4) return Usage();
    const std::string_view what = argv[1];
    if (what == "function") {
        templates::CopyFunction(argv[2], argv[3]);
        return 0;
    }
    if (what != "template" && what != "source") return Usage();
    if (!templates::IsLanguage(argv[2])) {
        std::fprintf(stderr, "vx-template-export: unknown language code \"%s\"\n", argv[2]);
        return 2;
    }
    if (what == "template") {
        templates::CopyTemplate(argv[2], argv[3]);
    } else {
        templates::CopySource(argv[2], argv[3]);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return Run(argc, argv);
    } catch (const console::ExitRequest& request) {
        return request.status;
    }
}
