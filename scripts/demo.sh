#!/usr/bin/env bash
# Build everything and run the installer on the demo PC in this terminal.
# Every run starts from fresh demo disks: C: and D: as the demo set has them.
#   scripts/demo.sh [BUILD_DIR]        (default: build)
# DEMO_IMAGES=1 reads the three disks from 1.44 MB FAT images instead.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)
build=${1:-build}
case $build in /*) ;; *) build=$src/$build ;; esac
scripts/setup-deps.sh
# The DOS build first: its INSTALL.EXE goes onto the demo's disk 1, for
# DOSBox (docs/dosbox.md).  The demo on this terminal does not need it;
# without it disk 1 has no INSTALL.EXE.
dos_installer=$src/build-dos/bin/INSTALL.EXE
if ! { cmake -S . -B build-dos -DFL_TARGET=dos -DFL_MKDISKS="$build/bin/mkdisks" >/dev/null &&
    cmake --build build-dos -j"$(nproc)"; }; then
    echo "warning: the DOS build failed; the demo's disk 1 has no INSTALL.EXE for DOSBox" >&2
    dos_installer=
fi
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DFL_DOS_BIN_DIR="$src/build-dos/bin" >/dev/null
cmake --build "$build" -j"$(nproc)"
demo=$build/demo
MKDISKS=$build/bin/mkdisks bash demo/make-demo.sh "$demo" ${dos_installer:+"$dos_installer"}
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

bash "$src/scripts/demo-report.sh" "$demo" "$status" "$screen" "$stamp"
rm -f "$stamp"
cat <<MSG

On the host, drive C: is $demo/hd/c
and drive D: is $demo/hd/d.
Run scripts/demo.sh again to start over with fresh disks.
MSG
exit $status
