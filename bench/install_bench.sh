#!/usr/bin/env bash
# install over a three-disk distribution set of about 2,000 files (one of
# them 20 MB), driven by a key script, beside `cp -r --preserve=timestamps`
# of the same three trees into an empty directory.  Reports the medians,
# their ratio and the peak memory (maximum resident set) of install.
#   bench/install_bench.sh [build-dir] [files] [reps]   (default: build 2000 7)
# BENCH_DIR sets where the disks and drive C are made (default /tmp).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
files="${2:-2000}"
reps="${3:-7}"
[ -d "$build" ] && build="$(cd "$build" && pwd)"
bin="$build/bin/install"
[ -x "$bin" ] || { echo "install_bench: no $bin (build first)" >&2; exit 1; }
[ -x /usr/bin/time ] || { echo "install_bench: GNU time missing (scripts/setup-deps.sh)" >&2; exit 1; }

work="$(mktemp -d "${BENCH_DIR:-/tmp}/fl-install-bench-XXXXXX")"
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }

# --- The disk set: each disk's files spread over its root, ESTIMATE and
# FILES, sizes from 100 bytes to about 24 KB; one 20 MB file on disk 1.
per_disk=$(((files - 1) / 3))
for d in 1 2 3; do mkdir -p "$work/d$d/ESTIMATE" "$work/d$d/FILES"; done
head -c 1000000 /dev/urandom >"$work/pool"
python3 - "$work" "$per_disk" <<'EOF'
import os, sys
work, per = sys.argv[1], int(sys.argv[2])
pool = open(os.path.join(work, "pool"), "rb").read()
dirs = ["", "ESTIMATE", "FILES"]
n = 0
for d in (1, 2, 3):
    for i in range(per):
        size = 100 + (n * 7919) % 24000
        off = (n * 104729) % (len(pool) - size)
        path = os.path.join(work, "d%d" % d, dirs[i % 3], "F%07d.DAT" % n)
        with open(path, "wb") as f:
            f.write(pool[off:off + size])
        n += 1
EOF
rm "$work/pool"
head -c $((20 * 1024 * 1024)) /dev/urandom >"$work/d1/LEDGER.OVL"
for s in A B C D E F G H; do printf 'scheme %s\r\n' "$s" >"$work/d1/SCREEN$s.CFG"; done
printf 'installer\r\n' >"$work/d1/INSTALL.EXE"
count() { find "$work/d$1" -type f ! -name DISKS.DAT ! -name INSTALL.EXE ! -name 'SCREEN?.CFG' | wc -l; }
printf 'SYSTEM DISK 1\r\nFLDISK1\r\n%d\r\nDISK 2\r\nFLDISK2\r\n%d\r\nDISK 3\r\nFLDISK3\r\n%d\r\n' \
    $(($(count 1) + 1)) "$(count 2)" "$(count 3)" >"$work/d1/DISKS.DAT"
find "$work/d1" "$work/d2" "$work/d3" -exec touch -d '1994-03-15 10:00:00' {} +
total=$(find "$work/d1" "$work/d2" "$work/d3" -type f | wc -l)
bytes=$(du -sb "$work/d1" "$work/d2" "$work/d3" | awk '{ s += $1 } END { print s }')

mkdir -p "$work/c"
cat >"$work/machine.ini" <<'EOF'
[dos]
start = C:\
[drive A]
type = floppy
disk = d1 label=FLDISK1
disk = d2 label=FLDISK2
disk = d3 label=FLDISK3
inserted = 1
[drive C]
type = hard
root = c
free = 60000,8,512
EOF
# Title, floppy A, target C, FL_EST (created after Y), scheme, disk 1, disks
# 2 and 3; ESC at the CONFIG.SYS question once everything is copied.
printf '<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><DISK A 3><ENTER><SNAP copied><ESC>' \
    >"$work/keys.txt"

run_install() { # [time-output]
    rm -rf "$work/c/FL_EST"
    local wrap=()
    [ $# -gt 0 ] && wrap=(/usr/bin/time -f %M -o "$1")
    (cd "$work" && DOS_MACHINE="$work/machine.ini" DOS_KEYS="$work/keys.txt" DOS_SCREEN="$work/screen.txt" \
        "${wrap[@]}" "$bin" >/dev/null 2>"$work/stderr") || {
        echo "install_bench: install failed: $(cat "$work/stderr")" >&2
        exit 1
    }
}
run_cp() {
    rm -rf "$work/cp"
    mkdir "$work/cp"
    for d in 1 2 3; do cp -r --preserve=timestamps "$work/d$d/." "$work/cp/"; done
}

# Warm up, then check that install delivered what cp did.
run_install
run_cp
diff -r -x DISKS.DAT -x INSTALL.EXE -x 'SCREEN?.CFG' -x PDOXRUN3.CFG "$work/cp" "$work/c/FL_EST" >/dev/null || {
    echo "install_bench: install and cp trees differ" >&2
    exit 1
}

ins=() cps=() mem=()
for ((r = 0; r < reps; r++)); do
    t0=$(now); run_install; t1=$(now); run_cp; t2=$(now)
    ins+=($((t1 - t0))) cps+=($((t2 - t1)))
done
for ((r = 0; r < 3; r++)); do
    run_install "$work/mem"
    mem+=("$(tail -n 1 "$work/mem")")
done
i=$(median "${ins[@]}") c=$(median "${cps[@]}") m=$(printf "%s\n" "${mem[@]}" | sort -n | tail -n 1)
awk -v t="$total" -v b="$bytes" -v r="$reps" -v i="$i" -v c="$c" -v m="$m" 'BEGIN {
    printf "%d files, %.1f MB on three disks, %d runs each\n", t, b / 1048576, r
    printf "install median %8.1f ms\ncp      median %8.1f ms\nratio install/cp %.2f (target 1.30)\n", i / 1e6, c / 1e6, i / c
    printf "install peak memory %.1f MB (max RSS %d KB; target 8 MB)\n", m / 1024, m }'
