#!/usr/bin/env python3
"""Run a program of the DOS build in DOSBox, headless, on the machine that the
machine file describes (see docs/dosbox.md).

    dosbox_run.py PROGRAM [ARGS...]

The machine and the key script come from the host build's dos-machine,
which reads them exactly as the programs do; a fault there ends the run
with the host build's line and status.  Exit status: the program's own; 124
for an exhausted key script; 125 for a bad machine file, a bad key script,
a bad DOSBOX_RUN_TIMEOUT or a setting DOSBox cannot give; 1 when the run
does not finish in time (DOSBOX_RUN_TIMEOUT seconds, default 120) or DOSBox
gives no status.
"""

import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import runner_common as rc  # noqa: E402

ME = "dosbox-run"

# QUIET.COM PROGRAM ARGS runs PROGRAM with handle 2 sent to NUL and exits
# with its exit code (1 when it cannot start it).  What the program writes
# to stderr reaches the host through DOS_ERRLOG; on the screen it would
# show in the dumps, where the host build never puts it.  (Assembled from
# scripts/dos_launch.s.)
QUIET_COM = bytes.fromhex(
    "bc7303b44abb3800cd21b8013dba8d01cd21720d89c3b90200b446cd21b43ecd21be8100fcac3c2074fb4ebfa101ac3c"
    "2074073c0d7403aaebf4c605004ebff20131c9ac3c0d7407aa4183f97e72f4c6050d880ef1018cc8a39501a39901a39d"
    "0189269f01b8004bbaa101bb9101cd218ccb8edb8ec3fa8ed38b269f01fb7208b44dcd21b44ccd21b8014ccd214e554c"
    "000000f10100005c0000006c0000000000"
)


SHELL_SPECIAL = set("<>|%\"")


def _size_arg(run, ds):
    """Return DOSBox's -size bps,spc,total,free for a drive's free setting."""
    free = ds["free"]
    if free is None:
        return ""
    if "clusters" in free:
        avail, spc, bps = free["clusters"], free["sectors"], free["bytes_per_sector"]
        if spc > 255 or bps == 0:
            raise run.refused("free")
        return " -size %d,%d,%d,%d" % (bps, spc, avail, avail)
    sectors = free["bytes"] // 512
    spc = 1
    while spc < 64 and sectors // spc > 65535:
        spc *= 2
    clusters = min(sectors // spc, 65535)
    return " -size 512,%d,%d,%d" % (spc, clusters, clusters)


def _label_arg(run, label):
    # "." gives an empty label: without -label DOSBox makes up one of its own.
    if not label:
        return " -label ."
    if " " in label or "%" in label:
        raise run.refused("label")
    return " -label " + label


def ladder(drive):
    # DOSBox always exits 0: the status goes to a file, one exact test per
    # value.  DOSBox opens a line's redirection even when its test fails,
    # so every line appends (">" would empty the file again).
    out = []
    for i in range(255):
        out.append("if errorlevel %d if not errorlevel %d echo %d>>%s:\\ST.TXT" % (i, i + 1, i, drive))
    out.append("if errorlevel 255 echo 255>>%s:\\ST.TXT" % drive)
    return out


CONFIG = """\
[sdl]
fullscreen=false
output=surface
usescancodes=false
[dosbox]
machine=svga_s3
memsize=16
captures=capture
[render]
frameskip=0
[cpu]
core=normal
cputype=auto
cycles=max
[mixer]
nosound=true
[midi]
mpu401=none
mididevice=none
[sblaster]
sbtype=none
oplmode=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
serial3=disabled
serial4=disabled
[dos]
xms=true
ems=false
umb=false
keyboardlayout=none
[ipx]
ipx=false
[autoexec]
@echo off
mount {ctl} x >nul
{ctl}:\\RUN.BAT
exit
"""


def body(run, argv):
    got = run.program(argv, "dosbox-run.sh")
    if got is None:
        return 2
    program, args = got
    tmp = run.tmp
    x = os.path.join(tmp, "x")
    os.mkdir(x)
    m = run.read_machine(keys_copy=os.path.join(x, "KEYS.TXT"))

    # Refuse what DOSBox cannot give.
    if m["stop"]:
        raise run.refused(m["stop"]["key"])
    if m["memory"] is not None:
        raise run.refused("memory")
    drives = {ord(ds["letter"]) - 65: ds for ds in m["drives"]}
    for d, ds in drives.items():
        if d == 25:
            raise run.refused("drive Z")
        if ds["capacity"] is not None:
            raise run.refused("capacity")
        if ds["readonly"]:
            raise run.refused("readonly")
        if ds["fault"] != "none":
            raise run.refused("fault")
        _size_arg(run, ds)
        for label in [ds["label"]] if ds["type"] == "hard" else [k["label"] for k in ds["disks"]]:
            _label_arg(run, label)
    free = [d for d in range(24, -1, -1) if d not in drives]
    if not free:
        raise run.refused("drive letters (none left for the control drive)")
    ctl = chr(65 + free[0])
    if any(c in SHELL_SPECIAL for c in m["path"]):
        raise run.refused("path")
    tail = " ".join(args)
    if len(tail) > 126 - 16 or any(c in SHELL_SPECIAL or c in "\r\n" for c in tail):
        raise run.refused("arguments")
    start = m["start"]
    sd = drives[ord(start["drive"]) - 65]
    if sd["type"] == "floppy" and sd["inserted"] == 0:
        raise run.refused("start")  # a floppy with no disk is no drive under DOSBox
    if any(c in SHELL_SPECIAL for c in start["dir"]):
        raise run.refused("start")
    by_file = run.dump_files(m)

    bat = ["@echo off"]
    mounts = []

    # DOSBox runs in the run folder: mounts name its entries relative to it,
    # so that the mount commands stay short wherever the folder is.
    def link(name, target):
        os.symlink(os.path.realpath(target), os.path.join(tmp, name))
        return name

    def disk_dir(letter, n, disk):
        if not disk["image"]:
            return link(letter.lower() + str(n), rc.host_path(disk["path"]))
        # DOSBox finds no label on an image it mounts: the image's files
        # are taken out into a folder that is mounted with the label.
        out = letter.lower() + str(n)
        os.mkdir(os.path.join(tmp, out))
        try:
            mcopy = ["mcopy", "-s", "-m", "-n", "-i", rc.host_path(disk["path"]), "::*", os.path.join(tmp, out) + "/"]
            status, _, err = run.run(mcopy, "mcopy", env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        except OSError:
            raise run.refused("disk (image disks need mtools)")
        if status != 0 and b"not found" not in err:
            raise run.refused("disk")
        return out

    for d, ds in sorted(drives.items()):
        letter = chr(65 + d)
        if ds["type"] == "hard":
            bat.append("mount %s %s%s%s >nul" % (letter, link(letter.lower(), rc.host_path(ds["root"])),
                                                 _label_arg(run, ds["label"]), _size_arg(run, ds)))
        else:
            mounts.append("%s 0 -u %s" % (letter, letter))
            for n, disk in enumerate(ds["disks"], 1):
                cmd = "%s %s -t floppy%s%s" % (letter, disk_dir(letter, n, disk),
                                               _label_arg(run, disk["label"]), _size_arg(run, ds))
                # MOUNT run by a program takes the shell's last line for
                # arguments of over 99 characters (docs/dosbox.md).
                if len(cmd) > 99:
                    raise run.refused("disk")
                mounts.append("%s %d -u %s" % (letter, n, letter))
                mounts.append("%s %d %s" % (letter, n, cmd))
                if n == ds["inserted"]:
                    bat.append("mount " + cmd + " >nul")
    with open(os.path.join(x, "MOUNTS.TXT"), "wb") as f:
        f.write(b"".join(rc.host_bytes(line) + b"\r\n" for line in mounts))

    # The program's own name does not matter to it: DOS runs a file as an
    # .EXE by its header, whatever its extension.
    with open(program, "rb") as f:
        exe = f.read(2) in (b"MZ", b"ZM")
    base = "PROGRAM.EXE" if exe else "PROGRAM.COM"
    shutil.copyfile(program, os.path.join(x, base))

    version = m["version"]
    bat.append("ver set %d %d" % (version["major"], version["minor"]))
    bat.append("set PATH=" + m["path"])
    if m["keys"]:
        bat.append("set DOS_KEYS=%s:\\KEYS.TXT" % ctl)
    screen_env = os.environ.get("DOS_SCREEN", "")
    if screen_env:
        bat.append("set DOS_SCREEN=%s:\\SCREEN.TXT" % ctl)
    bat.append("set DOS_ERRLOG=%s:\\ERR.TXT" % ctl)
    bat.append("set DOS_MOUNT=%s:\\MOUNTS.TXT" % ctl)
    bat.append(start["drive"] + ":")
    bat.append("cd " + start["dir"])
    bat.append("cls")
    if m["video"] != 3:
        # mov ah,0 / mov al,mode / int 10h / mov ax,4C00h / int 21h
        with open(os.path.join(x, "VIDEO.COM"), "wb") as f:
            f.write(bytes([0xB4, 0x00, 0xB0, m["video"], 0xCD, 0x10, 0xB8, 0x00, 0x4C, 0xCD, 0x21]))
        bat.append("%s:\\VIDEO.COM" % ctl)
    with open(os.path.join(x, "QUIET.COM"), "wb") as f:
        f.write(QUIET_COM)
    bat.append(("%s:\\QUIET.COM %s:\\%s %s" % (ctl, ctl, base, tail)).rstrip())
    bat.extend(ladder(ctl))
    bat.append("exit")
    with open(os.path.join(x, "RUN.BAT"), "wb") as f:
        f.write(b"".join(rc.host_bytes(line) + b"\r\n" for line in bat))
    conf = os.path.join(tmp, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONFIG.format(ctl=ctl))

    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=tmp)
    for k in ("DOS_MACHINE", "DOS_KEYS", "DOS_SCREEN", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    with open(os.path.join(tmp, "dosbox.log"), "wb") as log:
        try:
            p = run.spawn(["dosbox", "-conf", conf, "-noconsole"], stdin=subprocess.DEVNULL,
                          stdout=log, stderr=log, cwd=tmp, env=env)
        except OSError as e:
            raise rc.Fault("%s: cannot start dosbox: %s" % (ME, e.strerror), 1)
        dosbox_status = run.wait(p, "DOSBox")

    rc.carry_dumps(x, by_file)
    status = None
    try:
        with open(os.path.join(x, "ST.TXT")) as f:
            status = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    if status is None:
        rc.program_end(os.path.join(x, "ERR.TXT"), None)
        raise rc.Fault("%s: DOSBox gave no exit status (DOSBox exit %d)" % (ME, dosbox_status), 1)
    return rc.program_end(os.path.join(x, "ERR.TXT"), status)

if __name__ == "__main__":
    rc.main(ME, "DOSBox", "DOSBOX_RUN_TIMEOUT", "fdb", lambda run: body(run, sys.argv[1:]))
