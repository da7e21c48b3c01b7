# Sourced by scripts: a private Docker engine in a folder, started the way the engine tests
# start theirs (tests/engine/engine_env.py): docker-registry on loopback as the pull mirror, and
# dockerd on a private socket and data root with vfs storage and no iptables. The buildx plugin
# is used when the docker command has one; otherwise the tests' stand-in is installed into a
# private DOCKER_CONFIG. Exports DOCKER_HOST (and DOCKER_CONFIG for the stand-in).
#   start_private_engine FOLDER     stop_private_engine (safe to call more than once)

private_engine_pids=()

# serve_loopback_registry FOLDER: a docker-registry on a free loopback port keeping its data in
# FOLDER; sets loopback_registry_port and loopback_registry_pid.
serve_loopback_registry() {
  local folder=$1
  mkdir -p "$folder/data"
  loopback_registry_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
  printf 'version: 0.1\nstorage:\n  filesystem:\n    rootdirectory: %s\nhttp:\n  addr: 127.0.0.1:%s\nlog:\n  level: error\n' \
    "$folder/data" "$loopback_registry_port" >"$folder/registry.yml"
  docker-registry serve "$folder/registry.yml" >"$folder/registry.log" 2>&1 &
  loopback_registry_pid=$!
}
private_engine_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

start_private_engine() {
  local folder=$1 port
  private_engine_folder=$folder
  serve_loopback_registry "$folder/registry"
  private_engine_pids+=("$loopback_registry_pid")
  port=$loopback_registry_port
  dockerd --host "unix://$folder/d.sock" --data-root "$folder/data" --exec-root "$folder/exec" \
    --pidfile "$folder/dockerd.pid" --storage-driver vfs --iptables=false --ip-forward=false \
    --ip-masq=false --registry-mirror "http://127.0.0.1:$port" >"$folder/dockerd.log" 2>&1 &
  private_engine_pids+=($!)
  export DOCKER_HOST="unix://$folder/d.sock" PRIVATE_ENGINE_MIRROR="127.0.0.1:$port"
  for _ in $(seq 150); do
    docker version >/dev/null 2>&1 && break
    sleep 0.2
  done
  docker version >/dev/null 2>&1 || { tail -20 "$folder/dockerd.log"; return 1; }
  if docker buildx version >/dev/null 2>&1; then
    echo "🐋 private engine at $DOCKER_HOST, building with the installed buildx plugin"
  else
    export DOCKER_CONFIG="$folder/docker-config"
    mkdir -p "$DOCKER_CONFIG/cli-plugins"
    ln -sf "$private_engine_root/tests/engine/buildx/docker-buildx" "$DOCKER_CONFIG/cli-plugins/docker-buildx"
    echo "🐋 private engine at $DOCKER_HOST; no buildx plugin here, building with the" \
      "stand-in of the tests (tests/engine/buildx/docker-buildx)"
  fi
}

stop_private_engine() {
  local pid
  for pid in "${private_engine_pids[@]}"; do
    kill -0 "$pid" 2>/dev/null || continue
    kill -TERM "$pid"
    for _ in $(seq 150); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  private_engine_pids=()
  # dockerd can leave its network namespace mounted under the exec root; unmount what it left so
  # the caller can remove the folder.
  if [ -n "${private_engine_folder:-}" ]; then
    grep -o " $private_engine_folder/[^ ]*" /proc/self/mounts 2>/dev/null | sort -r |
      while read -r mount; do umount -l "$mount" 2>/dev/null || true; done || true
  fi
}
