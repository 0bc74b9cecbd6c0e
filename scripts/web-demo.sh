#!/usr/bin/env bash
# The installer in a browser page: the DOS build's INSTALL.EXE on FreeDOS in
# the v86 PC emulator, with the demo machine's disks.  Builds BUILD_DIR/web
# (a static page with everything it needs) and serves it on localhost.
#   scripts/web-demo.sh [--build-only] [BUILD_DIR]      (default: build)
# --build-only: only the page, from the host build's mkdisks in BUILD_DIR
# and the DOS build's INSTALL.EXE (WEB_DOS_BIN, default build-dos/bin);
# nothing is installed or compiled.  WEB_PORT: the port (default 8086, 0
# for any free one).
set -euo pipefail
cd "$(dirname "$0")/.."
only=0
if [ "${1:-}" = --build-only ]; then
    only=1
    shift
fi
build=${1:-build}
dosbin=${WEB_DOS_BIN:-build-dos/bin}
if [ $only = 0 ]; then
    scripts/setup-deps.sh
    cmake -S . -B build-dos -DFL_TARGET=dos >/dev/null
    cmake --build build-dos -j"$(nproc)"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" -j"$(nproc)"
fi
need() {
    [ -e "$1" ] || { echo "web-demo.sh: $1 is missing ($2)" >&2; exit 1; }
}
need "$build/bin/mkdisks" "the host build"
need "$build/bin/dos-machine" "the host build"
need "$dosbin/INSTALL.EXE" "the DOS build"
need /usr/share/seabios/bios.bin "Debian: seabios"
need /usr/share/vgabios/vgabios.bin "Debian: vgabios"
command -v npm >/dev/null || { echo "web-demo.sh: npm is missing (Debian: npm)" >&2; exit 1; }

# Install the emulator (and the test's browser driver) at the versions the
# lock file pins, inside the build directory.
npmdir=$build/npm
mkdir -p "$npmdir"
if ! cmp -s web/package-lock.json "$npmdir/package-lock.json" || [ ! -d "$npmdir/node_modules/v86" ]; then
    cp web/package.json web/package-lock.json "$npmdir/"
    (cd "$npmdir" && npm ci --no-audit --no-fund --loglevel=error)
fi

# Make the demo machine with the DOS INSTALL.EXE on disk 1, then its disks
# as images made by the FreeDOS runner's image code.
demo=$build/web-demo
MKDISKS=$build/bin/mkdisks bash demo/make-demo.sh "$demo" "$dosbin/INSTALL.EXE"
out=$build/web
rm -rf "$out"
mkdir -p "$out/licenses"
FL_HOST_BIN=$build/bin python3 scripts/web_disks.py "$demo" "$out"
cp web/page/* "$out/"
cp "$npmdir/node_modules/v86/build/libv86.js" "$npmdir/node_modules/v86/build/v86.wasm" "$out/"
cp /usr/share/seabios/bios.bin "$out/bios.bin"
cp /usr/share/vgabios/vgabios.bin "$out/vgabios.bin"
cp "$npmdir/node_modules/v86/LICENSE" "$out/licenses/v86.txt"
freedos=${FREEDOS_DIR:-../shared/freedos}
[ -f "$freedos/COPYING" ] && cp "$freedos/COPYING" "$out/licenses/freedos.txt"
echo "web-demo.sh: $out holds the page ($(du -sb "$out" | cut -f1) bytes)"
[ $only = 1 ] && exit 0

echo "Open the address below in a browser; Ctrl-C stops the server."
exec node web/serve.mjs "$out" "${WEB_PORT:-8086}"
