/*
 * Prints closing hints through Println, so in Document mode they are held back. Yellow sits inside
 * Bold, which resumes after the inner reset.
 */
#include "console/publicity.h"

#include <fmt/format.h>

#include "console/colour.h"
#include "console/output.h"
#include "settings/settings.h"

namespace console {

void NeedOtherInfo() {
    Println("\n😉 Need any other information?");
    Println("📝 Tweet it to " + settings::Get(settings::Key::SocialHandle));
}

void CreateNewFunction() {
    Println("\n😁 Let's get creating more!");
    Println(Bold(fmt::format("👉 Use '{}'", Yellow("vxcli function init"))));
}

}  // namespace console
