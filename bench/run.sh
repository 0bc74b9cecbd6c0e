#!/usr/bin/env bash
# Run every benchmark against a build tree: bench/run.sh [build-dir]
# The tree is configured and the programs built first when needed.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"

echo "== build"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target install_program bkprep platform_lookup_bench >/dev/null

echo "== name lookups and directory searches by directory size"
"$build/bin/platform_lookup_bench" --benchmark_min_time=0.2

echo "== bkprep backup run"
"$here/bkprep_bench.sh" "$build"

echo "== install of a three-disk set beside cp"
"$here/install_bench.sh" "$build"
echo "== install from three FAT16 images beside mcopy"; "$here/image_bench.sh" "$build"
