#!/usr/bin/env bash
# Write the demo machine into OUTDIR: the FORGE LEDGER application tree
# (app/), its three distribution disks made from it by mkdisks (disks/),
# hard disks C and D, and the machine files.  Everything is made up and
# written afresh on every run, so a new run starts from clean disks.
#   demo/make-demo.sh OUTDIR [INSTALL.EXE]
# INSTALL.EXE, when given, is the DOS build's installer, for disk 1 (DOSBox
# runs it); without it, or when it is no DOS program, disk 1 has none and
# this says why: a file that only looks like one would hang DOS.  MKDISKS
# names the mkdisks program (default: the build's bin/ beside OUTDIR, as
# for BUILD/demo).
# OUTDIR/dosbox.conf runs the demo PC in DOSBox 0.74: dosbox -conf it.
set -euo pipefail
out=${1:?usage: make-demo.sh OUTDIR [INSTALL.EXE]}
installer=${2:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
mkdisks=${MKDISKS:-$out/../bin/mkdisks}
if [ ! -x "$mkdisks" ]; then
    echo "make-demo.sh: no mkdisks at $mkdisks: set MKDISKS to the host build's bin/mkdisks" >&2
    exit 1
fi
# A DOS .EXE starts with "MZ".
if [ -z "$installer" ]; then
    installer_missing="no DOS build was given (demo/make-demo.sh OUTDIR BUILD_DOS/bin/INSTALL.EXE)"
elif [ ! -f "$installer" ]; then
    installer_missing="$installer is not there (the DOS build makes it)"
elif [ "$(head -c 2 "$installer")" != MZ ]; then
    installer_missing="$installer is no DOS program"
else
    installer_missing=
fi
# Only what this script makes is removed.
rm -rf "$out/app" "$out/disks" "$out/hd" "$out/machine.ini" "$out/bkprep.ini" "$out/machine-img.ini" \
    "$out/dosbox" "$out/dosbox.conf"

stamp='1994-03-15 10:00:00'
app=$out/app
c=$out/hd/c d=$out/hd/d
mkdir -p "$app/ESTIMATE" "$app/FILES" "$c/DOS" "$d/UTIL"

# A DOS text file: each argument one line, CR LF line ends.
text() {
    local f=$1
    shift
    : >"$f"
    for line in "$@"; do printf '%s\r\n' "$line" >>"$f"; done
}

# A data file of n bytes with a fixed made-up pattern.
data() {
    local f=$1 n=$2 tag=$3
    awk -v n="$n" -v tag="$tag" 'BEGIN {
        for (i = 1; len < n; i++) {
            line = sprintf("%s %06d 0123456789 ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n", tag, i)
            if (len + length(line) > n) line = substr(line, 1, n - len)
            printf "%s", line
            len += length(line)
        }
    }' >"$f"
}

# --- The application tree: the eight runtime colour files, the installer,
# the program files, the rate library, report forms and sample estimates,
# the data files and the sample start-up files.  The sizes make mkdisks
# spread the set over three 1.44 MB disks in name order: disk 1 up to
# LEDGER.OVL, disk 2 from LEDGER.PRG to the estimates, disk 3 the FILES
# directory (so with an installer of up to about 700 KB too).
schemes=(A:7:0:0:7 B:15:1:0:7 C:15:2:0:7 D:0:3:15:4 E:15:4:15:1 F:15:5:1:3 G:15:6:15:1 H:0:7:15:0)
for s in "${schemes[@]}"; do
    IFS=: read -r letter tf tb mf mb <<<"$s"
    text "$app/SCREEN$letter.CFG" \
        "; FORGE LEDGER runtime colours, scheme $letter" \
        "TEXT.FORE=$tf" "TEXT.BACK=$tb" "MESSAGE.FORE=$mf" "MESSAGE.BACK=$mb" \
        "BORDER=DOUBLE"
done
if [ -z "$installer_missing" ]; then
    cp "$installer" "$app/INSTALL.EXE"
else
    echo "make-demo.sh: disk 1 has no INSTALL.EXE: $installer_missing" >&2
fi
data "$app/LEDGER.OVL" 700000 LEDGER-OVERLAY
data "$app/LEDGER.PRG" 900000 LEDGER-PROGRAM
text "$app/LEDGER.HLP" \
    "FORGE LEDGER help" "" "F1  help" "F2  save the estimate" "F10 menu" "ESC back"
text "$app/README.TXT" \
    "FORGE LEDGER - estimating and job costing for the workshop" \
    "" \
    "Start the program with FL, the tutorial with FLTUTOR." \
    "Your estimates are kept in the ESTIMATE directory, your" \
    "customer and parts files in the FILES directory."
# A lower-case host name: DOS, and mkdisks, see it as RATE.LIB.
data "$app/rate.lib" 24000 RATE-TABLE
data "$app/FORMS.LIB" 18000 REPORT-FORMS
data "$app/TUTOR.PRG" 30000 TUTORIAL
text "$app/ESTIMATE/SAMPLE.EST" \
    "ESTIMATE 1001" "CUSTOMER  ACME GARDEN SHEDS" "LABOUR    12.5 H AT 38.00" "MATERIAL  412.80" \
    "TOTAL     887.80"
text "$app/ESTIMATE/BLANK.EST" "ESTIMATE 0000" "CUSTOMER" "LABOUR" "MATERIAL" "TOTAL"
data "$app/FILES/CUSTOMER.DB" 600000 CUSTOMER
data "$app/FILES/PARTS.DB" 20000 PARTS
data "$app/FILES/LEDGER.IDX" 4000 INDEX
text "$app/CONFIG.SMP" "FILES=20" "BUFFERS=20"
text "$app/AUTOEXEC.SMP" "@ECHO OFF" "PROMPT \$P\$G" "PATH C:\\DOS;C:\\FL_EST;"

# --- Hard disk C: the start-up files and DOS.  Hard disk D: utilities,
# with the DOS backup program where the installer's drive scan finds it.
text "$c/CONFIG.SYS" "DEVICE=C:\\DOS\\HIMEM.SYS" "FILES=10" "BUFFERS=15" "SHELL=C:\\COMMAND.COM /P"
text "$c/AUTOEXEC.BAT" "@ECHO OFF" "PROMPT \$P\$G" "PATH C:\\DOS"
text "$c/DOS/README.TXT" "Placeholder for the DOS utilities of the demo machine."
text "$d/UTIL/BACKUP.COM" "Placeholder for the DOS backup program of the demo machine."
text "$d/UTIL/RESTORE.COM" "Placeholder for the DOS restore program of the demo machine."

find "$app" "$out/hd" -exec touch -h -d "$stamp" {} +

# --- The distribution set, made from the tree by mkdisks: disks/disk1 ..
# disk3 and, when dosfstools and mtools are there, the same disks as
# 1.44 MB FAT images disks/disk1.img .. disk3.img with their volume labels.
images=
command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null && images=--images
"$mkdisks" $images --title "FORGE LEDGER" --label FLDISK "$app" "$out/disks" >/dev/null
# The demo PC has machine files of its own.
rm -rf "$out/disks/machine.ini" "$out/disks/c"
if [ ! -d "$out/disks/disk3" ] || [ -d "$out/disks/disk4" ]; then
    echo "make-demo.sh: mkdisks did not make the three demo disks" >&2
    exit 1
fi

machine() {
    cat <<EOF
; The demo PC: floppy drive A with the three FORGE LEDGER disks (F12 in
; the live terminal puts the next one in), hard disks C and D.
[dos]
version = 6.22
path    = $1
start   = $2
video   = 3

[drive A]
type     = floppy
$3
inserted = 1

[drive C]
type  = hard
root  = hd/c
label = DEMOC
free  = 20000,4,512

[drive D]
type  = hard
root  = hd/d
label = DEMOD
EOF
}
# install starts from the floppy, as on the real machine.  bkprep runs in
# the install directory after an installation, with the search path that
# the new AUTOEXEC.BAT sets at the next start.
dirs='disk     = disks/disk1 label=FLDISK1
disk     = disks/disk2 label=FLDISK2
disk     = disks/disk3 label=FLDISK3'
machine 'C:\DOS' 'A:\' "$dirs" >"$out/machine.ini"
machine 'C:\DOS;C:\FL_EST;D:\UTIL' 'C:\FL_EST' "$dirs" >"$out/bkprep.ini"

# The same three disks as FAT images, each with its own volume label.
if [ -n "$images" ]; then
    machine 'C:\DOS' 'A:\' 'disk     = disks/disk1.img
disk     = disks/disk2.img
disk     = disks/disk3.img' >"$out/machine-img.ini"
fi

# --- The demo PC in DOSBox 0.74 (dosbox.conf): drive A with disk 1 and its
# label, C and D, and DOS_MOUNT, by whose lines the DOS build's F12 changes
# disks through Z:\MOUNT.COM (as scripts/dosbox_run.py writes them).  MOUNT
# takes host paths, and when a program runs it, arguments of over 99
# characters make DOSBox take the shell's last command line instead (see
# docs/dosbox.md).  So the drives are mounted through a folder of links,
# dosbox/; if a MOUNTS.TXT line would pass 99 characters through it, or
# its path has blanks, through a link to it under /tmp.
links=$out/dosbox
mkdir -p "$links/ctl"
for n in 1 2 3; do ln -s ../disks/disk$n "$links/a$n"; done
ln -s ../hd/c "$links/c"
ln -s ../hd/d "$links/d"
host=$links
longest="A $host/a1 -t floppy -label FLDISK1"
if [ ${#longest} -gt 99 ] || [[ $host == *[!A-Za-z0-9/._-]* ]]; then
    host=/tmp/fl-demo-$(printf '%s' "$links" | cksum | cut -d' ' -f1)
    rm -f "$host"
    ln -s "$links" "$host"
    echo "make-demo.sh: dosbox.conf reaches the demo through $host (keep it)" >&2
fi
for n in 1 2 3; do
    printf 'A %d -u A\r\nA %d A %s/a%d -t floppy -label FLDISK%d\r\n' "$n" "$n" "$host" "$n" "$n"
done >"$links/ctl/MOUNTS.TXT"
hint='FORGE LEDGER demo: type INSTALL.  F12 puts the next disk into drive A.'
[ -z "$installer_missing" ] ||
    hint='Disk 1 has no DOS INSTALL.EXE: scripts/demo.sh writes the demo with it.'
cat >"$out/dosbox.conf" <<EOF
# The FORGE LEDGER demo PC for DOSBox 0.74, written by demo/make-demo.sh:
#   dosbox -conf $out/dosbox.conf
# then INSTALL at the A:\> prompt; F12 puts the next disk into drive A.
# Drive Y holds MOUNTS.TXT, the disk changes; DOSBox's own commands are on
# Z: (the PATH is the demo PC's).
[dosbox]
memsize=16
[cpu]
cycles=max
[autoexec]
@echo off
mount a $host/a1 -t floppy -label FLDISK1 >nul
mount c $host/c -label DEMOC >nul
mount d $host/d -label DEMOD >nul
mount y $host/ctl >nul
ver set 6 22
set DOS_MOUNT=Y:\\MOUNTS.TXT
set PATH=C:\\DOS
a:
cd \\
echo $hint
EOF
