#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy, every finding an error) on the program's own sources,
# with the compile commands of a configured build folder (default build/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}
if [ ! -f "$dir/compile_commands.json" ]; then
  echo "tidy: $dir/compile_commands.json is missing; run scripts/build.sh $dir first" >&2
  exit 1
fi
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# Generated files live in the build folder and are not listed here; their headers are kept out
# by the header filter in .clang-tidy.
if ! git ls-files -z 'src/*.cpp' 'tools/*.cpp' |
    xargs -0 -P "$(nproc)" -n 4 clang-tidy -p "$dir" --quiet >"$log" 2>&1; then
  grep -A3 'error:' "$log" >&2 || cat "$log" >&2
  echo "clang-tidy: fix the findings above (checks in .clang-tidy)" >&2
  exit 1
fi
