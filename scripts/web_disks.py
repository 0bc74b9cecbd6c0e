#!/usr/bin/env python3
"""The disks of the browser demo PC, made with the FreeDOS runner's image
code from the demo machine that demo/make-demo.sh writes:

    web_disks.py DEMO_DIR OUT_DIR

OUT_DIR gets c.img.gz (FreeDOS and the demo's C:), d.img.gz (the demo's
D:), disk1.img.gz .. diskN.img.gz (the distribution set as 1.44 MB
floppies with their labels) and disks.json, which names them.  The images
are gzipped because they are mostly empty space; the page unpacks them.
"""

import gzip
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fatimg  # noqa: E402
import qemu_run  # noqa: E402  hard_image, floppy_image, freedos_dir, Drive
import runner_common as rc  # noqa: E402

SYS_ATTR = fatimg.A_HIDDEN | fatimg.A_SYSTEM | fatimg.A_RDONLY | fatimg.A_ARCH
START_BAT = "WEBDEMO.BAT"


def read_machine(path):
    """Return the demo machine as the programs read it: dos-machine's JSON
    (docs/dos-machine.md), from the host build that FL_HOST_BIN names."""
    tool = os.path.join(rc.host_bin(), "dos-machine")
    env = dict(os.environ, DOS_MACHINE=path)
    env.pop("DOS_KEYS", None)
    p = subprocess.run([tool], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if p.returncode != 0:
        raise SystemExit(p.stderr.decode("latin-1").rstrip("\n") or "web_disks: %s failed" % tool)
    m = json.loads(p.stdout.decode("latin-1"))
    return m, {d["letter"]: qemu_run.Drive(d) for d in m["drives"]}


def node(name, data, attr=fatimg.A_ARCH, stamp=None):
    return fatimg.Node(fatimg.dos_name(name), attr, *fatimg.pack_time(stamp), data=data)


def dos_lines(lines):
    return "".join(x + "\r\n" for x in lines).encode("latin-1")


def main(argv):
    if len(argv) != 3:
        sys.stderr.write("usage: web_disks.py DEMO_DIR OUT_DIR\n")
        return 2
    demo, out = argv[1], argv[2]
    fd = qemu_run.freedos_dir()
    for f in [qemu_run.MBR] + [os.path.join(fd, n) for n in ("KERNEL.SYS", "COMMAND.COM", "FAT16BOOT.BIN")]:
        if not os.path.isfile(f):
            sys.stderr.write("web_disks: %s is missing (the MBR: Debian's syslinux-common; FreeDOS: "
                             "FREEDOS_DIR)\n" % f)
            return 1
    m, drives = read_machine(os.path.join(demo, "machine.ini"))
    version = "%d.%02d" % (m["version"]["major"], m["version"]["minor"])
    path = m["path"]

    def fdfile(n):
        with open(os.path.join(fd, n), "rb") as f:
            return f.read()

    os.makedirs(out, exist_ok=True)
    stamp = os.stat(os.path.join(demo, "machine.ini")).st_mtime
    made = {}

    def save(name, raw_path):
        with open(raw_path, "rb") as f:
            data = f.read()
        os.remove(raw_path)
        with open(os.path.join(out, name + ".gz"), "wb") as f:
            f.write(gzip.compress(data, 9, mtime=0))
        made[name] = len(data)

    # Drive C holds FreeDOS's kernel, its own start-up file (so the demo's
    # CONFIG.SYS stays the one INSTALL finds and changes), the shell and the
    # batch file that starts INSTALL from drive A, then the demo's C: as it
    # is.
    drive_c = drives["C"]
    config = ["SWITCHES=/F /N", "FILES=30", "BUFFERS=20", "LASTDRIVE=Z", "VERSION=" + version,
              "SHELL=C:\\COMMAND.COM C:\\ /E:1024 /P=C:\\" + START_BAT]
    bat = ["@echo off", "set PATH=" + path, m["start"]["drive"] + ":", "cd " + m["start"]["dir"], "cls", "INSTALL",
           # The page waits for this line: INSTALL has ended and DOS has
           # written its files.
           "echo.", "echo INSTALL has ended."]
    host_c = fatimg.from_host(drive_c.root)
    taken = {n.raw for n in host_c}
    for n in ("KERNEL.SYS", "FDCONFIG.SYS", "COMMAND.COM", START_BAT):
        if fatimg.dos_name(n) in taken:
            sys.stderr.write("web_disks: the demo's C: already has a %s\n" % n)
            return 1
    nodes = [node("KERNEL.SYS", fdfile("KERNEL.SYS"), SYS_ATTR, stamp),
             node("FDCONFIG.SYS", dos_lines(config), SYS_ATTR, stamp),
             node("COMMAND.COM", fdfile("COMMAND.COM"), stamp=stamp),
             node(START_BAT, dos_lines(bat), stamp=stamp)] + host_c
    tmp = os.path.join(out, "c.img")
    qemu_run.hard_image(tmp, nodes, drive_c.label, qemu_run.free_figures(drive_c), None, fdfile("FAT16BOOT.BIN"))
    save("c.img", tmp)

    drive_d = drives.get("D")
    if drive_d:
        tmp = os.path.join(out, "d.img")
        qemu_run.hard_image(tmp, fatimg.from_host(drive_d.root), drive_d.label, qemu_run.free_figures(drive_d), None)
        save("d.img", tmp)

    # Drive A's disks, in their order, each with its label.
    disks = []
    for n, disk in enumerate(drives["A"].disks, 1):
        name = "disk%d.img" % n
        tmp = os.path.join(out, name)
        qemu_run.floppy_image(tmp, fatimg.from_host(disk.path), disk.label, None)
        save(name, tmp)
        disks.append({"image": name + ".gz", "label": disk.label})
    with open(os.path.join(out, "disks.json"), "w") as f:
        json.dump({"c": "c.img.gz", "d": "d.img.gz" if drive_d else None, "floppies": disks,
                   "sizes": made}, f, indent=1)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
