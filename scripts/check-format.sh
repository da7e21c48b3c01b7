#!/usr/bin/env bash
# Fails when a C++ file differs from the checked-in clang-format style.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files '*.cpp' '*.h' | grep -v '^templates/')
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ((${#files[@]})) && ! clang-format --dry-run --Werror "${files[@]}" 2>"$log"; then
  grep -m 20 'error:' "$log" >&2 || true
  echo "clang-format: the files above need 'clang-format -i'" >&2
  exit 1
fi
