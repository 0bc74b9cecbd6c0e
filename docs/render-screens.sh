#!/usr/bin/env bash
# Render screens of a demo installation as text (docs/screens/*.txt), from
# the screen dumps of a headless run with the key script
# docs/screens/demo.keys.  The dumps are rendered by tests/golden/render.sh,
# as the screen tests render theirs; a test checks that these files are
# what a fresh run shows.
#   docs/render-screens.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MKDISKS="$PWD/$build/bin/mkdisks" bash demo/make-demo.sh "$work"
(cd "$work" && DOS_MACHINE="$work/machine.ini" DOS_KEYS="$OLDPWD/docs/screens/demo.keys" DOS_SCREEN="$work/screen" \
    "$OLDPWD/$build/bin/install" </dev/null >/dev/null)
mkdir -p docs/screens
for name in title colour disk2 config; do
    sh tests/golden/render.sh --text "$work/screen.$name" >"docs/screens/$name.txt"
done
sh tests/golden/render.sh --text "$work/screen" >docs/screens/installed.txt
echo "wrote docs/screens/{title,colour,disk2,config,installed}.txt"
