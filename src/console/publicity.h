// The closing lines printed last by some commands.
#pragma once

namespace console {

// "Need any other information?" and the social-media line.
void NeedOtherInfo();

// "Let's get creating more!" and the hint to create a function.
void CreateNewFunction();

}  // namespace console
