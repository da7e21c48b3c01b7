#!/usr/bin/env bash
# The main job on a fresh machine: installs what is missing, builds, starts the local platform
# in the background, and runs a vxcli session against it in a throw-away HOME. Leaves nothing
# running. Usage: scripts/demo.sh [build folder]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build}

bash scripts/install-deps.sh
bash scripts/build.sh "$build"
vx="$root/$build/vxcli"

work=$(mktemp -d)
platform_pid=""
cleanup() {
  if [ -n "$platform_pid" ] && kill -0 "$platform_pid" 2>/dev/null; then
    kill -TERM "$platform_pid"
    wait "$platform_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT INT TERM

key=$(python3 -c 'import uuid; print(uuid.uuid4())')
agent=127.0.0.2
"$root/$build/vexa-local" --port 3100 --api-key "$key" --agent-address "$agent" \
  --result-after 1 >"$work/platform.log" 2>&1 &
platform_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/platform.log" 2>/dev/null && break
  kill -0 "$platform_pid" 2>/dev/null || { cat "$work/platform.log"; exit 1; }
  sleep 0.05
done

export HOME="$work/home" TMPDIR="$work"
mkdir -p "$HOME" "$work/functions"
cd "$work/functions"

step() {
  printf '\n\033[1m$ vxcli %s\033[0m\n' "$*"
  "$vx" "$@"
}

step --version
step --help
step env --name locally
step login --key "$key"
step info
step logout --quiet
step login -k "$key"
step info

# Commands that need further subsystems join this session as they land.
if "$vx" fx lang >/dev/null 2>&1; then
  step function lang
fi

printf '\n\033[1mdone:\033[0m the session ran against the local platform at http://127.0.0.1:3100\n'
