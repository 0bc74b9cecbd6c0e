#!/usr/bin/env bash
# Build the libFuzzer targets with clang and run each for a given time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# FUZZ_JOBS=N runs N targets at once (default 1).
# Seeds come from fuzz/corpus/<target>/; new inputs go to build-fuzz/corpus/.
# Prints one line per target: runs, seconds, and whether it found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
jobs=${FUZZ_JOBS:-1}
scripts/setup-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFL_FUZZ=ON -DFL_TESTS=OFF -DFL_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for b in build-fuzz/bin/*_fuzz; do targets+=("$(basename "$b")"); done
fi
mkdir -p build-fuzz/corpus build-fuzz/logs build-fuzz/crashes

# One target; its line goes to build-fuzz/logs/<target>.result.
run_one() {
  local t=$1 seeds="fuzz/corpus/$1" work="build-fuzz/corpus/$1" log="build-fuzz/logs/$1.log" result
  mkdir -p "$work"
  local args=(-max_total_time="$secs" -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$t-")
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  local dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if build-fuzz/bin/"$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result="FAULT (see $log and build-fuzz/crashes/)"
  fi
  local runs
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  printf '%-28s %10s runs in %ss  %s\n' "$t" "$runs" "$secs" "$result" >"build-fuzz/logs/$t.result"
}

running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
done
wait || true

status=0
for t in "${targets[@]}"; do
  cat "build-fuzz/logs/$t.result"
  grep -q ' ok$' "build-fuzz/logs/$t.result" || status=1
done
exit $status
