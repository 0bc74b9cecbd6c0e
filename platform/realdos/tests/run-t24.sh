#!/bin/sh
# Runs T24.EXE in DOSBox (headless) and checks its report: every check ok,
# and the final Abort ended the run with status 2 and wrote the dump.
# usage: run-t24.sh T24.EXE WORKDIR
set -eu
. "$(dirname "$0")/dosbox-lib.sh"
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work/c" "$work/x"
cp "$exe" "$work/c/T24.EXE"
{
conf_head
cat <<CONF
mount c "$work/c"
mount x "$work/x"
set DOS_SCREEN=X:\\SCREEN.TXT
c:
T24.EXE > X:\\T24.OUT
if errorlevel 3 goto other
if errorlevel 2 goto two
:other
echo other > X:\\STATUS.TXT
goto brk
:two
echo two > X:\\STATUS.TXT
:brk
T24.EXE BREAK > X:\\BREAK.OUT
if errorlevel 131 goto end
if errorlevel 130 echo 130 > X:\\BREAK.TXT
:end
exit
CONF
} > "$work/dosbox.conf"
dosbox_headless 60 "$work/dosbox.log" "$work/dosbox.conf"
out=$(tr -d '\r' < "$work/x/T24.OUT" 2>/dev/null || true)
printf '%s\n' "$out"
status=$(tr -d '\r ' < "$work/x/STATUS.TXT" 2>/dev/null || echo none)
fail=0
printf '%s\n' "$out" | grep -q '^FAIL' && fail=1
printf '%s\n' "$out" | grep -q '^failures 0$' || fail=1
printf '%s\n' "$out" | grep -q 'not reached' && fail=1
[ "$status" = two ] || { echo "exit status: $status, not 2"; fail=1; }
[ "$(wc -l < "$work/x/SCREEN.TXT" 2>/dev/null || echo 0)" -eq 51 ] || { echo "no screen dump after the Abort"; fail=1; }
[ "$(tr -d '\r ' < "$work/x/BREAK.TXT" 2>/dev/null)" = 130 ] || { echo "Ctrl-C: not status 130"; fail=1; }
grep -q 'not reached' "$work/x/BREAK.OUT" && fail=1
[ $fail -eq 0 ] && rm -rf "$work"
exit $fail
