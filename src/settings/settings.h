// Settings fixed at build time, each overridable at run time by its environment variable.
#pragma once

#include <string>

namespace settings {

enum class Key {
    Version,         // VX_VERSION
    Tagline,         // VX_TAGLINE
    ApiUrl,          // VX_API_URL
    SandboxUrl,      // VX_SANDBOX_URL
    ConsoleUrl,      // VX_CONSOLE_URL
    WebsiteUrl,      // VX_WEBSITE_URL
    SupportEmail,    // VX_SUPPORT_EMAIL
    SocialHandle,    // VX_SOCIAL_HANDLE
    RegistryHost,    // VX_REGISTRY_HOST
    BinfmtImage,     // VX_BINFMT_IMAGE
    BuilderSkip,     // VX_BUILDER_SKIP
    StoreEndpoint,   // VX_STORE_ENDPOINT
    StoreAccessKey,  // VX_STORE_ACCESS_KEY (secret)
    StoreSecretKey,  // VX_STORE_SECRET_KEY (secret)
    StoreRegion,     // VX_STORE_REGION
    AiUrl,           // VX_AI_URL
    AiToken,         // VX_AI_TOKEN (secret)
    GlobalPassphrase,
    FunctionPassphrase,
};

// The value of a setting: the environment variable when it is set (even to an empty text),
// otherwise the build-time default.
std::string Get(Key key);

// The environment variable that overrides `key`.
const char* EnvName(Key key);

}  // namespace settings
