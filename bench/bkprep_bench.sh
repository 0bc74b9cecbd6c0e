#!/usr/bin/env bash
# BKPREP backup run over an install directory of N files spread over the
# current directory, FILES, ESTIMATE and the three tutorial directories.
# Reports the time per file beside a plain `find DIR -type f | wc -l` over
# the same tree, at two sizes so that the growth is visible.
#   bench/bkprep_bench.sh [build-dir] [sizes...]   (default: build 2500 10000)
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$here/build}" && pwd)"
shift || true
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(2500 10000)
bin="$build/bin/bkprep"
[ -x "$bin" ] || { echo "bkprep_bench: no $bin (build first)" >&2; exit 1; }
reps=5

work="$(mktemp -d /tmp/fl-bkprep-bench-XXXXXX)"
trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }

# Median of the arguments (nanoseconds).
median() { printf '%s\n' "$@" | sort -n | sed -n "$(( ($# + 1) / 2 ))p"; }

make_tree() { # root n
    local root=$1 n=$2 i d
    local dirs=("" FILES ESTIMATE TUTOR TUTOR/FILES TUTOR/ESTIMATE)
    mkdir -p "$root/DOS" "$root/FL_EST"
    : >"$root/DOS/BACKUP.COM"
    for d in "${dirs[@]}"; do mkdir -p "$root/FL_EST/$d"; done
    for ((i = 0; i < n; i++)); do
        d=${dirs[i % 6]}
        : >"$root/FL_EST/$d/F$(printf %07d "$i").DAT"
    done
    : >"$root/FL_EST/RATE.LIB"
}

ns=() bs=()
printf '%-7s %12s %12s %14s %12s %14s\n' files "bkprep ms" "find ms" "bkprep us/f" "find us/f" "bkprep/find"
for n in "${sizes[@]}"; do
    root="$work/c$n"
    make_tree "$root" "$n"
    printf '[dos]\nversion = 3.30\npath = C:\\DOS\n[drive C]\ntype = hard\nroot = c%s\n' "$n" >"$work/m$n.ini"
    run_bk() {
        (cd "$root/FL_EST" && DOS_MACHINE="$work/m$n.ini" DOS_KEYS=/dev/null "$bin" B) && status=0 || status=$?
        [ "$status" -eq 1 ] || { echo "bkprep_bench: bkprep B ended with $status" >&2; exit 1; }
    }
    run_bk # first run writes the attributes; time the steady state
    bk=() fd=()
    for ((r = 0; r < reps; r++)); do
        t0=$(now); run_bk; t1=$(now)
        count=$(find "$root/FL_EST" -type f | wc -l); t2=$(now)
        bk+=($((t1 - t0))) fd+=($((t2 - t1)))
    done
    [ "$count" -ge "$n" ] || { echo "bkprep_bench: tree has $count files" >&2; exit 1; }
    b=$(median "${bk[@]}") f=$(median "${fd[@]}")
    awk -v n="$n" -v b="$b" -v f="$f" 'BEGIN {
        printf "%-7d %12.1f %12.1f %14.2f %12.2f %14.1f\n", n, b / 1e6, f / 1e6, b / 1e3 / n, f / 1e3 / n, b / f }'
    rm -rf "$root"
    ns+=("$n") bs+=("$b")
done
# The cost of one more file, free of the fixed start-up cost.
if [ ${#ns[@]} -ge 2 ]; then
    last=$((${#ns[@]} - 1))
    awk -v n0="${ns[0]}" -v n1="${ns[last]}" -v b0="${bs[0]}" -v b1="${bs[last]}" 'BEGIN {
        printf "bkprep marginal cost %d -> %d files: %.2f us/file\n", n0, n1, (b1 - b0) / 1e3 / (n1 - n0) }'
fi
