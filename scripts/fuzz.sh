#!/usr/bin/env bash
# Build the libFuzzer targets with clang and run each for a given time.
#   scripts/fuzz.sh [SECONDS_PER_TARGET] [TARGET...]
# Seeds come from fuzz/corpus/<target>/; new inputs go to build-fuzz/corpus/.
# Prints one line per target: runs, seconds, and whether it found a fault.
set -euo pipefail
cd "$(dirname "$0")/.."
secs=${1:-60}
shift || true
scripts/setup-deps.sh
CC=clang CXX=clang++ cmake -S . -B build-fuzz -DFL_FUZZ=ON -DFL_TESTS=OFF -DFL_BENCH=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz -j"$(nproc)" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for b in build-fuzz/bin/*_fuzz; do targets+=("$(basename "$b")"); done
fi
status=0
mkdir -p build-fuzz/corpus build-fuzz/logs build-fuzz/crashes
for t in "${targets[@]}"; do
  seeds="fuzz/corpus/$t"
  work="build-fuzz/corpus/$t"
  mkdir -p "$work"
  log="build-fuzz/logs/$t.log"
  args=(-max_total_time="$secs" -print_final_stats=1 -artifact_prefix="build-fuzz/crashes/$t-")
  [ -f "fuzz/$t.dict" ] && args+=(-dict="fuzz/$t.dict")
  dirs=("$work")
  [ -d "$seeds" ] && dirs+=("$seeds")
  if build-fuzz/bin/"$t" "${args[@]}" "${dirs[@]}" >"$log" 2>&1; then
    result=ok
  else
    result="FAULT (see $log and build-fuzz/crashes/)"
    status=1
  fi
  runs=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' || echo "?")
  printf '%-28s %10s runs in %ss  %s\n' "$t" "$runs" "$secs" "$result"
done
exit $status
