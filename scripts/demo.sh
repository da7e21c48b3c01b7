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
source scripts/private-engine.sh
source scripts/buildkit.sh
store_pid=""
cleanup() {
  set +e  # every step of the clean-up runs, whatever the one before it did
  # The platform first: it removes its function containers from the engine as it stops.
  if [ -n "$platform_pid" ] && kill -0 "$platform_pid" 2>/dev/null; then
    kill -TERM "$platform_pid"
    wait "$platform_pid" 2>/dev/null || true
  fi
  stop_demo_deploy
  stop_buildkitd
  stop_private_engine
  if [ -n "$store_pid" ] && kill -0 "$store_pid" 2>/dev/null; then
    kill -TERM "$store_pid"
    wait "$store_pid" 2>/dev/null || true
  fi
  rm -rf "$work" 2>/dev/null || echo "demo: some files under $work could not be removed" >&2
}
trap cleanup EXIT INT TERM

key=$(python3 -c 'import uuid; print(uuid.uuid4())')
agent=127.0.0.2
source scripts/demo-deploy.sh
start_image_registry "$work/images"
# Builds, local runs and the local platform's own function runs all use a private Docker engine
# (scripts/private-engine.sh): the platform pulls each deployed image into it and runs the
# function there when it is invoked.
start_private_engine "$work/engine"
if docker buildx version 2>/dev/null | grep -q standin; then
  # No buildx here: the real one and BuildKit (scripts/buildkit.sh) build the templates' own
  # Dockerfiles instead of the tests' stand-in, on local stand-ins of their base images.
  install_real_builder
  start_buildkitd "$work/buildkit" "$PRIVATE_ENGINE_MIRROR"
  use_real_buildx "$DOCKER_CONFIG"
  bash scripts/base-substitutes.sh build "$buildkitd_addr" "$PRIVATE_ENGINE_MIRROR" \
    "$work/base-images" go py
  rm -rf "$work/base-images"  # pushed: the roots are not needed again
  bash scripts/base-substitutes.sh check "$PRIVATE_ENGINE_MIRROR" \
    templates/source/go/Dockerfile.stub templates/source/py/Dockerfile.stub
  docker buildx create --name vexa --driver remote "$buildkitd_addr" >/dev/null
  echo "🔨 building with buildx $real_builder_buildx_version on BuildKit" \
    "$real_builder_buildkit_version at $buildkitd_addr; base images are local stand-ins" \
    "(scripts/base-substitutes.sh)"
fi
"$root/$build/vexa-local" --memory --port 3100 --api-key "$key" --agent-address "$agent" \
  --result-after 1 --registry "http://$image_registry" >"$work/platform.log" 2>&1 &
platform_pid=$!
for _ in $(seq 100); do
  grep -q "listening on" "$work/platform.log" 2>/dev/null && break
  kill -0 "$platform_pid" 2>/dev/null || { cat "$work/platform.log"; exit 1; }
  sleep 0.05
done
grep '^vexa-local runs' "$work/platform.log"

# The session runs in a throw-away HOME; Go keeps using the user's own module and build caches so
# the publisher and the Go function are not downloaded and compiled afresh on every run.
GOMODCACHE=$(go env GOMODCACHE) GOCACHE=$(go env GOCACHE)
export GOMODCACHE GOCACHE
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

step function lang
step function init --name hello --lang go --description 'my first function'
cd hello
ls -l
step function list
echo 30 | step function edit --name greeter --description 'says hello'
step function capabilities --timeout 30 --cpu 1 --memory 512

# Deploying builds on the private engine and publishes into the local platform's registry
# (scripts/demo-deploy.sh).
id=$("$vx" --plain function list | awk '/\| greeter$/ {print $2; exit}')
export BUILDER=skip  # no CPU emulators: the demo builds for this machine's platform only
# A deploy first checks that the production service answers; here that is the local platform.
export VX_API_URL=http://127.0.0.1:3100
demo_deploy

# The platform runs the deployed image: the answers below are the function's own (the starter
# handler echoes a body, greets without).
step function invoke --body '{"name":"vexa","n":1.0}' --query 'lang=en&x=a+b'
printf '\n\033[1mthe function container the local platform started\033[0m\n'
docker ps --filter label=io.vexa.local --format '{{.Names}}  {{.Image}}  {{.Ports}}'
step function invoke --id "$id" --no-body --no-query
task=$("$vx" --plain function tasks | awk '/^\[/ {print $5; exit}')
step function result --id "$task"
step function tasks
step function builds
step function metrics --id "$id"
echo y | step function public
step function public list
endpoint=$("$vx" --plain function public list | sed -n 's#.*/vx/##p' | head -1)
printf '\n\033[1m$ curl -X POST http://127.0.0.1:3100/vx/%s?via=curl\033[0m\n' "$endpoint"
public_task=$(curl -sS -X POST -H 'Content-Type: application/json' -d '{"from":"curl"}' \
  "http://127.0.0.1:3100/vx/$endpoint?via=curl" | python3 -c 'import json,sys; print(json.load(sys.stdin)["id"])')
step function result --id "$public_task" || step function result --id "$public_task"
echo y | step function public delete --id "$endpoint"
step node add --ip "$agent" --description 'my laptop'
step node list
node=$("$vx" --plain node list | grep -oE '[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}' | head -1)
echo y | step node delete --hash "$node"
step function sync
cd ..
step function restore --id "$id"
ls -l greeter
cd greeter && step function restore --id "$id" --quiet

# Local runs, on the same private engine.
printf '\n\033[1mlocal runs\033[0m\n'
cd "$work/functions/greeter"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
step function start --port "$port" --memory 512
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/" && break; sleep 0.2; done
echo
printf '\n\033[1m$ curl -d {"local":true} http://127.0.0.1:%s/\033[0m\n' "$port"
curl -sS -H 'Content-Type: application/json' -d '{"local":true}' "http://127.0.0.1:$port/"
echo
step status
step function info
timeout -s INT 4 "$vx" function logs || true
step function stop
step function info
demo_failed_deploy

# A Python function, deployed, invoked and run locally the same way.
printf '\n\033[1ma Python function\033[0m\n'
cd "$work/functions"
step function init --name pyhello --lang py --description 'hello in Python'
cd pyhello
step function deploy
step function invoke --no-body --no-query
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
step function start --port "$port"
for _ in $(seq 50); do curl -sf "http://127.0.0.1:$port/" && break; sleep 0.2; done
echo
step function stop
# The platform removes the containers it started when it stops, before the engine goes.
kill -TERM "$platform_pid" && wait "$platform_pid" || true
platform_pid=""
printf '\n\033[1mthe local platform stopped:\033[0m %s containers of its own left\n' \
  "$(docker ps -aq --filter label=io.vexa.local | wc -l)"
stop_private_engine

# The release check reads version.json from an S3-compatible store that checks signatures; this
# one publishes tomorrow's release.
python3 "$root/tests/release/s3_store.py" "$work/store" "$(date -d tomorrow +%y.%m.%d)" \
  >"$work/store.log" 2>&1 &
store_pid=$!
for _ in $(seq 600); do
  [ -f "$work/store/store.env" ] && break
  kill -0 "$store_pid" 2>/dev/null || { cat "$work/store.log"; exit 1; }
  sleep 0.1
done
(
  set -a
  . "$work/store/store.env"
  step update
  step update --version "$(date +%y.%m.%d)"
)

printf '\n\033[1mdone:\033[0m the session ran against the local platform at http://127.0.0.1:3100\n'
