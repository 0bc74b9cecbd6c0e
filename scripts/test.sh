#!/usr/bin/env bash
# Set up and pass the tests: normal build, the DOS build (judged beside the
# host build under DOSBox), a sanitizer build, the programs' end-to-end runs
# under valgrind, and a short run of every fuzz target.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup-deps.sh
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
cmake -S . -B build-dos -DFL_TARGET=dos >/dev/null
cmake --build build-dos -j"$jobs"
# Here the DOSBox tests must run: without dosbox, the DOS build or the host
# build's mkdisks (the demo set) they fail.
export FL_DOSBOX_REQUIRED=1
ctest --test-dir build-dos -j"$jobs" --output-on-failure
ctest --test-dir build -j"$jobs" --output-on-failure -LE freedos
# FreeDOS in QEMU: the DOS build beside the host build on a real DOS kernel
# (docs/freedos.md); without QEMU or FreeDOS (../shared/freedos or
# FREEDOS_DIR) these fail here.
FL_REQUIRE_TOOLS=1 ctest --test-dir build -L freedos -j"$jobs" --output-on-failure
cmake -S . -B build-asan -DFL_SANITIZE=ON -DFL_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build build-asan -j"$jobs"
# The DOSBox tests ran above; the host side of them is the e2e tests' work.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan -j"$jobs" --output-on-failure -LE 'dosbox|freedos'

# Valgrind: every run of install and bkprep that the e2e tests make, in
# shards side by side.  Left out: the terminal tests (tmux waits for screens
# within set times) and the signal test (it times its signals).
vg_filter='-Terminal.*:Lifecycle.Signals*'
vg_status=0
vg_pids=()
mkdir -p build/valgrind
for i in $(seq 0 $((jobs - 1))); do
  FL_WRAPPER="valgrind -q --error-exitcode=99 --leak-check=no" \
    GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$i \
    build/bin/e2e_tests --gtest_filter="$vg_filter" >"build/valgrind/shard$i.log" 2>&1 &
  vg_pids+=($!)
done
for p in "${vg_pids[@]}"; do wait "$p" || vg_status=1; done
if [ $vg_status -ne 0 ]; then
  grep -h -B2 -A20 'FAILED\|==[0-9]*==' build/valgrind/shard*.log || true
  echo "valgrind pass failed (logs in build/valgrind/)"
  exit 1
fi
echo "valgrind pass: $(grep -h -o '[0-9]* tests\? from [0-9]* test suites\? ran' build/valgrind/shard*.log | awk '{n+=$1} END {print n}') e2e tests passed"

# Every fuzz target briefly, two at a time.
FUZZ_JOBS=2 scripts/fuzz.sh 20
