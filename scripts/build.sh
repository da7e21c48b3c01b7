#!/usr/bin/env bash
# Configures and builds into a folder (default build/). Extra arguments go to CMake's configure
# step, e.g. scripts/build.sh build-asan -DVX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
shift || true
cmake -S . -B "$dir" -G Ninja -DVX_BUILD_TESTS=ON "$@" >/dev/null
cmake --build "$dir" -j "$(nproc)"
