#!/usr/bin/env bash
# Runs every test on a fresh machine: installs what is missing, checks the format, builds, runs
# clang-tidy and the unit, end-to-end, template and engine tests, then builds again under
# AddressSanitizer and UndefinedBehaviorSanitizer and runs the unit, end-to-end and engine tests
# there.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh
echo "== the real builder (buildx and BuildKit, from the Go module proxy once, then cached)"
bash -c 'source scripts/buildkit.sh && install_real_builder'

echo "== build"
bash scripts/build.sh build
echo "== clang-tidy"
bash scripts/tidy.sh build
echo "== tests (unit, e2e, templates)"
ctest --test-dir build --output-on-failure -j 2

echo "== build with sanitizers"
bash scripts/build.sh build-asan -DVX_SANITIZE=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== tests under sanitizers (unit, e2e, engine)"
# A sanitizer report must never pass for the ordinary failure status 1.
export ASAN_OPTIONS=exitcode=86:detect_leaks=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:exitcode=87
# The real builder's tests build one language here: the others built in the first pass, and
# what this pass adds is vxcli reading real buildx output under the sanitizers.
VX_REAL_BUILDER_LANGS=go ctest --test-dir build-asan --output-on-failure -j 2 -L 'unit|e2e|engine'
echo "== fuzz targets (a few seconds each, on their committed corpora)"
bash scripts/fuzz.sh 5
