#!/usr/bin/env bash
# Build everything and run the installer on the demo PC in this terminal.
# Every run starts from fresh demo disks: C: and D: as the demo set has them.
#   scripts/demo.sh [BUILD_DIR]        (default: build)
# DEMO_IMAGES=1 reads the three disks from 1.44 MB FAT images instead.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
scripts/setup-deps.sh
# The DOS build first: its INSTALL.EXE goes onto the demo's disk 1, for
# DOSBox (README).  The demo on this terminal does not need it.
if ! { cmake -S . -B build-dos -DFL_TARGET=dos >/dev/null && cmake --build build-dos -j"$(nproc)"; }; then
    echo "warning: the DOS build failed; disk 1 carries a placeholder INSTALL.EXE" >&2
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)"
demo=$(pwd)/$build/demo
bash demo/make-demo.sh "$demo" "$(pwd)/build-dos/bin/INSTALL.EXE"
cat <<MSG

The demo PC: floppy drive A holds disk 1 of 3, hard disks C: and D: are
  $demo/hd/c   and   $demo/hd/d
ENTER goes on, ESC cancels, F12 puts the next disk into drive A.
MSG
[ -t 0 ] && read -r -p "Press ENTER to start INSTALL " _
cd "$demo"
unset DOS_KEYS
# What the run leaves tells what happened: its status, its last screen
# (the dump) and the files it created or changed (newer than the stamp).
screen=$demo/last-screen.txt
stamp=$demo/.run-started
rm -f "$screen"
: >"$stamp"
status=0
ini=machine.ini
[ "${DEMO_IMAGES:-0}" = 1 ] && ini=machine-img.ini
DOS_MACHINE="$demo/$ini" DOS_SCREEN="$screen" "../bin/install" || status=$?

# The DOS name of a host directory below hd/c or hd/d.
dos_name() {
    local rel=${1#"$demo"/hd/}
    local drive=${rel%%/*} rest=
    [ "$rel" != "$drive" ] && rest=${rel#*/}
    printf '%s:\\%s' "${drive^^}" "${rest//\//\\}"
}
# What this run created or changed on the hard disks (the status change
# time: copies keep the dates of the disks, but not that), one path a line.
changed() { find "$demo/hd" "$@" -cnewer "$stamp" 2>/dev/null | sort; }

top=$(sed -n 2p "$screen" 2>/dev/null || true)
echo
if [ "$status" -eq 0 ] && [[ $top == " FORGE LEDGER installed"* ]]; then
    bat=$(changed -mindepth 2 -name FL.BAT | head -n 1)
    if [ -n "$bat" ]; then
        dir=$(dirname "$bat")
        echo "FORGE LEDGER was installed in $(dos_name "$dir"), on the host:"
        echo "  $dir"
    else
        echo "INSTALL says FORGE LEDGER was installed, but no new FL.BAT is on C: or D:."
    fi
    for root in "$demo/hd/c" "$demo/hd/d"; do
        for f in CONFIG AUTOEXEC; do
            ext=SYS
            [ $f = AUTOEXEC ] && ext=BAT
            if [ -n "$(changed -path "$root/$f.FL")" ]; then
                echo "$(dos_name "$root")$f.$ext was updated, the old one kept as $(dos_name "$root")$f.FL."
            fi
        done
    done
else
    case $status in
    0)
        if [[ $top == "FORGE LEDGER not installed"* ]]; then
            echo "FORGE LEDGER was not installed: INSTALL was cancelled (ESC), a question"
            echo "was answered No, or it stopped at an error it showed on the screen."
        else
            echo "FORGE LEDGER was not installed: INSTALL ended without its installed message."
        fi
        ;;
    130) echo "FORGE LEDGER was not installed: INSTALL was stopped with Ctrl-C." ;;
    124) echo "FORGE LEDGER was not installed: INSTALL ran out of keys (its standard input ended)." ;;
    125) echo "FORGE LEDGER was not installed: the machine file was refused (see the message above)." ;;
    *)
        if [ "$status" -gt 128 ]; then
            echo "FORGE LEDGER was not installed: INSTALL was stopped by signal $((status - 128))."
        else
            echo "FORGE LEDGER was not installed: INSTALL ended with status $status."
        fi
        ;;
    esac
    left=$(changed -mindepth 2 -maxdepth 2)
    if [ -n "$left" ]; then
        echo "What it wrote before it stopped stays (nothing is undone):"
        while IFS= read -r p; do
            if [ -d "$p" ]; then
                echo "  $p/ ($(find "$p" -type f | wc -l) files)"
            else
                echo "  $p"
            fi
        done <<<"$left"
    fi
fi
rm -f "$stamp"
cat <<MSG

On the host, drive C: is $demo/hd/c
and drive D: is $demo/hd/d.
Run scripts/demo.sh again to start over with fresh disks.
MSG
exit $status
