# Sourced by scripts: the real builder, buildx and BuildKit at pinned versions, built from the Go
# module proxy into this project's cache folder (once; later runs find them there), and a
# buildkitd run as a host process on a private folder and socket.
#   install_real_builder                 sets real_builder_bin (buildx, buildkitd, buildctl)
#   start_buildkitd FOLDER MIRROR        buildkitd on FOLDER/buildkitd.sock, pulling docker.io,
#                                        ghcr.io and mcr.microsoft.com names from MIRROR
#                                        (host:port, plain HTTP); sets buildkitd_addr
#   use_real_buildx DOCKER_CONFIG        makes the cached buildx that folder's buildx plugin
#   stop_buildkitd                       ends it and removes its folder (safe to call again)

real_builder_buildx_version=v0.39.1
# The version buildx v0.39.1 asks for; v0.35.2's go.mod carries exclude directives that the
# proxy's `go install` refuses.
real_builder_buildkit_version=v0.35.1
real_builder_cache=${VX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vxcli}/real-builder
real_builder_bin=$real_builder_cache/buildx-$real_builder_buildx_version-buildkit-$real_builder_buildkit_version
buildkitd_pid=""
buildkitd_folder=""
buildkitd_addr=""

install_real_builder() {
  local bin=$real_builder_bin
  if [ -x "$bin/buildx" ] && [ -x "$bin/buildkitd" ] && [ -x "$bin/buildctl" ] &&
    "$bin/buildkitd" --version 2>/dev/null | grep -q " $real_builder_buildkit_version " &&
    "$bin/buildx" version 2>/dev/null | grep -q " $real_builder_buildx_version"; then
    return 0
  fi
  echo "🔨 building buildx $real_builder_buildx_version and BuildKit $real_builder_buildkit_version" \
    "from the Go module proxy into $bin"
  local work
  work=$(mktemp -d "$real_builder_cache.XXXXXX" 2>/dev/null) ||
    { mkdir -p "$real_builder_cache" && work=$(mktemp -d "$real_builder_cache.XXXXXX"); }
  (
    set -e
    export GOTOOLCHAIN=local GOFLAGS=-buildvcs=false CGO_ENABLED=0
    GOBIN=$work/bin go install \
      -ldflags "-X github.com/docker/buildx/version.Version=$real_builder_buildx_version" \
      "github.com/docker/buildx/cmd/buildx@$real_builder_buildx_version"
    # `go install` refuses BuildKit's module (its go.mod has exclude directives): build the
    # two commands inside a copy of the module instead.
    local source
    source=$(go mod download -json "github.com/moby/buildkit@$real_builder_buildkit_version" |
      python3 -c 'import json, sys; print(json.load(sys.stdin)["Dir"])')
    cp -r "$source" "$work/buildkit"
    chmod -R u+w "$work/buildkit"
    cd "$work/buildkit"
    go build -ldflags "-X github.com/moby/buildkit/version.Version=$real_builder_buildkit_version" \
      -o "$work/bin/" ./cmd/buildkitd ./cmd/buildctl
  ) || { rm -rf "$work"; echo "buildx/BuildKit build failed" >&2; return 1; }
  mkdir -p "$real_builder_cache"
  rm -rf "$bin"
  mv "$work/bin" "$bin"
  rm -rf "$work"
}

use_real_buildx() {
  mkdir -p "$1/cli-plugins"
  ln -sfn "$real_builder_bin/buildx" "$1/cli-plugins/docker-buildx"
}

# write_buildkitd_config FOLDER MIRROR: FOLDER/buildkitd.toml for a daemon on
# FOLDER/buildkitd.sock keeping its state in FOLDER/root.
write_buildkitd_config() {
  local folder=$1 mirror=$2
  mkdir -p "$folder/root"
  # Host networking: RUN steps reach the package registries the host reaches, and nothing is
  # set up on the host's bridges. Only amd64, the one architecture the platform takes.
  cat >"$folder/buildkitd.toml" <<EOF
root = "$folder/root"
[grpc]
  address = ["unix://$folder/buildkitd.sock"]
[otel]
  socketPath = "$folder/otel-grpc.sock"
[cdi]
  disabled = true
[worker.oci]
  enabled = true
  snapshotter = "overlayfs"
  binary = "$(command -v runc)"
  networkMode = "host"
  platforms = ["linux/amd64"]
  gc = true
[worker.containerd]
  enabled = false
[registry."docker.io"]
  mirrors = ["$mirror"]
[registry."ghcr.io"]
  mirrors = ["$mirror"]
[registry."mcr.microsoft.com"]
  mirrors = ["$mirror"]
[registry."$mirror"]
  http = true
EOF
}

start_buildkitd() {
  local folder=$1 mirror=$2
  buildkitd_folder=$folder
  buildkitd_addr="unix://$folder/buildkitd.sock"
  write_buildkitd_config "$folder" "$mirror"
  # --root and --addr as well as the file: without its config buildkitd falls back to system
  # folders silently.
  "$real_builder_bin/buildkitd" --config "$folder/buildkitd.toml" --root "$folder/root" \
    --addr "$buildkitd_addr" >"$folder/buildkitd.log" 2>&1 &
  buildkitd_pid=$!
  for _ in $(seq 150); do
    "$real_builder_bin/buildctl" --addr "$buildkitd_addr" debug workers >/dev/null 2>&1 && return 0
    kill -0 "$buildkitd_pid" 2>/dev/null || break
    sleep 0.1
  done
  tail -20 "$folder/buildkitd.log" >&2
  return 1
}

stop_buildkitd() {
  if [ -n "$buildkitd_pid" ] && kill -0 "$buildkitd_pid" 2>/dev/null; then
    kill -TERM "$buildkitd_pid"
    for _ in $(seq 100); do kill -0 "$buildkitd_pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$buildkitd_pid" 2>/dev/null || true
    wait "$buildkitd_pid" 2>/dev/null || true
  fi
  buildkitd_pid=""
  if [ -n "$buildkitd_folder" ]; then
    # A killed build can leave its overlay mounts behind; the folder cannot go with them.
    grep -o " $buildkitd_folder/[^ ]*" /proc/self/mounts 2>/dev/null | sort -r |
      while read -r mount; do umount -l "$mount" 2>/dev/null || true; done || true
    rm -rf "$buildkitd_folder" 2>/dev/null || true
    buildkitd_folder=""
  fi
}
