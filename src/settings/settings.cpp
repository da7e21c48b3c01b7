#include "settings/settings.h"

#include <cstdlib>

#include "settings/settings_defaults.h"

namespace settings {
namespace {

struct Entry {
    const char* env;
    const char* fallback;
};

Entry Lookup(Key key) {
    namespace d = defaults;
    switch (key) {
        case Key::Version:
            return {"VX_VERSION", d::kVersion};
        case Key::Tagline:
            return {"VX_TAGLINE", d::kTagline};
        case Key::ApiUrl:
            return {"VX_API_URL", d::kApiUrl};
        case Key::SandboxUrl:
            return {"VX_SANDBOX_URL", d::kSandboxUrl};
        case Key::ConsoleUrl:
            return {"VX_CONSOLE_URL", d::kConsoleUrl};
        case Key::WebsiteUrl:
            return {"VX_WEBSITE_URL", d::kWebsiteUrl};
        case Key::SupportEmail:
            return {"VX_SUPPORT_EMAIL", d::kSupportEmail};
        case Key::SocialHandle:
            return {"VX_SOCIAL_HANDLE", d::kSocialHandle};
        case Key::RegistryHost:
            return {"VX_REGISTRY_HOST", d::kRegistryHost};
        case Key::BinfmtImage:
            return {"VX_BINFMT_IMAGE", d::kBinfmtImage};
        case Key::BuilderSkip:
            return {"VX_BUILDER_SKIP", d::kBuilderSkip};
        case Key::StoreEndpoint:
            return {"VX_STORE_ENDPOINT", d::kStoreEndpoint};
        case Key::StoreAccessKey:
            return {"VX_STORE_ACCESS_KEY", d::kStoreAccessKey};
        case Key::StoreSecretKey:
            return {"VX_STORE_SECRET_KEY", d::kStoreSecretKey};
        case Key::StoreRegion:
            return {"VX_STORE_REGION", d::kStoreRegion};
        case Key::AiUrl:
            return {"VX_AI_URL", d::kAiUrl};
        case Key::AiToken:
            return {"VX_AI_TOKEN", d::kAiToken};
        case Key::GlobalPassphrase:
            return {"VX_GLOBAL_PASSPHRASE", d::kGlobalPassphrase};
        case Key::FunctionPassphrase:
            return {"VX_FUNCTION_PASSPHRASE", d::kFunctionPassphrase};
    }
    return {"", ""};
}

}  // namespace

std::string Get(Key key) {
    const Entry entry = Lookup(key);
    if (const char* value = std::getenv(entry.env)) return value;
    return entry.fallback;
}

const char* EnvName(Key key) {
    return Lookup(key).env;
}

}  // namespace settings
