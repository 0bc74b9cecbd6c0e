#!/usr/bin/env python3
"""Run a program of the DOS build on FreeDOS in QEMU, headless, on the
machine that the machine file describes (see docs/freedos.md).

    qemu_run.py PROGRAM [ARGS...]

The machine file, the key script and the dump paths are found as the host
build finds them (DOS_MACHINE, ./dos-machine.ini, the default machine;
DOS_KEYS; DOS_SCREEN).  Exit status: the program's own; 124 for an
exhausted key script; 125 for a bad machine file, a bad key script or a
setting FreeDOS cannot give; 1 when QEMU does not finish in time or gives
no status.  QEMU_RUN_TIMEOUT sets the time limit in seconds (default 120);
FREEDOS_DIR where FreeDOS's KERNEL.SYS and COMMAND.COM are.
"""

import os
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fatimg  # noqa: E402
import runner_common as rc  # noqa: E402

ME = "qemu-run"
HERE = os.path.dirname(os.path.abspath(__file__))
MBR = "/usr/lib/syslinux/mbr/mbr.bin"
HEADS, SPT = 16, 63
CHANGE_WAIT = 2.1  # seconds
KEY_DELAY = 0.5  # seconds from a request to the key in DOS's prompt


class Refused(Exception):
    """A disk that cannot be made as the machine file says (the setting)."""


# RUN.COM (scripts/dos_launch.s) runs the program with handle 2 sent to NUL,
# then sends its exit code on COM1 and powers QEMU off.
RUN_COM = bytes.fromhex(
    "bcc503b44abb3d00cd21b8013dbad501cd21720d89c3b90200b446cd21b43ecd21be8100fcac3c2074fb4ebff301ac3c"
    "2074073c0d7403aaebf4c605004ebf440231c9ac3c0d7407aa4183f97e72f4c6050d880e43028cc8a3e701a3eb01a3ef"
    "018926f101b8004bbaf301bbe301cd218ccb8edb8ec3fa8ed38b26f101fb7222b44dcd21a2e201b40dcd21a0e20188c4"
    "c0e804e82300a2de01a0e201e81a00a2df01bed901ac84c07405e81700ebf6a0e201baf400eef4ebf6240f04303c3976"
    "020407c388c3bafd03eca82074fbbaf80388d8eec34e554c0045584954202d2d0a00000000430200005c0000006c"
).ljust(709, b"\0")


def freedos_dir():
    d = os.environ.get("FREEDOS_DIR") or os.path.join(HERE, "..", "..", "shared", "freedos")
    return d


def missing_tools():
    """Return why a run cannot be made here, or ''."""
    if not shutil.which("qemu-system-i386"):
        return "qemu-system-i386 is not installed (Debian: qemu-system-x86)"
    if not os.path.isfile(MBR):
        return "%s is missing (Debian: syslinux-common)" % MBR
    d = freedos_dir()
    for f in ("KERNEL.SYS", "COMMAND.COM", "FAT16BOOT.BIN"):
        if not os.path.isfile(os.path.join(d, f)):
            return "FreeDOS is missing (%s; FREEDOS_DIR names another place)" % os.path.join(d, f)
    return ""


# ---- Disks ------------------------------------------------------------------

def free_figures(ds):
    """Return the (available clusters, sectors per cluster) the machine file
    asks for, or None."""
    if ds.free is None:
        return None
    if ds.free[0] == "triple":
        _, avail, spc, bps = ds.free
        if bps != 512 or spc not in (1, 2, 4, 8, 16, 32, 64):
            raise Refused("free")
        return avail, spc
    sectors = ds.free[1] // 512
    spc = 1
    while spc < 64 and sectors // spc > 65535:
        spc *= 2
    return min(sectors // spc, 65535), spc


def hard_image(path, nodes, label, free, capacity, boot=None, min_clusters=0):
    """Write a partitioned disk of one FAT partition holding nodes, with the
    free clusters asked for (free: (avail, spc)); returns nothing."""
    if free is not None:
        avail, spc = free
    else:
        avail, spc = 16384, 4
    if capacity is not None:
        cap = capacity // (spc * 512)
        avail = cap if free is None else min(avail, cap)
    used = fatimg.clusters_for(nodes, spc * 512)
    clusters = max(used + avail, 4085, min_clusters)
    if clusters > 65524:
        raise Refused("free")
    lay = fatimg.Layout(clusters, spc, 512, 0xF8, hidden=SPT, heads=HEADS, spt=SPT)
    v = fatimg.Volume(lay, label or None, boot)
    v.add(nodes)
    v.mark_bad_beyond(avail)
    img = v.finish()
    cyl = -(-(SPT + lay.total) // (HEADS * SPT))
    with open(path, "wb") as f:
        with open(MBR, "rb") as m:
            mbr = bytearray(m.read(440).ljust(512, b"\0"))

        def chs(lba):
            c, h, s = lba // (HEADS * SPT), (lba // SPT) % HEADS, lba % SPT + 1
            return bytes([h, s | ((c >> 2) & 0xC0), c & 0xFF])

        ptype = 0x01 if lay.bits == 12 else 0x04 if lay.total < 65536 else 0x06
        mbr[446:462] = bytes([0x80]) + chs(SPT) + bytes([ptype]) + chs(SPT + lay.total - 1) + \
            struct.pack("<II", SPT, lay.total)
        mbr[510:512] = b"\x55\xaa"
        f.write(mbr)
        f.seek(SPT * 512)
        f.write(img)
        f.truncate(cyl * HEADS * SPT * 512)
    return cyl


def floppy_image(path, nodes, label, free, damage=False):
    lay = fatimg.floppy_layout()
    # Each disk gets its own serial number, as FORMAT gives one: DOS tells
    # disks apart by it where the drive cannot say that the disk was changed.
    v = fatimg.Volume(lay, label or None, serial=zlib.crc32(os.fsencode(path)))
    v.add(nodes)
    if free is not None:
        if free[1] != 1:
            raise Refused("free")
        v.mark_bad_beyond(free[0])
    with open(path, "wb") as f:
        f.write(v.finish(damage))


# ---- Copying a hard disk back ----------------------------------------------

def _set_attr(path, attr, is_dir, had):
    """Write user.DOSATTRIB as the host build writes it, where it says more
    than the default or the file had one."""
    if not had and attr == fatimg.host_attr(path, is_dir):
        return
    try:
        os.setxattr(path, "user.DOSATTRIB", b"0x%x\0" % attr, follow_symlinks=False)
    except OSError:
        pass


def copy_back(host_dir, nodes, before, skip=()):
    """Make host_dir hold what DOS left: the names DOS saw (host names that
    are no DOS names stay as they are).  before: the nodes the disk was
    made of; a file still in its place keeps its host name, one that DOS
    made anew gets the name DOS gave it."""
    by_raw = {}
    for n in sorted(os.listdir(host_dir)):
        raw = fatimg.dos_name(n)
        p = os.path.join(host_dir, n)
        if raw is not None and raw not in by_raw and (os.path.isdir(p) or os.path.isfile(p)):
            by_raw[raw] = n
    old = {nd.raw: nd for nd in before}
    kept = set()
    for nd in nodes:
        if nd.raw in skip:
            continue
        kept.add(nd.raw)
        was = old.get(nd.raw)
        name = by_raw.get(nd.raw)
        if name is not None and (was is None or was.where != nd.where):
            # This is a new file in place of one DOS renamed or deleted.
            p = os.path.join(host_dir, name)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.remove(p)
            name = None
        name = name or fatimg.shown_name(nd.raw)
        p = os.path.join(host_dir, name)
        had = False
        try:
            os.getxattr(p, "user.DOSATTRIB")
            had = True
        except OSError:
            pass
        if nd.children is not None:
            if os.path.isfile(p) and not os.path.islink(p):
                os.remove(p)
            os.makedirs(p, exist_ok=True)
            copy_back(p, nd.children, was.children if was is not None and was.children is not None else [])
        else:
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            try:
                with open(p, "rb") as f:
                    same = f.read() == nd.data
            except OSError:
                same = False
            if not same:
                if os.path.exists(p) and not os.access(p, os.W_OK):
                    os.chmod(p, os.stat(p).st_mode | 0o200)
                with open(p, "wb") as f:
                    f.write(nd.data)
        _set_attr(p, nd.attr & 0x3F, nd.children is not None, had)
        # A time DOS left as it found it keeps the host's finer one.
        if fatimg.pack_time(os.stat(p).st_mtime) != (nd.date, nd.time):
            t = fatimg.unpack_time(nd.date, nd.time)
            os.utime(p, (t, t), follow_symlinks=False)
    for raw, n in by_raw.items():
        if raw not in kept and raw not in skip:
            p = os.path.join(host_dir, n)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.remove(p)


# ---- The monitor and the serial line --------------------------------------

class Monitor:
    def __init__(self, path):
        self.path, self.s = path, None

    def cmd(self, text):
        if self.s is None:
            self.s = socket.socket(socket.AF_UNIX)
            self.s.settimeout(10)
            self.s.connect(self.path)
            self._until_prompt()
        self.s.sendall((text + "\n").encode("utf-8", "surrogateescape"))
        return self._until_prompt()

    def _until_prompt(self):
        buf = b""
        while not buf.endswith(b"(qemu) "):
            chunk = self.s.recv(4096)
            if not chunk:
                break
            buf += chunk
        return buf


def monitor_string(text):
    """Return text as one quoted argument of a monitor command."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"').replace("\n", "\\n").replace("\r", "\\r")


def here(path):
    """Return the name by which QEMU, started in the run folder, finds a
    file of it.  The folder's own path stays out of QEMU's options and
    monitor commands, where a comma, a blank or the length of a socket's
    address (108 bytes) would break them."""
    name = os.path.basename(path)
    assert name and "," not in name and " " not in name
    return name


SENDKEYS = {13: "ret", 27: "esc", 8: "backspace", 9: "tab", 32: "spc"}


def _sendkey_name(c):
    if c in SENDKEYS:
        return SENDKEYS[c]
    ch = chr(c)
    if "a" <= ch <= "z" or "0" <= ch <= "9":
        return ch
    if "A" <= ch <= "Z":
        return "shift-" + ch.lower()
    return None


# ---- The run ----------------------------------------------------------------

def _free_of(ds):
    """Return the machine file's free figure in the form free_figures reads."""
    f = ds["free"]
    if f is None:
        return None
    if "bytes" in f:
        return ("bytes", f["bytes"])
    return ("triple", f["clusters"], f["sectors"], f["bytes_per_sector"])


class Drive:
    """A drive of dos-machine's JSON, by the names this runner uses."""

    def __init__(self, ds):
        self.type = ds["type"]
        self.root = rc.host_path(ds["root"]) if ds.get("root") else None
        self.label = ds.get("label") or ""
        self.disks = [Disk(k) for k in ds.get("disks") or []]
        self.inserted = ds.get("inserted") or 0
        self.free = _free_of(ds)
        self.capacity = ds["capacity"]
        self.readonly = ds["readonly"]
        self.fault_fat = ds["fault"] == "fat"


class Disk:
    def __init__(self, k):
        self.path, self.image, self.label = rc.host_path(k["path"]), k["image"], k["label"] or ""


def body(run, argv):
    got = run.program(argv, "qemu-run.sh")
    if got is None:
        return 2
    program, args = got
    keys_copy = os.path.join(run.tmp, "KEYS.TXT")
    m = run.read_machine(keys_copy=keys_copy)
    why = missing_tools()
    if why:
        raise rc.Fault("%s: %s" % (ME, why), 1)

    # Refuse what FreeDOS in QEMU cannot give.
    if m["stop"]:
        raise run.refused(m["stop"]["key"])
    if m["memory"] is not None:
        raise run.refused("memory")
    drives = {ord(ds["letter"]) - 65: Drive(ds) for ds in m["drives"]}
    hards = sorted(d for d, ds in drives.items() if ds.type == "hard")
    floppies = sorted(d for d, ds in drives.items() if ds.type == "floppy")
    if any(d > 1 for d in floppies):
        raise run.refused("drive %s (floppy drives are A and B)" % chr(65 + max(floppies)))
    if any(d < 2 for d in hards):
        raise run.refused("drive %s (hard drives begin at C)" % chr(65 + min(hards)))
    if 2 not in hards:
        raise run.refused("drive C (FreeDOS boots from it)")
    if max(hards) - 2 + 2 > 10:
        raise run.refused("drives (more than nine hard drives)")
    for d in hards:
        ds = drives[d]
        if ds.readonly:
            raise run.refused("readonly")
        if ds.fault_fat:
            raise run.refused("fault")
        free_figures(ds)
    for d in floppies:
        # FreeDOS reads a disk whose allocation table is garbage without a
        # critical error (the chains are followed as they are): no disk
        # gives what the host's damaged FAT gives.
        if drives[d].fault_fat:
            raise run.refused("fault")
        free_figures(drives[d])
    if any(c in SHELL_SPECIAL for c in m["path"]):
        raise run.refused("path")
    tail = " ".join(args)
    if len(tail) > 100 or any(c in SHELL_SPECIAL or c in "\r\n" for c in tail):
        raise run.refused("arguments")
    start = m["start"]
    if any(c in SHELL_SPECIAL for c in start["dir"]):
        raise run.refused("start")
    by_file = run.dump_files(m)
    key_data = None
    if m["keys"]:
        with open(keys_copy, "rb") as f:
            key_data = f.read()
    screen_env = os.environ.get("DOS_SCREEN", "")
    return _run_in(run, m, drives, program, tail, start["drive"], start["dir"], key_data, screen_env, by_file,
                   hards, floppies)


SHELL_SPECIAL = set("<>|%\"")


def _node(name, data, attr=fatimg.A_ARCH):
    return fatimg.Node(fatimg.dos_name(name), attr, *fatimg.pack_time(time.time()), data=data)


def _run_in(run, m, drives_of, program, tail, sdrive, sdir, key_data, screen_env, by_file, hards, floppies):
    tmp = run.tmp
    fd = freedos_dir()

    def fdfile(n):
        with open(os.path.join(fd, n), "rb") as f:
            return f.read()

    # The hard drives go in letter order, a gap filled with an empty disk
    # (DOS letters its hard disks without gaps), then the control drive.
    letters = list(range(2, max(hards) + 1))
    # The control disk goes in floppy drive B when the machine has none (so
    # no drive letter appears that the machine lacks, but for the B that DOS
    # always has), else a hard disk after the last.
    ctl = 1 if 1 not in floppies else max(hards) + 1
    ctl_letter = chr(65 + ctl)
    drives = []  # (letter, image, cylinders)
    made = {}  # drive: the nodes its disk was made of
    boot_names = {fatimg.dos_name("KERNEL.SYS"), fatimg.dos_name("FDCONFIG.SYS")}
    config = ["SWITCHES=/F /N", "FILES=30", "BUFFERS=20", "LASTDRIVE=Z",
              "VERSION=%d.%02d" % (m["version"]["major"], m["version"]["minor"]),
              "SHELL=%s:\\COMMAND.COM %s:\\ /E:2048 /K %s:\\RUN.BAT" % (ctl_letter, ctl_letter, ctl_letter)]
    for d in letters:
        ds = drives_of.get(d)
        img = os.path.join(tmp, "%s.img" % chr(97 + d))
        if ds is None:
            drives.append((chr(65 + d), img, hard_image(img, [], "", None, None)))
            continue
        nodes = fatimg.from_host(ds.root)
        made[d] = nodes
        boot = None
        if d == 2:
            if any(n.raw in boot_names for n in nodes):
                raise Refused("drive C (a file named KERNEL.SYS or FDCONFIG.SYS)")
            sys_attr = fatimg.A_HIDDEN | fatimg.A_SYSTEM | fatimg.A_RDONLY | fatimg.A_ARCH
            nodes = [_node("KERNEL.SYS", fdfile("KERNEL.SYS"), sys_attr),
                     _node("FDCONFIG.SYS", "".join(c + "\r\n" for c in config).encode(), sys_attr)] + nodes
            boot = fdfile("FAT16BOOT.BIN")
        try:
            cyl = hard_image(img, nodes, ds.label, free_figures(ds), ds.capacity, boot)
        except OSError:
            raise Refused("free (the files do not fit)")
        drives.append((chr(65 + d), img, cyl))

    # The control drive holds the shell, the program, the batch file, the
    # key script and the disk changes; the dumps and the error lines come
    # back on it.
    mounts = []
    for d in floppies:
        for n in range(0, len(drives_of[d].disks) + 1):
            mounts.append("%s %d COM1 DISK %s %d" % (chr(65 + d), n, chr(65 + d), n))
    base = os.path.basename(program).upper()
    if fatimg.dos_name(base) is None or base in ("KEYS.TXT", "MOUNTS.TXT", "RUN.COM", "RUN.BAT", "VIDEO.COM",
                                                  "COMMAND.COM", "SCREEN.TXT", "ERR.TXT"):
        base = "PROGRAM" + os.path.splitext(base)[1][:4]
    with open(program, "rb") as f:
        prog = f.read()
    bat = ["@echo off", "set PATH=" + m["path"]]
    c = ctl_letter
    files = [_node("COMMAND.COM", fdfile("COMMAND.COM")), _node(base, prog), _node("RUN.COM", RUN_COM),
             _node("MOUNTS.TXT", "".join(x + "\r\n" for x in mounts).encode("latin-1"))]
    if key_data is not None:
        files.append(_node("KEYS.TXT", key_data))
        bat.append("set DOS_KEYS=%s:\\KEYS.TXT" % c)
    if screen_env:
        bat.append("set DOS_SCREEN=%s:\\SCREEN.TXT" % c)
    bat.append("set DOS_ERRLOG=%s:\\ERR.TXT" % c)
    bat.append("set DOS_MOUNT=%s:\\MOUNTS.TXT" % c)
    # The start drive is made current by a call of its own, not the
    # shell's "A:", which reads the disk.  The shell still reads the
    # current drive before it runs the program: an empty start drive
    # cannot be given.
    sd = ord(sdrive) - 65
    if drives_of[sd].type == "floppy" and not drives_of[sd].inserted:
        raise Refused("start (an empty drive)")
    if sdir not in ("", "\\"):
        bat.append("cd %s:%s" % (sdrive, sdir))
    files.append(_node("SETDRV.COM", bytes([0xB4, 0x0E, 0xB2, sd, 0xCD, 0x21, 0xB8, 0x00, 0x4C, 0xCD, 0x21])))
    bat.append("%s:\\SETDRV.COM" % c)
    bat.append("cls")
    if m["video"] != 3:
        files.append(_node("VIDEO.COM", bytes([0xB4, 0x00, 0xB0, m["video"], 0xCD, 0x10, 0xB8, 0x00, 0x4C, 0xCD,
                                               0x21])))
        bat.append("%s:\\VIDEO.COM" % c)
    bat.append(("%s:\\RUN.COM %s:\\%s %s" % (c, c, base, tail)).rstrip())
    files.append(_node("RUN.BAT", "".join(x + "\r\n" for x in bat).encode("latin-1")))
    ctl_img = os.path.join(tmp, "ctl.img")
    if ctl == 1:
        floppy_image(ctl_img, files, "", None)
    else:
        drives.append((ctl_letter, ctl_img, hard_image(ctl_img, files, "", (4096, 4), None)))

    # Make one floppy image per disk and put the inserted one in the drive.
    disk_files = {}
    for d in floppies:
        ds = drives_of[d]
        for n, disk in enumerate(ds.disks, 1):
            img = os.path.join(tmp, "%s%d.img" % (chr(97 + d), n))
            if disk.image:
                shutil.copyfile(disk.path, img)
            else:
                try:
                    floppy_image(img, fatimg.from_host(disk.path), disk.label, free_figures(ds), ds.fault_fat)
                except OSError:
                    raise Refused("disk (%s does not fit on a 1.44 MB disk)" % disk.path)
            disk_files[(d, n)] = img

    # QEMU makes its sockets in its own folder, the run folder; the runner
    # reaches them through run.socket_path, for the run folder's own path
    # may be longer than a socket's address can be.
    mon_path = run.socket_path("mon")
    ser_path = run.socket_path("ser")
    cmd = ["qemu-system-i386", "-cpu", "486", "-m", "16", "-no-reboot", "-nodefaults", "-vga", "std",
           "-rtc", "base=localtime", "-boot", "c",
           "-device", "isa-debug-exit,iobase=0xf4,iosize=0x04",
           "-monitor", "unix:mon,server=on,wait=off",
           "-chardev", "socket,id=ser,path=ser,server=on,wait=off", "-serial", "chardev:ser",
           "-device", "ahci,id=ahci"]
    live = key_data is None and sys.stdin.isatty() and sys.stdout.isatty()
    cmd += ["-display", "curses"] if live else ["-display", "none"]
    slots = ["bus=ide.0,unit=0", "bus=ide.0,unit=1", "bus=ide.1,unit=0", "bus=ide.1,unit=1"] + \
        ["bus=ahci.%d" % i for i in range(6)]
    for i, (letter, img, cyl) in enumerate(drives):
        cmd += ["-drive", "file=%s,format=raw,if=none,id=hd%s" % (here(img), letter),
                "-device", "ide-hd,drive=hd%s,%s,cyls=%d,heads=%d,secs=%d" % (letter, slots[i], cyl, HEADS, SPT)]
    for d in floppies:
        ds = drives_of[d]
        ro = ",readonly=on" if ds.readonly else ""
        cmd += ["-global", "isa-fdc.fdtype%s=144" % "AB"[d]]
        if ds.inserted:
            disk = here(disk_files[(d, ds.inserted)])
            cmd += ["-drive", "file=%s,format=raw,if=floppy,index=%d%s" % (disk, d, ro)]
        else:
            cmd += ["-drive", "if=floppy,index=%d%s" % (d, ro)]
    if ctl == 1:
        # There is always a floppy drive A (empty when the machine has
        # none), or the BIOS would make the control disk's drive the first.
        if 0 not in floppies:
            cmd += ["-global", "isa-fdc.fdtypeA=144", "-drive", "if=floppy,index=0"]
        cmd += ["-drive", "file=%s,format=raw,if=floppy,index=1" % here(ctl_img)]

    log = open(os.path.join(tmp, "qemu.log"), "wb")
    try:
        p = run.spawn(cmd, stdin=None if live else subprocess.DEVNULL, stdout=None if live else log,
                      stderr=log, cwd=tmp)
    except OSError as e:
        raise rc.Fault("%s: cannot start QEMU: %s" % (ME, e.strerror), 1)
    try:
        status = _serve(run, p, drives_of, mon_path, ser_path, disk_files)
    finally:
        log.close()
    if status == "timeout":
        if os.environ.get("QEMU_RUN_KEEP"):
            try:
                keep = os.path.abspath(os.path.join(os.environ["QEMU_RUN_KEEP"], "screen.bin"))
                Monitor(mon_path).cmd("pmemsave 0xb8000 4000 " + monitor_string(keep))
            except OSError:
                pass
        run.kill(p)
        raise run.timed_out("QEMU")
    qemu_status = p.wait()

    if os.environ.get("QEMU_RUN_KEEP"):
        # Keep the images for a look at the disks as DOS left them.
        for n in os.listdir(tmp):
            if n.endswith(".img"):
                shutil.copyfile(os.path.join(tmp, n), os.path.join(os.environ["QEMU_RUN_KEEP"], n))

    # Take the dumps and the error lines from the control drive.
    with open(ctl_img, "rb") as f:
        r = fatimg.Reader(f.read(), 0 if ctl == 1 else SPT * 512)
    ctl_files = {fatimg.shown_name(n.raw): n.data for n in r.tree() if n.children is None}

    if screen_env:
        def carry(name, dst):
            if name in ctl_files:
                try:
                    with open(dst, "wb") as f:
                        f.write(ctl_files[name])
                except OSError:
                    sys.stderr.write("cannot write the screen dump %s\n" % dst)
        carry("SCREEN.TXT", screen_env)
        for dos_file, name in by_file.items():
            carry(dos_file, screen_env + "." + name)
    err = ctl_files.get("ERR.TXT", b"").replace(b"\r\n", b"\n")

    # Copy the hard drives back to their host folders.
    for letter, img, cyl in drives:
        d = ord(letter) - 65
        if letter == ctl_letter or d not in drives_of:
            continue
        with open(img, "rb") as f:
            nodes = fatimg.Reader(f.read(), SPT * 512).tree()
        copy_back(drives_of[d].root, nodes, made[d], boot_names if d == 2 else ())

    if status is None or qemu_status != ((2 * status + 1) & 0xFF):
        sys.stderr.buffer.write(err)
        with open(os.path.join(tmp, "qemu.log"), "rb") as f:
            said = rc.one_line(f.read().decode("latin-1").strip().split("\n")[-1])
        raise rc.Fault("%s: QEMU gave no exit status (QEMU exit %d%s)" % (ME, qemu_status,
                                                                         ": " + said if said else ""), 1)
    if status == 124 and b"key script exhausted\n" not in err:
        err += b"key script exhausted\n"
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    return status


def _serve(run, p, drives_of, mon_path, ser_path, disk_files):
    """Answer the program over the serial line until QEMU ends: disk
    changes, keys for DOS's own prompt, and the exit status."""
    mon = Monitor(mon_path)
    ser = None
    buf = b""
    status = None
    keys_due = []  # (time, sendkey name): keys for DOS's own prompt
    while True:
        while keys_due and keys_due[0][0] <= time.monotonic():
            mon.cmd("sendkey " + keys_due.pop(0)[1])
        ended = p.poll() is not None
        if ended and ser is None:
            return status
        left = run.remaining()
        if left <= 0:
            return "timeout"
        if ser is None:
            if ended:
                return status
            try:
                ser = socket.socket(socket.AF_UNIX)
                ser.connect(ser_path)
            except OSError:
                ser = None
                time.sleep(0.02)
                continue
        wait = min(left, 0.2, max(0.0, keys_due[0][0] - time.monotonic()) if keys_due else 0.2)
        r, _, _ = select.select([ser], [], [], 0 if ended else wait)
        if not r:
            if ended:
                return status
            continue
        try:
            chunk = ser.recv(4096)
        except OSError:
            chunk = b""
        if not chunk:
            ser = None
            time.sleep(0.02)
            continue
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            w = line.decode("latin-1").strip().split()
            if os.environ.get("QEMU_RUN_KEEP"):
                with open(os.path.join(os.environ["QEMU_RUN_KEEP"], "serial.log"), "ab") as f:
                    f.write(line + b"\n")
            if len(w) == 2 and w[0] == "EXIT":
                try:
                    status = int(w[1], 16)
                except ValueError:
                    status = None
            elif len(w) == 3 and w[0] == "DISK":
                d, n = ord(w[1]) - 65, int(w[2])
                dev = "floppy%d" % d
                if n == 0 or (d, n) not in disk_files:
                    mon.cmd("eject -f %s" % dev)
                else:
                    mon.cmd("change %s %s raw%s" % (dev, here(disk_files[(d, n)]),
                                                    " read-only" if drives_of[d].readonly else ""))
                # FreeDOS gets no disk-change signal from this drive and
                # takes a disk read within two seconds of the last access
                # for the same disk: the hand that swaps disks is slower.
                time.sleep(CHANGE_WAIT)
                ser.sendall(b"K")
            elif len(w) == 2 and w[0] == "KEY":
                # The key is typed once DOS's prompt is up and waiting for it.
                name = _sendkey_name(int(w[1]))
                if name:
                    keys_due.append((time.monotonic() + KEY_DELAY, name))
                ser.sendall(b"K")


def _body(run):
    try:
        return body(run, sys.argv[1:])
    except Refused as e:
        raise run.refused(str(e))


def main():
    rc.main(ME, "FreeDOS", "QEMU_RUN_TIMEOUT", "fdq", _body)


if __name__ == "__main__":
    main()
