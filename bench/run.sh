#!/usr/bin/env bash
# Run every benchmark against a build tree: bench/run.sh [build-dir]
# The tree is configured and the programs built first when needed.  The
# side-by-side figures (program / peer or floor, median of pairwise
# ratios) are those of the table in docs/benchmarks.md.  BENCH_QUICK=1 runs
# the small sizes only.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../build}"

echo "== build"
[ -f "$build/CMakeCache.txt" ] || cmake -S "$here/.." -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target install_program bkprep platform_lookup_bench floor scan_bench >/dev/null
build="$(cd "$build" && pwd)"
sbs() { python3 "$here/side_by_side.py" "$build" "$@"; }

if [ -n "${BENCH_QUICK:-}" ]; then
    sizes=(2500 10000 20000) big=()
else
    sizes=(2500 10000 20000) big=(100000)
fi

echo "== BKPREP start and exit beside /bin/true"
sbs start
echo "== BKPREP B beside the attribute loops (costs per file at each size)"
sbs bkprep "${sizes[@]}" "${big[@]}"
echo "== the installer's scan of C: for the backup program beside find and the walk"
sbs scan "${sizes[@]}" "${big[@]}"
echo "== install beside cp -r: the bench set, small files at each size, one 1 GB file"
sbs install-set
sbs install-small "${sizes[@]}"
[ -n "${BENCH_QUICK:-}" ] || sbs install-big
echo "== what the host layer's inotify watches cost a file, beside the floors with and without them"
[ -n "${BENCH_QUICK:-}" ] || sbs watches 10000

echo "== name lookups and directory searches by directory size"
"$build/bin/platform_lookup_bench" --benchmark_min_time=0.2
echo "== install from three FAT16 images beside mcopy"; "$here/image_bench.sh" "$build"
