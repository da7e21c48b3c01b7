# Build-time defaults of every setting. Each one can be overridden when the program runs by the
# environment variable of the same name (see src/settings/settings.h).
set(VX_VERSION "" CACHE STRING "Release number yy.mm.dd; empty means today's date at start-up")
set(VX_TAGLINE "serverless functions on your terms" CACHE STRING "One-line tagline shown in help")

set(VX_API_URL "https://api.vexa.cloud" CACHE STRING "Production API base URL")
set(VX_SANDBOX_URL "https://sandbox.vexa.cloud" CACHE STRING "Sandbox API base URL")
set(VX_CONSOLE_URL "https://console.vexa.cloud" CACHE STRING "Web console base address")
set(VX_WEBSITE_URL "https://vexa.cloud" CACHE STRING "Product website")
set(VX_SUPPORT_EMAIL "support@vexa.cloud" CACHE STRING "Support e-mail address")
set(VX_SOCIAL_HANDLE "@vexacloud" CACHE STRING "Social-media handle with its leading @")
set(VX_REGISTRY_HOST "registry.vexa.cloud" CACHE STRING "Container registry host")
set(VX_BINFMT_IMAGE "docker.io/tonistiigi/binfmt:qemu-v8.1.5" CACHE STRING "binfmt installer image")
set(VX_BUILDER_SKIP "skip" CACHE STRING "Value of BUILDER that skips the builder set-up")
set(VX_STORE_ENDPOINT "storage.vexa.cloud" CACHE STRING "Object store host or http(s)://host:port")
set(VX_STORE_REGION "us-east-1" CACHE STRING "Object store region, part of every signature")
set(VX_AI_URL "https://api.openai.com/v1" CACHE STRING "Chat-completions base address")
set(VX_GLOBAL_PASSPHRASE "Vx7#qLm2!pR9tZ4wK8sD1fG6hJ3bN5cX" CACHE STRING "Passphrase sealing .vxconf")
set(VX_FUNCTION_PASSPHRASE "fN3$kT8pW1zQ6rY4vB9mC2xL7dH5jS0a" CACHE STRING "Passphrase sealing .vxfunction")

# Secrets: never stored in the repository; pass them with -D at build time or in the environment.
set(VX_STORE_ACCESS_KEY "" CACHE STRING "Object-store access key (secret)")
set(VX_STORE_SECRET_KEY "" CACHE STRING "Object-store secret key (secret)")
set(VX_AI_TOKEN "" CACHE STRING "Chat-completions token, standard Base64 (secret)")


  string(LENGTH "${VX_GLOBAL_PASSPHRASE}" g)
  string(LENGTH "${VX_FUNCTION_PASSPHRASE}" f)
  if(NOT g EQUAL 32 OR NOT f EQUAL 32)
    message(FATAL_ERROR "VX_GLOBAL_PASSPHRASE and VX_FUNCTION_PASSPHRASE must be 32 characters")
  endif()


configure_file(${CMAKE_CURRENT_LIST_DIR}/settings_defaults.h.in
               ${CMAKE_BINARY_DIR}/generated/settings/settings_defaults.h @ONLY)
