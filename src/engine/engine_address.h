// Which engine the docker command itself would talk to, and how: DOCKER_HOST first, else the
// context that DOCKER_CONTEXT or the docker configuration names, with its TLS material.
#pragma once

#include <optional>
#include <string>

#include "net/exchange.h"

namespace engine {

struct EngineAddress {
    std::string host;                   // "unix:///path" or "tcp://host:port", as given
    std::optional<net::ClientTls> tls;  // the files to speak TLS with, when the engine wants it
};

// DOCKER_HOST, with TLS when DOCKER_TLS_VERIFY is set (files in DOCKER_CERT_PATH, else the docker
// configuration folder); without it, the current context's endpoint through the docker command
// (which follows DOCKER_CONTEXT itself) and that context's stored TLS files. When the docker
// command cannot be run or fails, prints why and ends the process with status 1.
EngineAddress FindEngine();

// The folder of the docker command's configuration: DOCKER_CONFIG, else ~/.docker.
std::string DockerConfigFolder();

// The TLS files of the context called `name` under `config_folder` (contexts/tls/<its
// folder>/docker), or nothing when it keeps none.
std::optional<net::ClientTls> ContextTls(const std::string& config_folder, const std::string& name);

// The context the docker command's configuration names as the current one: DOCKER_CONTEXT, else
// "currentContext" of config.json; empty for the default context.
std::string CurrentContextName(const std::string& config_folder);

}  // namespace engine
