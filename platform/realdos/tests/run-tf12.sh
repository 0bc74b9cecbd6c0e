#!/bin/sh
# Runs TF12.EXE in DOSBox (headless): drive A with three disks and drive B
# with one in DOS_MOUNT, as scripts/dosbox_run.py writes it; then once
# without DOS_MOUNT.
# usage: run-tf12.sh TF12.EXE WORKDIR
set -eu
. "$(dirname "$0")/dosbox-lib.sh"
exe=$1
work=$2
rm -rf "$work"
mkdir -p "$work/x" "$work/a1" "$work/a2" "$work/a3" "$work/b1" "$work/b2"
cp "$exe" "$work/x/TF12.EXE"
# MOUNT run by the program takes at most 99 characters of arguments, and
# no blanks in a path: the disk lines reach the folders through a short
# link, made for the run and removed with it.
short=$(mktemp -d /tmp/fl-tf12-XXXXXX)
trap 'rm -rf "$short"' EXIT
ln -s "$(cd "$work" && pwd)" "$short/w"
printf 'A 0 -u A\r\n' > "$work/x/MOUNTS.TXT"
for n in 1 2 3; do
    printf 'A %d -u A\r\nA %d A %s -t floppy -label TDISK%d\r\n' $n $n "$short/w/a$n" $n >> "$work/x/MOUNTS.TXT"
done
# B's only disk line mounts another folder and label than B has: a change
# of B would show.
printf 'B 1 -u B\r\nB 1 B %s -t floppy -label OTHERB\r\n' "$short/w/b2" >> "$work/x/MOUNTS.TXT"
{
conf_head
cat <<CONF
mount a "$work/a1" -t floppy -label TDISK1
mount b "$work/b1" -t floppy -label ONEDISK
mount x "$work/x"
set DOS_MOUNT=X:\\MOUNTS.TXT
x:
TF12.EXE A TDISK1 TDISK2 TDISK3 > X:\\TF12.OUT
if errorlevel 1 goto plain
echo ok > X:\\STATUS.TXT
:plain
set DOS_MOUNT=
TF12.EXE PLAIN A TDISK2 > X:\\PLAIN.OUT
if errorlevel 1 goto end
echo ok > X:\\PLAIN.TXT
:end
exit
CONF
} > "$work/dosbox.conf"
dosbox_headless 60 "$work/dosbox.log" "$work/dosbox.conf"
fail=0
for f in TF12 PLAIN; do
    tr -d '\r' < "$work/x/$f.OUT" 2>/dev/null || { echo "no output of $f"; fail=1; }
done
[ -f "$work/x/STATUS.TXT" ] || { echo "TF12.EXE failed"; fail=1; }
[ -f "$work/x/PLAIN.TXT" ] || { echo "TF12.EXE PLAIN failed"; fail=1; }
[ $fail -eq 0 ] && rm -rf "$work"
exit $fail
