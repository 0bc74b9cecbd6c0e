#!/bin/sh
# The demo's DOSBox config (demo/make-demo.sh) headless: it mounts A (disk 1
# with its label), C and D, starts at A:\ with PATH and DOS_MOUNT set, F12
# goes round drive A's three disks (TF12.EXE), and INSTALL.EXE installs the
# whole set from it (a key script's <DISK A n> takes the same MOUNTS lines).
# usage: run-demo.sh INSTALL.EXE TF12.EXE MKDISKS WORKDIR
# MKDISKS is the host build's (the DOS build's FL_MKDISKS); without it the
# test skips, or fails under FL_REQUIRE_TOOLS=1.
set -eu
. "$(dirname "$0")/dosbox-lib.sh"
install=$1
tf12=$2
mkdisks=$3
work=$4
src=$(cd "$(dirname "$0")/../../.." && pwd)
if [ -z "$mkdisks" ]; then
    skip_or_fail "no host build given: configure with -DFL_MKDISKS=HOST_BUILD/bin/mkdisks"
elif [ ! -x "$mkdisks" ]; then
    skip_or_fail "no mkdisks at $mkdisks (the host build makes it)"
fi
rm -rf "$work"
mkdir -p "$work/x"
demo=$work/demo
MKDISKS=$mkdisks bash "$src/demo/make-demo.sh" "$demo" "$install" >/dev/null
# From a long build path the config reaches the demo through a link under
# /tmp: it goes with the test.
tmplink=$(sed -n 's|^mount y \(/tmp/fl-demo-[0-9]*\)/ctl .*|\1|p' "$demo/dosbox.conf")
[ -z "$tmplink" ] || trap 'rm -f "$tmplink"' EXIT
cp "$tf12" "$work/x/TF12.EXE"

dosbox_with() {
    dosbox_headless 120 "$1.log" "$demo/dosbox.conf" "$1"
}

# Check what the config set up, then F12.  PATH is C:\DOS: DOSBox's own
# commands are called on Z:.
cat >"$work/look.conf" <<CONF
[autoexec]
Z:\\MOUNT.COM x "$work/x" >nul
cd > X:\\CWD.TXT
set > X:\\ENV.TXT
dir A:\\ > X:\\A.TXT
dir C:\\ > X:\\C.TXT
dir D:\\UTIL > X:\\D.TXT
X:\\TF12.EXE LABELS A FLDISK1 C DEMOC D DEMOD > X:\\LABELS.OUT
if errorlevel 1 goto f12
echo ok > X:\\LABELS.TXT
:f12
X:\\TF12.EXE A FLDISK1 FLDISK2 FLDISK3 > X:\\TF12.OUT
if errorlevel 1 goto end
echo ok > X:\\TF12.TXT
:end
exit
CONF
dosbox_with "$work/look.conf"
fail=0
no() { echo "FAIL $*"; fail=1; }
x() { { tr -d '\r' < "$work/x/$1"; } 2>/dev/null || true; }
[ "$(x CWD.TXT)" = 'A:\' ] || no "the run does not start at A:\\ ($(x CWD.TXT))"
x ENV.TXT | grep -qx 'PATH=C:\\DOS' || no "PATH is not C:\\DOS"
x ENV.TXT | grep -qx 'DOS_MOUNT=Y:\\MOUNTS.TXT' || no "DOS_MOUNT is not Y:\\MOUNTS.TXT"
x LABELS.OUT
[ -f "$work/x/LABELS.TXT" ] || no "the labels of A, C and D"
x A.TXT | grep -q '^INSTALL  *EXE' || no "no INSTALL.EXE on drive A"
x C.TXT | grep -q '^AUTOEXEC *BAT' || no "drive C is not hd/c"
x D.TXT | grep -q '^BACKUP  *COM' || no "drive D is not hd/d"
x TF12.OUT
[ -f "$work/x/TF12.TXT" ] || no "TF12.EXE on the demo's drive A"

# Install the whole set from the config's drives.
printf '%s' '<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><DISK A 3><ENTER><ENTER><ENTER><ENTER><ENTER>' \
    >"$work/x/KEYS.TXT"
cat >"$work/install.conf" <<CONF
[autoexec]
Z:\\MOUNT.COM x "$work/x" >nul
set DOS_KEYS=X:\\KEYS.TXT
set DOS_SCREEN=X:\\SCREEN.TXT
set DOS_ERRLOG=X:\\ERR.TXT
INSTALL
if errorlevel 1 goto end
echo ok > X:\\INSTALL.TXT
:end
exit
CONF
dosbox_with "$work/install.conf"
[ -f "$work/x/INSTALL.TXT" ] || no "INSTALL did not end with status 0: $(x ERR.TXT)"
grep -q 'FORGE LEDGER installed' "$work/x/SCREEN.TXT" 2>/dev/null || no "no \"FORGE LEDGER installed\" on the last screen"
for f in LEDGER.OVL LEDGER.PRG FILES/CUSTOMER.DB FILES/LEDGER.IDX; do
    cmp -s "$demo/app/$f" "$demo/hd/c/FL_EST/$f" || no "C:\\FL_EST\\$f is not the set's (disks 1, 2, 3)"
done
[ $fail -eq 0 ] && rm -rf "$work"
exit $fail
