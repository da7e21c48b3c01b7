#!/usr/bin/env bash
# Builds the publisher as one static binary and, when an engine is reachable (DOCKER_HOST or
# the current context) and --image is given, makes its image locally: a root holding only the
# binary and an empty /tmp, imported with the binary as its entry point. No base image is pulled.
#   build.sh OUT_DIR [--image NAME]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="$(mkdir -p "$1" && cd "$1" && pwd)"
shift
image=""
if [ "${1:-}" = "--image" ]; then image="$2"; fi

(cd "$here" && CGO_ENABLED=0 go build -trimpath -ldflags='-s -w' -o "$out/publisher" .)

if [ -n "$image" ]; then
  root="$(mktemp -d)"
  trap 'rm -rf "$root"' EXIT
  mkdir -m 1777 "$root/tmp"
  cp "$out/publisher" "$root/publisher"
  tar -C "$root" --owner=0 --group=0 -cf "$out/publisher-root.tar" publisher tmp
  docker import --change 'ENTRYPOINT ["/publisher"]' "$out/publisher-root.tar" "$image" >/dev/null
fi
