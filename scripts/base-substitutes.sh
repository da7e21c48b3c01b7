#!/usr/bin/env bash
# Local stand-ins for the public base images the templates' Dockerfiles start FROM, which these
# machines cannot pull: each is built here from Debian's busybox-static, a few small shell
# stand-ins (apk, addgroup, adduser) and this host's own toolchains, labelled as a local
# stand-in, and pushed under the public name into a loopback registry that buildkitd takes for
# the public registries' mirror. They build the templates; they are not the published images.
#   base-substitutes.sh build BUILDKIT_ADDR MIRROR FOLDER LANG...   (go js py rs rb)
#   base-substitutes.sh check MIRROR DOCKERFILE...
# `check` fails unless every image a Dockerfile starts FROM is in the mirror: BuildKit goes on
# to the public registry for a name its mirror lacks.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/buildkit.sh"

# The mirror's path of a public image name: Docker Hub's official images live under library/,
# the other registries' host part is dropped (each of them is mirrored to the same registry).
mirror_path() {
  local name=$1 first=${1%%/*}
  if [ "$first" = "$name" ]; then
    echo "library/$name"
  elif [[ $first == *.* || $first == *:* ]]; then
    echo "${name#*/}"
  else
    echo "$name"
  fi
}

# The images a Dockerfile starts FROM, without its own stages and scratch.
base_names() {
  awk 'toupper($1) == "FROM" {
         name = ""; alias = ""
         for (i = 2; i <= NF; i++) {
           if ($i ~ /^--/) continue
           if (name == "") { name = $i; continue }
           if (toupper($i) == "AS") { alias = $(i + 1); break }
         }
         if (name != "scratch" && !(name in stage)) print name
         if (alias != "") stage[alias] = 1
       }' "$1"
}

check() {
  local mirror=$1 file name path code missing=0
  shift
  for file in "$@"; do
    for name in $(base_names "$file"); do
      [[ $name == *:* ]] || name=$name:latest
      path=$(mirror_path "${name%:*}")
      code=$(curl -s -o /dev/null -w '%{http_code}' \
        -H 'Accept: application/vnd.oci.image.index.v1+json' \
        -H 'Accept: application/vnd.oci.image.manifest.v1+json' \
        -H 'Accept: application/vnd.docker.distribution.manifest.v2+json' \
        "http://$mirror/v2/$path/manifests/${name##*:}")
      if [ "$code" != 200 ]; then
        echo "base image $name of $file is not in the mirror $mirror (HTTP $code)" >&2
        missing=1
      fi
    done
  done
  return $missing
}

# busybox_root DIR: busybox-static with a link per applet, the users and groups an Alpine image
# has, this host's certificate authorities (the registries the RUN steps reach are reached
# through them), and stand-ins for the Alpine tools the Dockerfiles call.
busybox_root() {
  local r=$1 applet
  mkdir -p "$r"/{bin,sbin,usr/bin,usr/sbin,usr/local/bin,etc/ssl/certs,tmp,root,home,proc,sys,dev}
  cp /bin/busybox "$r/bin/busybox"
  for applet in $(/bin/busybox --list-full); do
    [ -e "$r/$applet" ] || ln -s /bin/busybox "$r/$applet"
  done
  printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/:/sbin/nologin\n' >"$r/etc/passwd"
  printf 'root:x:0:\nnogroup:x:65534:\n' >"$r/etc/group"
  printf 'root:*::0:::::\n' >"$r/etc/shadow"
  cp /etc/ssl/certs/ca-certificates.crt "$r/etc/ssl/certs/"
  chmod 1777 "$r/tmp"
  # The packages the Dockerfiles add (ca-certificates, curl, musl-dev) are either in the root
  # already or not needed by what it holds; say so instead of failing.
  printf '#!/bin/sh\necho "apk (local stand-in): $*: nothing to fetch, the image holds what it has"\n' \
    >"$r/sbin/apk"
  cat >"$r/usr/sbin/addgroup" <<'EOF'
#!/bin/sh
# addgroup [-S] [-g GID] NAME, as Alpine's (Debian's busybox-static has none)
gid=""; while [ $# -gt 1 ]; do case "$1" in -g) gid=$2; shift ;; esac; shift; done
grep -q "^$1:" /etc/group && { echo "addgroup: group '$1' in use" >&2; exit 1; }
[ -n "$gid" ] || gid=$(awk -F: 'BEGIN{m=100} $3>=m && $3<1000 {m=$3+1} END{print m}' /etc/group)
echo "$1:x:$gid:" >>/etc/group
EOF
  cat >"$r/usr/sbin/adduser" <<'EOF'
#!/bin/sh
# adduser [-S] [-D] [-G GROUP] [-u UID] [-h HOME] NAME, as Alpine's
group=""; uid=""; home=""
while [ $# -gt 1 ]; do
  case "$1" in -G) group=$2; shift ;; -u) uid=$2; shift ;; -h) home=$2; shift ;; esac; shift
done
grep -q "^$1:" /etc/passwd && { echo "adduser: user '$1' in use" >&2; exit 1; }
[ -n "$uid" ] || uid=$(awk -F: 'BEGIN{m=100} $3>=m && $3<1000 {m=$3+1} END{print m}' /etc/passwd)
if [ -n "$group" ]; then gid=$(awk -F: -v g="$group" '$1==g {print $3}' /etc/group)
else gid=$uid; echo "$1:x:$gid:" >>/etc/group; fi
home=${home:-/home/$1}
echo "$1:x:$uid:$gid::$home:/sbin/nologin" >>/etc/passwd
echo "$1:!::0:::::" >>/etc/shadow
mkdir -p "$home" && chown "$uid:$gid" "$home"
EOF
  chmod 755 "$r/sbin/apk" "$r/usr/sbin/addgroup" "$r/usr/sbin/adduser"
}

# libraries_of DIR FILE...: the shared libraries FILE loads, at their host paths under DIR.
libraries_of() {
  local r=$1 file lib
  shift
  for file in "$@"; do
    for lib in $(ldd "$file" 2>/dev/null | grep -o '/[^ ]*'); do
      [ -e "$r$lib" ] && continue
      mkdir -p "$r$(dirname "$lib")"
      cp -L "$lib" "$r$lib"
    done
  done
}

# with_libraries DIR FILE...: FILE and the shared libraries it loads, at their host paths.
with_libraries() {
  local r=$1 file
  shift
  for file in "$@"; do
    mkdir -p "$r$(dirname "$file")"
    cp -aL "$file" "$r$file"
  done
  libraries_of "$r" "$@"
}

# dockerfile DIR NAME ENV...: the Dockerfile that makes DIR/rootfs the image NAME.
dockerfile() {
  local dir=$1 name=$2 env
  shift 2
  {
    echo "FROM scratch"
    echo "COPY rootfs/ /"
    echo "LABEL org.opencontainers.image.title=\"$name (local stand-in)\" \\"
    echo "      org.opencontainers.image.description=\"Not the published $name: a local stand-in built by vxcli's scripts/base-substitutes.sh from Debian's busybox-static and this host's toolchain\" \\"
    echo "      cloud.vexa.local-stand-in=\"$name\""
    echo "ENV PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
    for env in "$@"; do echo "ENV $env"; done
    echo 'CMD ["/bin/sh"]'
  } >"$dir/Dockerfile"
}

make_watchdog() {
  local dir=$1
  mkdir -p "$dir/rootfs"
  (cd "$root/tests/engine/buildx/watchdog" && CGO_ENABLED=0 GOARCH=amd64 GOTOOLCHAIN=local \
    go build -trimpath -ldflags "-s -w" -o "$dir/rootfs/fwatchdog" .)
  dockerfile "$dir" ghcr.io/openfaas/of-watchdog:0.10.7
  sed -i 's|^CMD .*|CMD ["/fwatchdog"]|' "$dir/Dockerfile"
}

make_alpine() {
  busybox_root "$1/rootfs"
  # The Rust template's runner takes a program built by the Rust stand-in, against glibc.
  [ "$2" != 3.11 ] || with_c_runtime "$1/rootfs"
  dockerfile "$1" "alpine:$2"
}

make_golang() {
  local dir=$1 r=$1/rootfs
  busybox_root "$r"
  mkdir -p "$r/usr/local" "$r/go/bin"
  cp -a "$(go env GOROOT)" "$r/usr/local/go"
  # The module proxy and checksum database the host uses; a tidy inside the build fetches
  # through them over the host's network.
  dockerfile "$dir" golang:1.24-alpine "GOPATH=/go" "GOTOOLCHAIN=local" \
    "GOPROXY=$(go env GOPROXY)" "GOSUMDB=$(go env GOSUMDB)" \
    "PATH=/go/bin:/usr/local/go/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
  echo "WORKDIR /go" >>"$dir/Dockerfile"
}

make_node() {
  local dir=$1 r=$1/rootfs yarn_version=1.22.22 cache
  busybox_root "$r"
  with_libraries "$r" "$(readlink -f "$(command -v node)")"
  [ -e "$r/usr/bin/node" ] || ln -s "$(readlink -f "$(command -v node)")" "$r/usr/bin/node"
  # Yarn 1 is one JavaScript file; it comes from the npm registry once into the cache folder.
  cache=$real_builder_cache/yarn-$yarn_version
  if [ ! -f "$cache/package/bin/yarn.js" ]; then
    rm -rf "$cache.part" && mkdir -p "$cache.part"
    (cd "$cache.part" && npm pack --silent "yarn@$yarn_version" >/dev/null &&
      tar -xzf "yarn-$yarn_version.tgz")
    rm -rf "$cache" && mv "$cache.part" "$cache"
  fi
  mkdir -p "$r/opt"
  cp -a "$cache/package" "$r/opt/yarn"
  ln -s /opt/yarn/bin/yarn.js "$r/usr/local/bin/yarn"
  # Node trusts only its own authorities unless told; yarn defaults to its own registry host.
  dockerfile "$dir" node:18-alpine "NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt" \
    "npm_config_registry=https://registry.npmjs.org" "YARN_REGISTRY=https://registry.npmjs.org"
}

make_python() {
  local dir=$1 r=$1/rootfs prefix python
  python=$(python3 -c 'import sys; print(sys.executable)')
  python=$(readlink -f "$python")
  prefix=$(python3 -c 'import sys; print(sys.base_prefix)')
  busybox_root "$r"
  # The interpreter and its standard library, without what this host installed on top: pip is
  # put in afresh from the interpreter's own bundled wheel.
  mkdir -p "$r/usr/local/lib"
  rsync_like() { tar -C "$1" --exclude=site-packages/* --exclude=__pycache__ -cf - "$2" | tar -C "$3" -xf -; }
  local lib
  lib=$(python3 -c 'import sysconfig; print(sysconfig.get_path("stdlib"))')
  rsync_like "$(dirname "$lib")" "$(basename "$lib")" "$r/usr/local/lib"
  libraries_of "$r" "$lib"/lib-dynload/*.so
  with_libraries "$r" "$python"
  mkdir -p "$r/usr/local/bin"
  cp "$r$python" "$r/usr/local/bin/python3"
  rm -f "$r$python"
  for lib in $(ldd "$python" | grep -o "$prefix/[^ ]*"); do
    mv "$r$lib" "$r/usr/local/lib/"
  done
  ln -s python3 "$r/usr/local/bin/python"
  printf '[global]\ncert = /etc/ssl/certs/ca-certificates.crt\ndisable-pip-version-check = true\n' \
    >"$r/etc/pip.conf"
  dockerfile "$dir" python:3.12-alpine "LD_LIBRARY_PATH=/usr/local/lib" \
    "PIP_ROOT_USER_ACTION=ignore"
  cat >>"$dir/Dockerfile" <<'EOF'
RUN python3 -m ensurepip --default-pip >/dev/null && ln -sf pip3 /usr/local/bin/pip
EOF
}

# The C runtime of this host, for programs built against it (the Rust stand-in builds with
# glibc, where the published image builds with musl).
with_c_runtime() {
  local r=$1 file
  for file in $(dpkg -L libc6 libgcc-s1 | grep -E '^(/usr)?/lib(64|/x86_64-linux-gnu)/[^/]+$'); do
    [ -e "$file" ] && [ ! -d "$file" ] || continue
    mkdir -p "$r$(dirname "$file")"
    cp -a "$file" "$r$file"
  done
}

make_rust() {
  local dir=$1 r=$1/rootfs sysroot file
  sysroot=$(rustc --print sysroot)
  busybox_root "$r"
  # rustc, cargo and the standard library for this host, without documentation and tools.
  mkdir -p "$r/usr/local/bin" "$r/usr/local/lib"
  cp "$sysroot/bin/rustc" "$sysroot/bin/cargo" "$r/usr/local/bin/"
  cp -a "$sysroot/lib/." "$r/usr/local/lib/"
  libraries_of "$r" "$sysroot/bin/rustc" "$sysroot/bin/cargo" "$sysroot"/lib/*.so*
  # The linker rustc calls: Debian's gcc driver, collect2 and ld, with the C library's
  # start files and archives (gcc's own compilers stay out: nothing is compiled from C).
  local gcc
  gcc=$(readlink -f /usr/bin/gcc)
  with_libraries "$r" "$gcc" "$(readlink -f /usr/bin/ld)"
  ln -s "$gcc" "$r/usr/bin/cc"
  ln -sf "$(readlink -f /usr/bin/ld)" "$r/usr/bin/ld"
  tar -C / --exclude='cc1*' --exclude=lto1 -cf - usr/lib/gcc/x86_64-linux-gnu |
    tar -C "$r" -xf -
  libraries_of "$r" /usr/lib/gcc/x86_64-linux-gnu/*/collect2 /usr/lib/gcc/x86_64-linux-gnu/*/liblto_plugin.so
  for file in $(dpkg -L libc6-dev | grep -v '^/usr/include\|^/usr/share'); do
    [ -f "$file" ] || continue
    mkdir -p "$r$(dirname "$file")"
    cp -a "$file" "$r$file"
  done
  with_c_runtime "$r"
  dockerfile "$dir" rust:1.95-alpine "CARGO_HOME=/usr/local/cargo" \
    "PATH=/usr/local/cargo/bin:/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"
}

build_one() {
  local addr=$1 mirror=$2 dir=$3 name=$4
  "$real_builder_bin/buildctl" --addr "$addr" build --progress quiet --frontend dockerfile.v0 \
    --local context="$dir" --local dockerfile="$dir" --opt platform=linux/amd64 \
    --output "type=image,name=$mirror/$(mirror_path "${name%:*}"):${name##*:},push=true,registry.insecure=true"
}

build() {
  local addr=$1 mirror=$2 folder=$3 lang
  shift 3
  mkdir -p "$folder"
  local -A wanted=()
  wanted[watchdog]=1
  for lang in "$@"; do
    case $lang in
      go) wanted[golang]=1 wanted[alpine-3.17.1]=1 ;;
      js) wanted[node]=1 ;;
      py) wanted[python]=1 ;;
      rs) wanted[rust]=1 wanted[alpine-3.11]=1 ;;
      rb) wanted[ruby]=1 ;;
      *) echo "no base image stand-ins for $lang" >&2; return 2 ;;
    esac
  done
  local item pids=() names=()
  for item in "${!wanted[@]}"; do
    local dir=$folder/$item name
    rm -rf "$dir" && mkdir -p "$dir"
    case $item in
      watchdog) make_watchdog "$dir"; name=ghcr.io/openfaas/of-watchdog:0.10.7 ;;
      alpine-*) make_alpine "$dir" "${item#alpine-}"; name=alpine:${item#alpine-} ;;
      golang) make_golang "$dir"; name=golang:1.24-alpine ;;
      node) make_node "$dir"; name=node:18-alpine ;;
      python) make_python "$dir"; name=python:3.12-alpine ;;
      rust) make_rust "$dir"; name=rust:1.95-alpine ;;
      ruby) make_ruby "$dir"; name=ruby:2.7.5-alpine ;;
    esac
    build_one "$addr" "$mirror" "$dir" "$name" &
    pids+=($!) names+=("$name")
  done
  local i failed=0
  for i in "${!pids[@]}"; do
    wait "${pids[$i]}" || { echo "stand-in ${names[$i]} did not build" >&2; failed=1; }
  done
  return $failed
}

case ${1:-} in
  build) shift; build "$@" ;;
  check) shift; check "$@" ;;
  *) echo "usage: $0 build BUILDKIT_ADDR MIRROR FOLDER LANG... | check MIRROR DOCKERFILE..." >&2; exit 2 ;;
esac
