#!/bin/sh
# Runs TRT.EXE in DOSBox (headless) and checks that every check held.
# usage: run-trt.sh TRT.EXE WORKDIR
set -eu
. "$(dirname "$0")/dosbox-lib.sh"
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work/c"
cp "$exe" "$work/c/TRT.EXE"
{
conf_head
cat <<CONF
mount c "$work/c"
c:
TRT.EXE one  two	three > C:\\TRT.OUT
if errorlevel 1 goto end
echo ok > C:\\STATUS.TXT
:end
exit
CONF
} > "$work/dosbox.conf"
dosbox_headless 60 "$work/dosbox.log" "$work/dosbox.conf"
tr -d '\r' < "$work/c/TRT.OUT" 2>/dev/null || echo "no output"
[ -f "$work/c/STATUS.TXT" ] || { echo "TRT.EXE failed"; exit 1; }
grep -q '^failures 0' "$work/c/TRT.OUT" || exit 1
rm -rf "$work"
