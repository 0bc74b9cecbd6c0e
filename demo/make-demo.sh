#!/usr/bin/env bash
# Write the demo machine into OUTDIR: three distribution disks of FORGE
# LEDGER, hard disks C and D, and machine.ini.  Everything is made up and
# written afresh on every run, so a new run starts from clean disks.
#   demo/make-demo.sh OUTDIR [INSTALL.EXE]
# With the DOS build's INSTALL.EXE (build-dos/bin), disk 1 carries it, so
# that the set installs for real in DOSBox too; else a placeholder.
set -euo pipefail
out=${1:?usage: make-demo.sh OUTDIR [INSTALL.EXE]}
dos_install=${2:-}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# Only what this script makes is removed.
rm -rf "$out/disks" "$out/hd" "$out/machine.ini" "$out/bkprep.ini" "$out/machine-img.ini"

stamp='1994-03-15 10:00:00'
d1=$out/disks/disk1 d2=$out/disks/disk2 d3=$out/disks/disk3
c=$out/hd/c d=$out/hd/d
mkdir -p "$d1" "$d2/ESTIMATE" "$d3/FILES" "$c/DOS" "$d/UTIL"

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

# --- Disk 1: the disk list, the eight runtime colour files, the installer
# placeholder and the program files.
schemes=(A:7:0:0:7 B:15:1:0:7 C:15:2:0:7 D:0:3:15:4 E:15:4:15:1 F:15:5:1:3 G:15:6:15:1 H:0:7:15:0)
for s in "${schemes[@]}"; do
    IFS=: read -r letter tf tb mf mb <<<"$s"
    text "$d1/SCREEN$letter.CFG" \
        "; FORGE LEDGER runtime colours, scheme $letter" \
        "TEXT.FORE=$tf" "TEXT.BACK=$tb" "MESSAGE.FORE=$mf" "MESSAGE.BACK=$mb" \
        "BORDER=DOUBLE"
done
if [ -n "$dos_install" ] && [ -f "$dos_install" ]; then
    cp "$dos_install" "$d1/INSTALL.EXE"
else
    text "$d1/INSTALL.EXE" \
        "FORGE LEDGER installer placeholder for the demo disk set." \
        "On the host the installer is build/bin/install; this file is never copied."
fi
data "$d1/LEDGER.OVL" 150000 LEDGER-OVERLAY
data "$d1/LEDGER.PRG" 42000 LEDGER-PROGRAM
text "$d1/LEDGER.HLP" \
    "FORGE LEDGER help" "" "F1  help" "F2  save the estimate" "F10 menu" "ESC back"
text "$d1/README.TXT" \
    "FORGE LEDGER - estimating and job costing for the workshop" \
    "" \
    "Start the program with FL, the tutorial with FLTUTOR." \
    "Your estimates are kept in the ESTIMATE directory, your" \
    "customer and parts files in the FILES directory."

# --- Disk 2: the rate library, report forms and the sample estimates.
data "$d2/rate.lib" 24000 RATE-TABLE
data "$d2/FORMS.LIB" 18000 REPORT-FORMS
data "$d2/TUTOR.PRG" 30000 TUTORIAL
text "$d2/ESTIMATE/SAMPLE.EST" \
    "ESTIMATE 1001" "CUSTOMER  ACME GARDEN SHEDS" "LABOUR    12.5 H AT 38.00" "MATERIAL  412.80" \
    "TOTAL     887.80"
text "$d2/ESTIMATE/BLANK.EST" "ESTIMATE 0000" "CUSTOMER" "LABOUR" "MATERIAL" "TOTAL"

# --- Disk 3: the data files and the sample start-up files.
data "$d3/FILES/CUSTOMER.DB" 12000 CUSTOMER
data "$d3/FILES/PARTS.DB" 20000 PARTS
data "$d3/FILES/LEDGER.IDX" 4000 INDEX
text "$d3/CONFIG.SMP" "FILES=20" "BUFFERS=20"
text "$d3/AUTOEXEC.SMP" "@ECHO OFF" "PROMPT \$P\$G" "PATH C:\\DOS;C:\\FL_EST;"

# The disk list: title, label and file count of each disk, one per line.
# A disk's count is the files it delivers; disk 1 also delivers pdoxrun3.cfg.
count() {
    find "$1" -type f ! -name INSTALL.EXE ! -name DISKS.DAT ! -name 'SCREEN?.CFG' | wc -l
}
text "$d1/DISKS.DAT" \
    "SYSTEM DISK 1" "FLDISK1" "$(($(count "$d1") + 1))" \
    "FORGE LEDGER DISK 2" "FLDISK2" "$(count "$d2")" \
    "FORGE LEDGER DISK 3" "FLDISK3" "$(count "$d3")"

# --- Hard disk C: the start-up files and DOS.  Hard disk D: utilities,
# with the DOS backup program where the installer's drive scan finds it.
text "$c/CONFIG.SYS" "DEVICE=C:\\DOS\\HIMEM.SYS" "FILES=10" "BUFFERS=15" "SHELL=C:\\COMMAND.COM /P"
text "$c/AUTOEXEC.BAT" "@ECHO OFF" "PROMPT \$P\$G" "PATH C:\\DOS"
text "$c/DOS/README.TXT" "Placeholder for the DOS utilities of the demo machine."
text "$d/UTIL/BACKUP.COM" "Placeholder for the DOS backup program of the demo machine."
text "$d/UTIL/RESTORE.COM" "Placeholder for the DOS restore program of the demo machine."

find "$out/disks" "$out/hd" -exec touch -h -d "$stamp" {} +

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

# The same three disks as 1.44 MB FAT images, each with its own volume
# label, made by dosfstools and mtools when they are there.
if command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null; then
    for n in 1 2 3; do
        img=$out/disks/disk$n.img
        rm -f "$img"
        mkfs.fat -C "$img" 1440 -n "FLDISK$n" >/dev/null
        MTOOLS_SKIP_CHECK=1 mcopy -s -m -i "$img" "$out/disks/disk$n"/* ::
    done
    machine 'C:\DOS' 'A:\' 'disk     = disks/disk1.img
disk     = disks/disk2.img
disk     = disks/disk3.img' >"$out/machine-img.ini"
fi
