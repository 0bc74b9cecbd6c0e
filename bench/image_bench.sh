#!/usr/bin/env bash
# install from three FAT16 disk images beside `mcopy -s -m` (mtools) of the
# same images into an empty directory, for several set sizes.  The runs are
# interleaved (install, mcopy, install, mcopy ...); the figures are the
# medians, the cost per file and the median of the pairwise ratios.  Then
# the peak memory of install copying one 1 GB file from a FAT16 image (a
# sparse image: its data reads as zeros and costs no disk space).
#   bench/image_bench.sh [build-dir] [reps] [file counts...]
#   (default: build 5 2500 10000 20000; BENCH_BIG=0 or BENCH_QUICK=1 leaves out
#   the 1 GB run)
# BENCH_DIR sets where the images and drive C are made (default /tmp).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
reps="${2:-5}"
shift $(($# > 2 ? 2 : $#))
counts=("$@")
[ ${#counts[@]} -gt 0 ] || counts=(2500 10000 20000)
[ -d "$build" ] && build="$(cd "$build" && pwd)"
bin="$build/bin/install"
[ -x "$bin" ] || { echo "image_bench: no $bin (build first)" >&2; exit 1; }
for t in mkfs.fat mcopy python3 /usr/bin/time; do
    command -v "$t" >/dev/null || { echo "image_bench: $t missing (scripts/setup-deps.sh)" >&2; exit 1; }
done
export MTOOLS_SKIP_CHECK=1 TZ=UTC

work="$(mktemp -d "${BENCH_DIR:-/tmp}/fl-image-bench-XXXXXX")"
[ -n "${BENCH_KEEP:-}" ] || trap 'rm -rf "$work"' EXIT

now() { date +%s%N; }
median() { printf '%s\n' "$@" | sort -g | sed -n "$((($# + 1) / 2))p"; }

# The keys pass the title, floppy A, target C, FL_EST (created after Y),
# the scheme, disk 1 and disks 2 and 3, then press ESC at the CONFIG.SYS
# question once everything is copied.
printf '<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><DISK A 3><ENTER><ESC>' >"$work/keys.txt"
machine() { # image1 image2 image3
    cat <<EOF
[dos]
start = C:\\
[drive A]
type = floppy
disk = $1
disk = $2
disk = $3
inserted = 1
[drive C]
type = hard
root = c
free = 60000,8,512
EOF
}

run_install() { # [time-output]
    rm -rf "$work/c/FL_EST"
    local wrap=()
    [ $# -gt 0 ] && wrap=(/usr/bin/time -f %M -o "$1")
    (cd "$work" && DOS_MACHINE="$work/machine.ini" DOS_KEYS="$work/keys.txt" DOS_SCREEN="$work/screen.txt" \
        "${wrap[@]}" "$bin" >/dev/null 2>"$work/stderr") || {
        echo "image_bench: install failed: $(cat "$work/stderr")" >&2
        exit 1
    }
}
run_mcopy() {
    rm -rf "$work/mc"
    mkdir "$work/mc"
    for d in 1 2 3; do mcopy -s -m -n -i "$work/disk$d.img" '::*' "$work/mc/"; done
}

# --- A set of `files` files of 1 to 8 KB on three FAT16 images, spread over
# each disk's root (a few), ESTIMATE and FILES.
make_set() { # files
    rm -rf "$work/d1" "$work/d2" "$work/d3" "$work"/disk?.img
    local per=$((($1 - 1) / 3))
    for d in 1 2 3; do mkdir -p "$work/d$d/ESTIMATE" "$work/d$d/FILES"; done
    head -c 1000000 /dev/urandom >"$work/pool"
    python3 - "$work" "$per" <<'EOF'
import os, sys
work, per = sys.argv[1], int(sys.argv[2])
pool = open(os.path.join(work, "pool"), "rb").read()
n = 0
for d in (1, 2, 3):
    for i in range(per):
        size = 1024 + (n * 7919) % 7168
        off = (n * 104729) % (len(pool) - size)
        sub = "" if i < 20 else ("ESTIMATE", "FILES")[i % 2]
        with open(os.path.join(work, "d%d" % d, sub, "F%07d.DAT" % n), "wb") as f:
            f.write(pool[off:off + size])
        n += 1
EOF
    rm "$work/pool"
    for s in A B C D E F G H; do printf 'scheme %s\r\n' "$s" >"$work/d1/SCREEN$s.CFG"; done
    printf 'installer\r\n' >"$work/d1/INSTALL.EXE"
    count() { find "$work/d$1" -type f ! -name DISKS.DAT ! -name INSTALL.EXE ! -name 'SCREEN?.CFG' | wc -l; }
    printf 'SYSTEM DISK 1\r\nFLDISK1\r\n%d\r\nDISK 2\r\nFLDISK2\r\n%d\r\nDISK 3\r\nFLDISK3\r\n%d\r\n' \
        $(($(count 1) + 1)) "$(count 2)" "$(count 3)" >"$work/d1/DISKS.DAT"
    find "$work/d1" "$work/d2" "$work/d3" -exec touch -d '1994-03-15 10:00:00' {} +
    for d in 1 2 3; do
        local kb=$((per * 10 + 16384))
        mkfs.fat -C "$work/disk$d.img" "$kb" -F 16 -n "FLDISK$d" >/dev/null
        mcopy -s -m -i "$work/disk$d.img" "$work/d$d"/* ::
    done
    rm -rf "$work/d1" "$work/d2" "$work/d3"
    machine disk1.img disk2.img disk3.img >"$work/machine.ini"
    mkdir -p "$work/c"
}

printf '%-7s %-12s %-12s %-12s %-12s %-6s %s\n' files install_ms mcopy_ms "install/file" "mcopy/file" ratio "install peak RSS"
for files in "${counts[@]}"; do
    make_set "$files"
    total=$(for d in 1 2 3; do mdir -/ -b -i "$work/disk$d.img" :: | grep -vc '/$'; done | awk '{ s += $1 } END { print s }')
    # Warm up, then check that install delivered what mcopy did.
    run_install
    run_mcopy
    diff -r -x DISKS.DAT -x INSTALL.EXE -x 'SCREEN?.CFG' -x PDOXRUN3.CFG -x FL.BAT -x FLTUTOR.BAT \
        "$work/mc" "$work/c/FL_EST" >/dev/null || {
        echo "image_bench: install and mcopy trees differ" >&2
        exit 1
    }
    ins=() mcs=() ratios=()
    for ((r = 0; r < reps; r++)); do
        t0=$(now); run_install; t1=$(now); run_mcopy; t2=$(now)
        ins+=($((t1 - t0))) mcs+=($((t2 - t1)))
        ratios+=("$(awk -v a=$((t1 - t0)) -v b=$((t2 - t1)) 'BEGIN { printf "%.4f", a / b }')")
    done
    run_install "$work/mem"
    i=$(median "${ins[@]}") m=$(median "${mcs[@]}") q=$(median "${ratios[@]}")
    awk -v f="$total" -v i="$i" -v m="$m" -v q="$q" -v k="$(tail -n 1 "$work/mem")" 'BEGIN {
        printf "%-7d %-12.1f %-12.1f %-12s %-12s %-6.2f %.1f MB\n", f, i / 1e6, m / 1e6,
            sprintf("%.1f us", i / 1e3 / f), sprintf("%.1f us", m / 1e3 / f), q, k / 1024 }'
done
echo "(ratio: median of the pairwise install/mcopy ratios over $reps interleaved runs; goal <= 1.2, flat per file)"

[ "${BENCH_BIG:-1}" = 0 ] || [ -n "${BENCH_QUICK:-}" ] && exit 0
# --- One 1 GB file (all zeros, never written) on a sparse FAT16 image of
# 32 KB clusters: install copies it; its peak memory and the growth of the
# system's shared memory (where a staged copy would sit) are reported.
rm -f "$work"/disk?.img
rm -rf "$work/c/FL_EST"
mkdir -p "$work/big"
printf 'SYSTEM DISK 1\r\nFLDISK1\r\n1\r\n' >"$work/big/DISKS.DAT"
printf 'installer\r\n' >"$work/big/INSTALL.EXE"
for s in A B C D E F G H; do printf 'scheme %s\r\n' "$s" >"$work/big/SCREEN$s.CFG"; done
mkfs.fat -C "$work/big.img" 1100000 -F 16 -s 64 -n FLDISK1 >/dev/null
mcopy -m -i "$work/big.img" "$work/big"/* ::
python3 - "$work/big.img" <<'EOF'
# BIG.DAT: 1 GB in one run of clusters after the last used one.
import struct, sys
size = 1 << 30
with open(sys.argv[1], "r+b") as f:
    b = f.read(64)
    bps, spc, res, nfats, roots, _, _, spf = struct.unpack_from("<HBHBHHBH", b, 11)
    fat_at, root_at = res * bps, (res + nfats * spf) * bps
    f.seek(fat_at); fat = bytearray(f.read(spf * bps))
    first = max(c for c in range(2, len(fat) // 2) if fat[2 * c] or fat[2 * c + 1]) + 1
    n = size // (spc * bps)
    for c in range(first, first + n):
        struct.pack_into("<H", fat, 2 * c, 0xFFFF if c == first + n - 1 else c + 1)
    for k in range(nfats):
        f.seek(fat_at + k * spf * bps); f.write(fat)
    f.seek(root_at); root = f.read(roots * 32)
    slot = next(i for i in range(0, len(root), 32) if root[i] in (0, 0xE5))
    f.seek(root_at + slot)
    f.write(b"BIG     DAT" + bytes([0x20]) + bytes(10) + struct.pack("<HHHI", 0x5000, 0x1C6F, first, size))
EOF
machine big.img big.img big.img >"$work/machine.ini"
printf '<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><ESC>' >"$work/keys.txt"
shmem() { awk '/^Shmem:/ { print $2 }' /proc/meminfo; }
s0=$(shmem) peak=$s0
t0=$(now)
run_install "$work/mem" &
pid=$!
while kill -0 "$pid" 2>/dev/null; do
    s=$(shmem); [ "$s" -gt "$peak" ] && peak=$s
    sleep 0.05
done
wait "$pid"
t1=$(now)
[ "$(stat -c %s "$work/c/FL_EST/BIG.DAT")" = $((1 << 30)) ] || { echo "image_bench: BIG.DAT not copied whole" >&2; exit 1; }
awk -v m="$(tail -n 1 "$work/mem")" -v s=$((peak - s0)) -v t=$((t1 - t0)) 'BEGIN {
    printf "1 GB file from a FAT16 image: %.2f s, install peak RSS %.1f MB, system shared memory grew %.1f MB\n",
        t / 1e9, m / 1024, s / 1024 }'
