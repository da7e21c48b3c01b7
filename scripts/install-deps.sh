#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need. Idempotent and quiet: it only calls
# apt-get when something is missing.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config python3 python3-pytest
  libcurl4-openssl-dev nlohmann-json3-dev libyaml-dev libfmt-dev nettle-dev
  libgtest-dev libgmock-dev unicode-data clang-format clang-tidy curl
  ruby ruby-sinatra ruby-webrick
  docker.io docker-registry busybox-static
  clang libclang-rt-14-dev
)
# Installing: the shells whose completions are tested, man and groff for the manual page,
# dpkg-dev for the Debian package's library dependencies, lintian to check the package,
# help2man for vexa-local's manual page.
packages+=(bash-completion zsh fish man-db groff-base dpkg-dev lintian help2man)
# jq runs the scripting examples of README.md in the end-to-end tests.
packages+=(jq)
# openssl names certificate authorities by subject hash for the TLS tests.
packages+=(openssl)
# strace shows which files a save flushes to disk.
packages+=(strace)
# vexa-local serves HTTPS through GnuTLS.
packages+=(libgnutls28-dev)
# Podman's Docker-compatible service, the second engine of the engine tests (runc comes with
# docker.io; netavark is the network stack those tests run it with).
packages+=(podman netavark)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests run under whichever python3 is first on PATH; make sure it has what they import.
# The end-to-end tests open sealed files with the cryptography package.
for module in pytest cryptography; do
  python3 -c "import $module" 2>/dev/null || python3 -m pip install -q "$module"
done

# The release tests run moto's S3 server, which checks request signatures once set up.
moto_version=5.2.1
python3 -c "import importlib.metadata as m, moto.server; assert m.version('moto') == '$moto_version'" \
  2>/dev/null || python3 -m pip install -q "moto[server]==$moto_version"
