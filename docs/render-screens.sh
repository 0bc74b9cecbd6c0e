#!/usr/bin/env bash
# Render screens of a demo installation as text (docs/screens/*.txt), from
# the screen dumps of a headless run with a key script.
#   docs/render-screens.sh [BUILD_DIR]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
MKDISKS=$build/bin/mkdisks bash demo/make-demo.sh "$work"
cat >"$work/keys.txt" <<'KEYS'
<SNAP title><ENTER><ENTER><ENTER><ENTER>Y
<SNAP colour><ENTER><ENTER>
<DISK A 2><SNAP disk2><ENTER>
<DISK A 3><ENTER>
<SNAP config><ENTER><ENTER><ENTER><ENTER>
KEYS
(cd "$work" && DOS_MACHINE="$work/machine.ini" DOS_KEYS="$work/keys.txt" DOS_SCREEN="$work/screen" \
    "$OLDPWD/$build/bin/install" </dev/null >/dev/null)
mkdir -p docs/screens
# The 25 text rows of a dump, trailing blanks and empty rows dropped.
text_rows() { sed -n '2,26p' "$1" | sed -e 's/ *$//' | sed -e ':a' -e '/^\n*$/{$d;N;ba' -e '}'; }
for name in title colour disk2 config; do
    text_rows "$work/screen.$name" >"docs/screens/$name.txt"
done
text_rows "$work/screen" >docs/screens/installed.txt
echo "wrote docs/screens/{title,colour,disk2,config,installed}.txt"
