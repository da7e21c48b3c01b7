#!/usr/bin/env bash
# Builds the libFuzzer targets (tests/fuzz/*_fuzz.cpp) with clang into build-fuzz/ and runs each
# for SECONDS (default 5) on its committed corpus tests/fuzz/corpus/<name>/, so a crash found
# once is found again by every run. New inputs go to build-fuzz/corpus/<name>/, never into the
# repository. Fails on the first crash, sanitizer report or leak.
#   scripts/fuzz.sh            a few seconds each (the test command runs this)
#   scripts/fuzz.sh 1800 reply half an hour on the reply decoder alone
# With FUZZ_RUNS=N each target runs N inputs instead of a time; with FUZZ_MERGE=1 the new inputs
# that reach code the committed corpus does not are then added to it (libFuzzer's -merge=1 picks
# the fewest such inputs):
#   FUZZ_RUNS=2000000 FUZZ_MERGE=1 scripts/fuzz.sh     two million inputs per target
#   FUZZ_RUNS=2000000 scripts/fuzz.sh reply frames     two million on these two
set -euo pipefail
cd "$(dirname "$0")/.."
# A first argument that is a number is the time; the rest name targets.
seconds=5
if [[ ${1:-} =~ ^[0-9]+$ ]]; then
  seconds=$1
  shift
fi
dir=build-fuzz

cmake -S . -B "$dir" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVX_FUZZ=ON -DVX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$(nproc)" --target vx_fuzz

if (($#)); then
  names=("$@")
else
  names=()
  for source in tests/fuzz/*_fuzz.cpp; do
    name=$(basename "$source" .cpp)
    names+=("${name%_fuzz}")
  done
fi

if [[ -n ${FUZZ_RUNS:-} ]]; then
  budget=(-runs="$FUZZ_RUNS")
  what="$FUZZ_RUNS inputs"
else
  budget=(-max_total_time="$seconds")
  what="${seconds}s"
fi

for name in "${names[@]}"; do
  seeds=tests/fuzz/corpus/$name
  scratch=$dir/corpus/$name
  mkdir -p "$seeds" "$scratch"
  log=$dir/fuzz-$name.log
  echo "== fuzz $name ($what)"
  # A fixed seed makes the short run of the test command try the same inputs every time.
  if ! "$dir/fuzz/${name}_fuzz" -seed="${FUZZ_SEED:-1}" "${budget[@]}" -timeout=20 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$dir/" "$scratch" "$seeds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz target $name failed; the input is in $dir/ (crash-*, leak-*, timeout-*)" >&2
    exit 1
  fi
  grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/   $name /"
  if [[ ${FUZZ_MERGE:-0} == 1 ]]; then
    # The named seeds stay; of the new inputs, only those reaching code the corpus does not.
    "$dir/fuzz/${name}_fuzz" -merge=1 "$seeds" "$scratch" >"$dir/merge-$name.log" 2>&1
    echo "   $name corpus: $(ls "$seeds" | wc -l) inputs, $(cat "$seeds"/* | wc -c) bytes"
  fi
done
