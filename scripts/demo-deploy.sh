# Sourced by scripts/demo.sh: the deploy part of the session. The local platform keeps images
# in a docker-registry of its own on loopback (vexa-local --registry), the publisher's image is
# built from tools/publisher and put into the private engine's pull mirror under its public
# name, and the build-log analysis is answered by vexa-local's marked stand-in.
#   start_image_registry FOLDER (sets image_registry)   demo_deploy   demo_failed_deploy
#   stop_demo_deploy

demo_deploy_pids=()

start_image_registry() {
  local folder=$1
  serve_loopback_registry "$folder"
  demo_deploy_pids+=("$loopback_registry_pid")
  image_registry="127.0.0.1:$loopback_registry_port"
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://$image_registry/v2/" && return 0
    sleep 0.1
  done
  cat "$folder/registry.log"
  return 1
}

demo_deploy() {
  printf '\n\033[1mdeploy\033[0m\n'
  bash "$root/tools/publisher/build.sh" "$work/publisher" --image vexalabs/publisher:latest
  docker tag vexalabs/publisher:latest "$PRIVATE_ENGINE_MIRROR/vexalabs/publisher:latest"
  docker push -q "$PRIVATE_ENGINE_MIRROR/vexalabs/publisher:latest" >/dev/null
  docker rmi -f vexalabs/publisher:latest "$PRIVATE_ENGINE_MIRROR/vexalabs/publisher:latest" >/dev/null
  local status=0
  docker run --rm --privileged vexalabs/publisher:latest >/dev/null 2>&1 || status=$?
  if [ "$status" -eq 125 ]; then
    # The publisher runs privileged; containers in this sandbox cannot be given every capability.
    python3 "$root/tests/engine/engine_proxy.py" "${DOCKER_HOST#unix://}" "$work/proxy.sock" \
      >"$work/proxy.log" 2>&1 &
    demo_deploy_pids+=($!)
    for _ in $(seq 50); do [ -S "$work/proxy.sock" ] && break; sleep 0.1; done
    export DOCKER_HOST="unix://$work/proxy.sock"
    echo "🐋 this machine refuses privileged containers: the engine is reached through the" \
      "tests' proxy (tests/engine/engine_proxy.py), which clears Privileged and nothing else"
  fi
  export VX_AI_URL=http://127.0.0.1:3100/ai/v1
  VX_AI_TOKEN=$(printf vexa-local-ai-token | base64 -w0 | tr -d '=')
  export VX_AI_TOKEN

  step function deploy
  step function deploy --arch amd64
  step function builds
}

# A build that fails, explained: the Go compiler refuses the broken handler. The folder is put
# back afterwards.
demo_failed_deploy() {
  printf '\n\033[1ma failed deploy, explained\033[0m\n'
  cp handler.go "$work/handler.go.saved"
  printf 'func broken() { undefinedHelper() }\n' >>handler.go
  step function deploy || echo "(exit status $?)"
  mv "$work/handler.go.saved" handler.go
}

stop_demo_deploy() {
  local pid
  for pid in "${demo_deploy_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid"
    wait "$pid" 2>/dev/null || true
  done
  demo_deploy_pids=()
}
