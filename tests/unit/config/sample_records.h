// Records with every field set, as a sign-in and a registered function leave them; the record
// tests start from these and change what they are about.
#pragma once

#include "config/function_config.h"
#include "config/global_config.h"
#include "config/instant.h"

namespace config_test {

inline config::GlobalConfig SignedIn() {
    config::GlobalConfig c;
    c.User = {"65f1c0ffee0123456789abcd", "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f", "a.b+c@d.test"};
    c.AccessToken = {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2lnbmF0dXJl_-x",
                     *config::ParseRfc3339("2026-03-01T09:08:07.000000123Z")};
    c.Emulator = true;
    c.Server = "https://api.vexa.cloud";
    c.Registry = "api.vexa.cloud";
    c.Version = "1.26.01.28";
    c.Tty = true;
    return c;
}

inline config::FunctionConfig Registered() {
    config::FunctionConfig c;
    c.ID = "65f1c0ffee0123456789abcd";
    c.UUID = "9b2c4c5e-4c1f-4d9a-8f2e-6a7b8c9d0e1f";
    c.Name = "hello";
    c.Owner = "a@b.test";
    c.Language = "py";
    c.Register = true;
    c.Capabilities = {900, 4, 2048, -7, true, false, true};
    return c;
}

}  // namespace config_test
