#!/usr/bin/env python3
"""Run a program of the DOS build in DOSBox, headless, on the machine that the
machine file describes (see docs/dosbox.md).

    dosbox_run.py PROGRAM [ARGS...]

The machine file, the key script and the dump paths are found as the host
build finds them (DOS_MACHINE, ./dos-machine.ini, the default machine;
DOS_KEYS; DOS_SCREEN).  Exit status: the program's own; 124 for an
exhausted key script; 125 for a bad machine file, a bad key script or a
setting DOSBox cannot give; 1 when DOSBox does not finish in time or gives
no status.  DOSBOX_RUN_TIMEOUT sets the time limit in seconds (default 120).
"""

import os
import shutil
import signal
import stat
import subprocess
import sys
import tempfile

ME = "dosbox-run"


class Refused(Exception):
    """A setting DOSBox cannot give: status 125, 'unsupported under DOSBox: KEY'."""


class Interrupted(Exception):
    """SIGINT, SIGTERM or SIGHUP: DOSBox is ended and the run folder removed."""


def _on_signal(sig, frame):
    raise Interrupted(sig)


class Bad(Exception):
    """A fault the host build reports the same way: status 125, the message."""


# ---- The machine file, read as the host build reads it --------------------
# platform/host/machine.cpp hands the file to inih line by line; below are
# both halves, the line reader and inih's loop (its default options:
# inline ';' comments after a blank, section names cut at 49
# characters), so that every input gets the same first fault, on the same
# line, in the same words.  Blanks are C's isspace and case is ASCII's, as
# there.

MACHINE_FILE_MAX = 64 * 1024
INI_MAX_LINE = 200
C_SPACE = " \t\n\v\f\r"
STOP_KEYS = ("kill_after", "term_after", "fail_after")

LABEL_CHARS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 !#$%&'()-@^_`{}~")


class Disk:
    def __init__(self, path, image=False, label=None):
        self.path, self.image, self.label = path, image, label


class Drive:
    def __init__(self):
        self.type = None  # None, "floppy" or "hard"
        self.root = None
        self.label = None
        self.disks = []
        self.inserted = 0
        self.inserted_line = 0
        self.section_line = 0
        self.free = None  # ("bytes", n) or ("triple", avail, spc, bps)
        self.capacity = None
        self.readonly = False
        self.fault_fat = False


class Machine:
    def __init__(self):
        self.file = ""
        self.major, self.minor = 6, 22
        self.path = ""
        self.start = None
        self.start_line = 0
        self.video = 3
        self.memory = None
        self.test_only = []  # the STOP_KEYS given, as the runner refuses them
        self.drives = [Drive() for _ in range(26)]


def _dec(s, hi):
    """A decimal number of at most six digits up to hi, else None."""
    if not s or len(s) > 6 or any(c not in "0123456789" for c in s) or int(s) > hi:
        return None
    return int(s)


def _lower(s):
    return "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in s)


def _upper(c):
    return chr(ord(c) - 32) if "a" <= c <= "z" else c


def _u64(v):
    # Refused once one more digit could overflow, as the host build does.
    if not v:
        return None
    n = 0
    for c in v:
        if c not in "0123456789" or n > (0xFFFFFFFFFFFFFFFF - 9) // 10:
            return None
        n = n * 10 + ord(c) - 48
    return n


def _bool(v):
    lv = _lower(v)
    if lv in ("yes", "true", "on", "1"):
        return True
    if lv in ("no", "false", "off", "0"):
        return False
    return None


def _label(v):
    """(label, None), or (None, the label as the host build's message shows it)."""
    if not v or len(v) > 11:
        return None, v
    out = ""
    for i, c in enumerate(v):
        c = c.upper() if "a" <= c <= "z" else c
        out += c
        if c not in LABEL_CHARS:
            return None, out + v[i + 1:]
    return out, None


def _safe(text):
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


OLD_FLOPPIES = {  # size: (media, sectors per cluster, root entries, sectors, sectors per FAT)
    163840: (0xFE, 1, 64, 320, 1), 184320: (0xFC, 1, 64, 360, 2),
    327680: (0xFF, 2, 112, 640, 1), 368640: (0xFD, 2, 112, 720, 2),
}


def image_label(path):
    """(label, None) of a FAT12/FAT16 image as the host build reads it (the
    root directory's label entry, else the boot sector's), or (None, why)."""
    try:
        size = os.path.getsize(path)
        with open(path, "rb") as f:
            data = f.read(4 * 1024 * 1024)
    except OSError as e:
        return None, e.strerror
    if len(data) < 64:
        return None, "too short for a disk image"
    le16 = lambda o: data[o] | data[o + 1] << 8
    bpb = data[0] in (0xEB, 0xE9)
    if bpb:
        bps, spc, res, nfat, nroot = le16(11), data[13], le16(14), data[16], le16(17)
        total = le16(19) or int.from_bytes(data[32:36], "little")
        media, spf = data[21], le16(22)
        bpb = (512 <= bps <= 4096 and bps & (bps - 1) == 0 and spc and spc & (spc - 1) == 0 and spc <= 128 and
               res >= 1 and 1 <= nfat <= 4 and nroot >= 1 and total > 0 and (media == 0xF0 or media >= 0xF8)
               and spf > 0)
    if not bpb:
        old = OLD_FLOPPIES.get(size)
        if not old or data[512:515] != bytes([old[0], 0xFF, 0xFF]):
            return None, "no FAT12 or FAT16 file system"
        bps, res, nfat = 512, 1, 2
        _, spc, nroot, total, spf = old
    root_sectors = (nroot * 32 + bps - 1) // bps
    first_data = res + nfat * spf + root_sectors
    if first_data >= total:
        return None, "inconsistent boot sector (no room for data)"
    clusters = (total - first_data) // spc
    if clusters < 1:
        return None, "inconsistent boot sector (no clusters)"
    if clusters >= 65525:
        return None, "FAT32 is not supported"
    bits = 12 if clusters < 4085 else 16
    if spf * bps < ((clusters + 2) * bits + 7) // 8:
        return None, "inconsistent boot sector (FAT too small for the disk)"
    root = (res + nfat * spf) * bps
    for i in range(nroot):
        e = data[root + 32 * i:root + 32 * i + 32]
        if len(e) < 32 or e[0] == 0:
            break
        if e[0] != 0xE5 and e[11] != 0x0F and e[11] & 0x08 and not e[11] & 0x10:
            return e[:11].decode("cp437").rstrip(" \0"), None
    if bpb and data[38] == 0x29:
        lab = data[43:54].decode("cp437").rstrip(" \0")
        return ("" if lab == "NO NAME" else lab), None
    return "", None


def _strip(s):
    return s.strip(C_SPACE)


def _find_comment(s, i, chars):
    """inih's: the index of the first of chars, or of a ';' after a blank."""
    was_space = False
    while i < len(s):
        c = s[i]
        if (chars and c in chars) or (was_space and c == ";"):
            return i
        was_space = c in C_SPACE
        i += 1
    return len(s)


def _canonical_section(name):
    """The section a header stands for: [DRIVE c] and [drive  C] are one."""
    low = _lower(name)
    if low.startswith("drive"):
        p = 5
        while p < len(low) and low[p] == " ":
            p += 1
        if p > 5 and p + 1 == len(low) and "a" <= low[p] <= "z":
            return "drive " + _upper(low[p])
    return low


def _read_machine_text(path):
    """The whole file, read with a bound; only a regular file is one, and a
    FIFO is opened without waiting for a writer."""
    file = _shown(path)
    try:
        fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY | os.O_CLOEXEC)
    except OSError as e:
        raise Bad("%s: cannot read the machine file: %s" % (file, e.strerror))
    try:
        mode = os.fstat(fd).st_mode
        if not stat.S_ISREG(mode):
            what = ("a directory" if stat.S_ISDIR(mode) else "a FIFO" if stat.S_ISFIFO(mode) else
                    "a device" if stat.S_ISCHR(mode) or stat.S_ISBLK(mode) else
                    "a socket" if stat.S_ISSOCK(mode) else "not a regular file")
            raise Bad("%s: not a machine file: %s" % (file, what))
        data = b""
        while len(data) <= MACHINE_FILE_MAX:
            try:
                chunk = os.read(fd, MACHINE_FILE_MAX + 1 - len(data))
            except OSError as e:
                raise Bad("%s: cannot read the machine file: %s" % (file, e.strerror))
            if not chunk:
                break
            data += chunk
    finally:
        os.close(fd)
    if len(data) > MACHINE_FILE_MAX:
        raise Bad("%s:%d: the machine file is longer than %d bytes" %
                  (file, data[:MACHINE_FILE_MAX].count(b"\n") + 1, MACHINE_FILE_MAX))
    return data


def _shown(path):
    """A host path as the str of its bytes, as the file's text is read."""
    return os.fsencode(path).decode("latin-1")


def parse_machine(path):
    text = _read_machine_text(path).decode("latin-1")
    m = Machine()
    m.file = path
    file = _shown(path)
    cwd = _shown(os.getcwd())
    slash = file.rfind("/")
    base = cwd if slash < 0 else "/" if slash == 0 else file[:slash]
    if not base.startswith("/"):
        base = cwd + "/" + base

    pos = 0
    line = 0            # the line being read
    fault_line = 0      # the first fault, found by the reader or a handler
    fault = ""
    sections, keys = {}, {}  # canonical name (section "\n" key) -> its first line
    cur = ""            # the section being read, by its canonical name

    def fail(what):
        nonlocal fault_line, fault
        if not fault_line:
            fault_line, fault = line, _safe(what)
        return False

    def reader():
        """The next line as inih gets it, or None at the end or a fault."""
        nonlocal pos, line, cur
        if fault_line or pos >= len(text):
            return None
        line += 1
        end = text.find("\n", pos)
        if end < 0:
            end = len(text)
        frm, to = pos, end
        pos = end + 1 if end < len(text) else end
        if line == 1 and to - frm >= 3 and text.startswith("\xef\xbb\xbf", frm):
            frm += 3
        # No indent reaches inih: an indented line never continues a value.
        while frm < to and text[frm] in C_SPACE:
            frm += 1
        if to > frm and text[to - 1] == "\r":
            to -= 1
        if text.find("\0", frm, to) >= 0:
            fail("a NUL byte in the line")
            return None
        room = INI_MAX_LINE - 2
        if to - frm > room:
            fail("line longer than %d characters" % room)
            return None
        buf = text[frm:to]
        if buf.startswith("["):
            close = buf.find("]", 1)
            if close >= 0:
                raw = buf[1:close]
                name = _canonical_section(raw)
                if name in sections:
                    fail("duplicate section [%s] (first on line %d)" % (raw, sections[name]))
                    return None
                sections[name] = line
                cur = name
                if len(name) == 7 and name.startswith("drive ") and "A" <= name[6] <= "Z":
                    m.drives[ord(name[6]) - 65].section_line = line
        return buf + "\n"

    def hostp(p):
        # The bytes of the file name the host file, whatever the locale.
        return os.fsdecode((p if p.startswith("/") else base + "/" + p).encode("latin-1"))

    def once(key):
        low = _lower(key)
        if low == "disk" and cur != "dos":
            return True
        k = cur + "\n" + low
        if k not in keys:
            keys[k] = line
            return True
        return fail("duplicate key '%s' in [%s] (first on line %d)" % (key, cur, keys[k]))

    def dos_key(key, v):
        k = _lower(key)
        if k == "version":
            i = 0
            while i < len(v) and v[i] in "0123456789" and i < 3:
                i += 1
            if not (1 <= i <= 2 and v[i:i + 1] == "." and len(v) == i + 3 and v[i + 1] in "0123456789"
                    and v[i + 2] in "0123456789" and int(v[:i]) >= 1):
                return fail("bad version '%s' (major.minor, minor as two digits)" % v)
            m.major, m.minor = int(v[:i]), int(v[i + 1:])
        elif k == "path":
            m.path = v
        elif k == "start":
            if len(v) < 2 or not "A" <= _upper(v[0]) <= "Z" or v[1] != ":":
                return fail("bad start '%s' (drive:\\dir)" % v)
            m.start, m.start_line = v, line
        elif k == "video":
            n = _u64(v)
            if n is None or not (n <= 3 or n == 7):
                return fail("bad video mode '%s'" % v)
            m.video = n
        elif k == "memory":
            n = _u64(v)
            if n is None:
                return fail("bad number '%s' for memory" % v)
            m.memory = n
        elif k in STOP_KEYS:
            # Read as the host build reads them; refused once the whole
            # file has been read (run()).
            if _u64(v) is None:
                return fail("bad number '%s' for %s" % (v, key))
            m.test_only.append(k)
        else:
            return fail("unknown key '%s' in [dos]" % key)
        return True

    def drive_key(d, key, v):
        ds = m.drives[d]
        k = _lower(key)
        lv = _lower(v)
        if k == "type":
            if lv not in ("floppy", "hard"):
                return fail("bad type '%s' (floppy or hard)" % v)
            ds.type = lv
        elif k == "root":
            p = hostp(v)
            if not os.path.isdir(p):
                return fail("root '%s' does not exist" % v)
            ds.root = p
        elif k == "disk":
            val, label = v, None
            at = val.rfind(" label=")
            if at < 0 and val.startswith("label="):
                at = 0
            if at >= 0:
                lab = val[at + (6 if at == 0 and val[0] == "l" else 7):].strip(" \t")
                label, shown = _label(lab)
                if label is None:
                    return fail("bad label '%s'" % shown)
                val = val[:at].strip(" \t")
            if not val:
                return fail("disk without a host path")
            p = hostp(val)
            disk = Disk(p, label=label)
            if not os.path.isdir(p):
                if not os.path.isfile(p):
                    return fail("disk '%s' does not exist" % val)
                lab, why = image_label(p)
                if lab is None:
                    return fail("disk '%s' is no FAT image (%s: %s)" % (val, _shown(p), why))
                disk.image = True
                if lab:
                    disk.label = lab
            ds.disks.append(disk)
        elif k == "inserted":
            n = _u64(v)
            if n is None or n > 1000:
                return fail("bad number '%s' for inserted" % v)
            ds.inserted, ds.inserted_line = n, line
        elif k == "label":
            lab, shown = _label(v)
            if lab is None:
                return fail("bad label '%s'" % shown)
            ds.label = lab
        elif k == "free":
            if "," not in v:
                n = _u64(v)
                if n is None:
                    return fail("bad number '%s' for free" % v)
                ds.free = ("bytes", n)
            else:
                parts = v.split(",", 2)
                nums = [_u64(x.strip(" \t")) for x in parts] if len(parts) == 3 else None
                if not nums or any(x is None or x > 65535 for x in nums):
                    return fail("bad free '%s' (bytes, or clusters,sectors,bytes)" % v)
                ds.free = ("triple",) + tuple(nums)
        elif k == "capacity":
            n = _u64(v)
            if n is None:
                return fail("bad number '%s' for capacity" % v)
            ds.capacity = n
        elif k == "readonly":
            b = _bool(v)
            if b is None:
                return fail("bad readonly '%s' (yes or no)" % v)
            ds.readonly = b
        elif k == "fault":
            if lv not in ("none", "fat"):
                return fail("bad fault '%s' (none or fat)" % v)
            ds.fault_fat = lv == "fat"
        else:
            return fail("unknown key '%s' in [drive %s]" % (key, chr(65 + d)))
        return True

    def handler(section, key, value):
        if _lower(section) == "dos":
            return once(key) and dos_key(key, value)
        if _lower(section[:5]) == "drive":
            p = section[5:].lstrip(" ")
            if len(p) == 1 and "A" <= _upper(p) <= "Z" and len(p) < len(section) - 5:
                d = ord(_upper(p)) - 65
                if m.drives[d].type is None:
                    m.drives[d].type = "hard"  # until "type =" says otherwise
                return once(key) and drive_key(d, key, value)
        if not section:
            return fail("key '%s' outside a section" % key)
        return fail("unknown section [%s]" % section)

    # inih's loop.  Its continuation lines cannot occur: the reader drops
    # every indent.
    section = ""
    lineno = error = 0
    while True:
        buf = reader()
        if buf is None:
            break
        lineno += 1
        s = buf
        if lineno == 1 and s.startswith("\xef\xbb\xbf"):
            s = s[3:]
        s = _strip(s)
        if not s or s[0] in ";#":
            continue
        if s[0] == "[":
            end = _find_comment(s, 1, "]")
            if end < len(s) and s[end] == "]":
                section = s[1:end][:49]
            elif not error:
                error = lineno
        else:
            end = _find_comment(s, 0, "=:")
            if end < len(s) and s[end] in "=:":
                name = s[:end].rstrip(C_SPACE)
                value = s[end + 1:]
                value = _strip(value[:_find_comment(value, 0, None)])
                if not handler(section, name, value) and not error:
                    error = lineno
            elif not error:
                error = lineno
    # The earliest fault counts: inih's own (a syntax error) or the first
    # that the reader or a handler found.
    if fault_line and (not error or fault_line <= error):
        raise Bad("%s:%d: %s" % (file, fault_line, fault))
    if error:
        raise Bad("%s:%d: syntax error (expected [section] or key = value)" % (file, error))

    # What only the whole file can tell.
    misplaced = (("root", "floppy", "a floppy drive has disk = lines"),
                 ("label", "floppy", "a floppy disk's label goes on its disk line, label=NAME"),
                 ("inserted", "hard", "only a floppy drive has disks"))
    for d, ds in enumerate(m.drives):
        name = "drive " + chr(65 + d)
        if ds.type == "hard" and ds.root is None:
            raise Bad("%s:%d: %s is a hard drive without a root" % (file, ds.section_line, name))
        if ds.type == "floppy" and not ds.inserted_line and ds.disks:
            ds.inserted = 1
        if ds.type == "floppy" and ds.inserted > len(ds.disks):
            raise Bad("%s:%d: inserted %d but %s has %d disks" %
                      (file, ds.inserted_line, ds.inserted, name, len(ds.disks)))
        if ds.type == "hard" and ds.disks:
            raise Bad("%s:%d: %s is a hard drive with disks" % (file, ds.section_line, name))
        for key, typ, why in misplaced:
            at = keys.get(name + "\n" + key)
            if ds.type == typ and at is not None:
                raise Bad("%s:%d: %s in %s (%s)" % (file, at, key, name, why))
    if m.start is not None and m.drives[ord(_upper(m.start[0])) - 65].type is None:
        raise Bad("%s:%d: start names drive %s, which the machine does not have" %
                  (file, m.start_line, _upper(m.start[0])))
    return m


def load_machine():
    env = os.environ.get("DOS_MACHINE", "")
    if env:
        return parse_machine(env)
    if os.path.exists("dos-machine.ini"):  # access(F_OK), as the host build asks
        return parse_machine("dos-machine.ini")
    m = Machine()
    m.drives[0].type = m.drives[1].type = "floppy"
    m.drives[2].type, m.drives[2].root = "hard", os.getcwd()
    m.start = "C:\\"
    return m


# ---- The key script: read as the host build reads it, for its dump names --

KEY_SCRIPT_MAX = 64 << 20  # bytes, as the host build reads
MAX_TOKEN = 127  # characters between < and >, but in a comment

NAMED = {"ENTER", "ESC", "BS", "TAB", "SPACE", "LT", "UP", "DOWN", "LEFT", "RIGHT"} | \
    {"F%d" % i for i in range(1, 11)}


def _key_ok(w):
    if not w:
        return False
    n = w[0].upper()
    if n == "KEY":
        return len(w) == 2 and _dec(w[1], 255) is not None
    return len(w) == 1 and n in NAMED


def _dump_name_ok(s):
    return 0 < len(s) <= 64 and s[0] != "." and \
        all((c.isascii() and c.isalnum()) or c in "_-." for c in s)


def parse_keys(data, file, m):
    """Dump names in order of first use; faults as the host build reports them."""
    text = data.decode("latin-1")
    names, line, i = [], 1, 0
    disks = []
    while i < len(text):
        c = text[i]
        if c == "\n":
            line += 1
        elif c == "<":
            end = i + 1
            while end < len(text) and text[end] not in ">\n":
                end += 1
            if end >= len(text) or text[end] != ">":
                raise Bad("%s:%d: unterminated token (a '<' is written <LT>)" % (file, line))
            body = text[i + 1:end]
            if not body.startswith("#") and len(body) > MAX_TOKEN:
                raise Bad("%s:%d: token longer than %d characters" % (file, line, MAX_TOKEN))
            if body.endswith("\r"):
                body = body[:-1]
            i = end
            if not body.startswith("#"):
                w = [x for x in body.split(" ") if x]  # runs of blanks; a tab is no blank
                shown = "<" + body + ">"
                if not w:
                    raise Bad("%s:%d: empty token <>" % (file, line))
                n = w[0].upper()
                if n == "ASYNC":
                    if not (len(body) == 7 and body[5] == " ") and not _key_ok(w[1:]):
                        raise Bad("%s:%d: ASYNC needs one character or a key name: %s" % (file, line, shown))
                elif n == "DISK":
                    if not (len(w) == 3 and len(w[1]) == 1 and w[1].isascii() and w[1].isalpha() and
                            _dec(w[2], 99) is not None):
                        raise Bad("%s:%d: DISK needs a drive letter and a disk number: %s" % (file, line, shown))
                    disks.append((line, ord(w[1].upper()) - 65, int(w[2])))
                elif n in ("SNAP", "PEEK"):
                    if not (len(w) == 2 and _dump_name_ok(w[1])):
                        raise Bad("%s:%d: %s needs one name of letters, digits, '_', '-' and '.': %s" %
                                  (file, line, n, shown))
                    if w[1] not in names:
                        names.append(w[1])
                elif not _key_ok(w):
                    raise Bad("%s:%d: %s%s" % (file, line, "KEY needs a number from 0 to 255: "
                                               if n == "KEY" else "unknown token ", shown))
        i += 1
    for line, d, n in disks:
        ds = m.drives[d]
        where = "%s:%d: <DISK %s %d>: " % (file, line, chr(65 + d), n)
        if ds.type != "floppy":
            raise Bad(where + "no floppy drive %s in the machine" % chr(65 + d))
        if n > len(ds.disks):
            raise Bad(where + "drive %s has %d disk%s" % (chr(65 + d), len(ds.disks),
                                                           "" if len(ds.disks) == 1 else "s"))
    return names


def fnv1a(name):
    h = 2166136261
    for b in name.encode("latin-1"):
        h = ((h ^ b) * 16777619) & 0xFFFFFFFF
    return "%08X" % h


# ---- The DOSBox run -------------------------------------------------------

# QUIET.COM PROGRAM ARGS runs PROGRAM with handle 2 sent to NUL and exits
# with its exit code (1 when it cannot start it).  What the program writes
# to stderr reaches the host through DOS_ERRLOG; on the screen it would
# show in the dumps, where the host build never puts it.  (Assembled from
# scripts/dosbox_quiet.s.)
QUIET_COM = bytes.fromhex(
    "bc7303b44abb3800cd21b8013dba8d01cd21720d89c3b90200b446cd21b43ecd21be8100fcac3c2074fb4ebfa101ac3c"
    "2074073c0d7403aaebf4c605004ebff20131c9ac3c0d7407aa4183f97e72f4c6050d880ef1018cc8a39501a39901a39d"
    "0189269f01b8004bbaa101bb9101cd218ccb8edb8ec3fa8ed38b269f01fb7208b44dcd21b44ccd21b8014ccd214e554c"
    "000000f10100005c0000006c0000000000"
)


SHELL_SPECIAL = set("<>|%\"")


def _dos_name_ok(name):
    base, dot, ext = name.partition(".")
    ok = lambda s: all(c in LABEL_CHARS and c != " " for c in s)
    return 0 < len(base) <= 8 and len(ext) <= 3 and ok(base) and ok(ext) and "." not in ext


def _size_arg(ds):
    """DOSBox's -size bps,spc,total,free for a drive's free setting."""
    if ds.free is None:
        return ""
    if ds.free[0] == "triple":
        _, avail, spc, bps = ds.free
        if spc > 255 or bps == 0:
            raise Refused("free")
        return " -size %d,%d,%d,%d" % (bps, spc, avail, avail)
    sectors = ds.free[1] // 512
    spc = 1
    while spc < 64 and sectors // spc > 65535:
        spc *= 2
    clusters = min(sectors // spc, 65535)
    return " -size 512,%d,%d,%d" % (spc, clusters, clusters)


def _label_arg(label):
    # "." gives an empty label: without -label DOSBox makes up one of its own.
    if label is None or label == "":
        return " -label ."
    if " " in label or "%" in label:
        raise Refused("label")
    return " -label " + label


def _start_dir(m):
    """The start drive and directory as DOS names (drive letter, path)."""
    if m.start is not None:
        return m.start[0].upper(), m.start[2:]
    cwd = os.path.realpath(os.getcwd())
    for d, ds in enumerate(m.drives):
        roots = []
        if ds.type == "hard":
            roots = [ds.root]
        elif ds.type == "floppy" and ds.inserted and not ds.disks[ds.inserted - 1].image:
            roots = [ds.disks[ds.inserted - 1].path]
        for r in roots:
            r = os.path.realpath(r)
            if cwd == r or cwd.startswith(r.rstrip("/") + "/"):
                parts = [p for p in cwd[len(r):].split("/") if p]
                if all(_dos_name_ok(p.upper()) for p in parts):
                    return chr(65 + d), "\\" + "\\".join(p.upper() for p in parts)
    return ("C" if m.drives[2].type else "A"), "\\"


def _short_tmp():
    # Mount commands carry host paths in DOS command tails (at most 126
    # characters), so the run folder must have a short name.
    t = tempfile.gettempdir()
    return t if len(t) <= 40 else "/tmp"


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
captures={tmp}/capture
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
mount {ctl} {tmp}/x >nul
{ctl}:\\RUN.BAT
exit
"""


def run(argv):
    if not argv:
        sys.stderr.write("usage: dosbox-run.sh PROGRAM [ARGS...]\n")
        return 2
    program, args = argv[0], argv[1:]
    if not os.path.isfile(program):
        sys.stderr.write("%s: %s: no such program\n" % (ME, program))
        return 1
    m = load_machine()
    keys_env = os.environ.get("DOS_KEYS", "")
    screen_env = os.environ.get("DOS_SCREEN", "")
    key_data, names = None, []
    if keys_env:
        # Read with the host build's bound, so that /dev/zero or a runaway
        # generator ends with 125 as there, not with the memory exhausted.
        try:
            with open(keys_env, "rb") as f:
                key_data = f.read(KEY_SCRIPT_MAX + 1)
        except OSError as e:
            raise Bad("%s: cannot read the key script: %s" % (_shown(keys_env), e.strerror))
        if len(key_data) > KEY_SCRIPT_MAX:
            raise Bad("%s:%d: key script too large (more than %d bytes)" %
                      (_shown(keys_env), 1 + key_data[:KEY_SCRIPT_MAX].count(b"\n"), KEY_SCRIPT_MAX))
        names = parse_keys(key_data, _shown(keys_env), m)

    # What DOSBox cannot give.
    if m.test_only:
        raise Refused(m.test_only[0])
    if m.memory is not None:
        raise Refused("memory")
    used = set()
    for d, ds in enumerate(m.drives):
        if ds.type is None:
            continue
        used.add(d)
        if d == 25:
            raise Refused("drive Z")
        if ds.capacity is not None:
            raise Refused("capacity")
        if ds.readonly:
            raise Refused("readonly")
        if ds.fault_fat:
            raise Refused("fault")
        _size_arg(ds)
        if ds.type == "hard":
            _label_arg(ds.label)
        for disk in ds.disks:
            _label_arg(disk.label)
    free = [d for d in range(24, -1, -1) if d not in used]
    if not free:
        raise Refused("drive letters (none left for the control drive)")
    ctl = chr(65 + free[0])
    if any(c in SHELL_SPECIAL for c in m.path):
        raise Refused("path")
    tail = " ".join(args)
    if len(tail) > 126 - 16 or any(c in SHELL_SPECIAL or c in "\r\n" for c in tail):
        raise Refused("arguments")
    sdrive, sdir = _start_dir(m)
    sd = m.drives[ord(sdrive) - 65]
    if sd.type == "floppy" and sd.inserted == 0:
        raise Refused("start")  # a floppy with no disk is no drive under DOSBox
    if any(c in SHELL_SPECIAL for c in sdir):
        raise Refused("start")
    by_hash = {}
    for n in names:
        h = fnv1a(n)
        if h in by_hash and by_hash[h] != n:
            raise Refused("dump names %s and %s (both %s.SNP)" % (by_hash[h], n, h))
        by_hash[h] = n

    tmp = tempfile.mkdtemp(prefix="fdb", dir=_short_tmp())
    try:
        return _run_in(tmp, m, program, tail, ctl, sdrive, sdir, key_data, screen_env, by_hash)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def _run_in(tmp, m, program, tail, ctl, sdrive, sdir, key_data, screen_env, by_hash):
    x = os.path.join(tmp, "x")
    os.mkdir(x)
    bat = ["@echo off"]
    mounts = []

    def link(name, target):
        os.symlink(os.path.realpath(target), os.path.join(tmp, name))
        return os.path.join(tmp, name)

    def disk_dir(letter, n, disk):
        if not disk.image:
            return link(letter.lower() + str(n), disk.path)
        # DOSBox finds no label on an image it mounts: the image's files
        # are taken out into a folder that is mounted with the label.
        out = os.path.join(tmp, letter.lower() + str(n))
        os.mkdir(out)
        try:
            r = subprocess.run(["mcopy", "-s", "-m", "-n", "-i", disk.path, "::*", out + "/"],
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                               env=dict(os.environ, MTOOLS_SKIP_CHECK="1"))
        except OSError:
            raise Refused("disk (image disks need mtools)")
        if r.returncode != 0 and b"not found" not in r.stderr:
            raise Refused("disk")
        return out

    for d, ds in enumerate(m.drives):
        letter = chr(65 + d)
        if ds.type == "hard":
            bat.append("mount %s %s%s%s >nul" % (letter, link(letter.lower(), ds.root),
                                                 _label_arg(ds.label), _size_arg(ds)))
        elif ds.type == "floppy":
            mounts.append("%s 0 -u %s" % (letter, letter))
            for n, disk in enumerate(ds.disks, 1):
                cmd = "%s %s -t floppy%s%s" % (letter, disk_dir(letter, n, disk),
                                               _label_arg(disk.label), _size_arg(ds))
                if len(cmd) > 125:
                    raise Refused("disk")
                mounts.append("%s %d -u %s" % (letter, n, letter))
                mounts.append("%s %d %s" % (letter, n, cmd))
                if n == ds.inserted:
                    bat.append("mount " + cmd + " >nul")
    with open(os.path.join(x, "MOUNTS.TXT"), "wb") as f:
        f.write("".join(line + "\r\n" for line in mounts).encode("latin-1"))

    base = os.path.basename(program).upper()
    if not _dos_name_ok(base) or base in ("KEYS.TXT", "MOUNTS.TXT", "QUIET.COM", "VIDEO.COM", "RUN.BAT"):
        base = "PROGRAM" + os.path.splitext(base)[1][:4]
    shutil.copyfile(program, os.path.join(x, base))

    bat.append("ver set %d %d" % (m.major, m.minor))
    bat.append("set PATH=" + m.path)
    if key_data is not None:
        with open(os.path.join(x, "KEYS.TXT"), "wb") as f:
            f.write(key_data)
        bat.append("set DOS_KEYS=%s:\\KEYS.TXT" % ctl)
    if screen_env:
        bat.append("set DOS_SCREEN=%s:\\SCREEN.TXT" % ctl)
    bat.append("set DOS_ERRLOG=%s:\\ERR.TXT" % ctl)
    bat.append("set DOS_MOUNT=%s:\\MOUNTS.TXT" % ctl)
    bat.append(sdrive + ":")
    bat.append("cd " + (sdir or "\\"))
    bat.append("cls")
    if m.video != 3:
        # mov ah,0 / mov al,mode / int 10h / mov ax,4C00h / int 21h
        with open(os.path.join(x, "VIDEO.COM"), "wb") as f:
            f.write(bytes([0xB4, 0x00, 0xB0, m.video, 0xCD, 0x10, 0xB8, 0x00, 0x4C, 0xCD, 0x21]))
        bat.append("%s:\\VIDEO.COM" % ctl)
    with open(os.path.join(x, "QUIET.COM"), "wb") as f:
        f.write(QUIET_COM)
    bat.append(("%s:\\QUIET.COM %s:\\%s %s" % (ctl, ctl, base, tail)).rstrip())
    bat.extend(ladder(ctl))
    bat.append("exit")
    with open(os.path.join(x, "RUN.BAT"), "wb") as f:
        f.write("".join(line + "\r\n" for line in bat).encode("latin-1"))
    conf = os.path.join(tmp, "dosbox.conf")
    with open(conf, "w") as f:
        f.write(CONFIG.format(tmp=tmp, ctl=ctl))

    timeout = float(os.environ.get("DOSBOX_RUN_TIMEOUT", "120") or 120)
    env = dict(os.environ, SDL_VIDEODRIVER="dummy", SDL_AUDIODRIVER="dummy", HOME=tmp)
    for k in ("DOS_MACHINE", "DOS_KEYS", "DOS_SCREEN", "DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    with open(os.path.join(tmp, "dosbox.log"), "wb") as log:
        try:
            p = subprocess.Popen(["dosbox", "-conf", conf, "-noconsole"], stdin=subprocess.DEVNULL,
                                 stdout=log, stderr=log, cwd=tmp, env=env, start_new_session=True)
        except OSError as e:
            sys.stderr.write("%s: cannot start dosbox: %s\n" % (ME, e.strerror))
            return 1
        try:
            p.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            sys.stderr.write("%s: DOSBox did not finish within %g s\n" % (ME, timeout))
            return 1
        except Interrupted:
            os.killpg(p.pid, signal.SIGKILL)
            p.wait()
            raise

    # The dumps, where the host build writes them.
    def carry(src, dst):
        if os.path.isfile(src):
            try:
                shutil.copyfile(src, dst)
            except OSError:
                sys.stderr.write("cannot write the screen dump %s\n" % dst)

    if screen_env:
        carry(os.path.join(x, "SCREEN.TXT"), screen_env)
        for h, name in by_hash.items():
            carry(os.path.join(x, h + ".SNP"), screen_env + "." + name)
    err = b""
    if os.path.isfile(os.path.join(x, "ERR.TXT")):
        with open(os.path.join(x, "ERR.TXT"), "rb") as f:
            err = f.read().replace(b"\r\n", b"\n")
    status = None
    try:
        with open(os.path.join(x, "ST.TXT")) as f:
            status = int(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        pass
    if status is None:
        sys.stderr.buffer.write(err)
        sys.stderr.write("%s: DOSBox gave no exit status (DOSBox exit %d)\n" % (ME, p.returncode))
        return 1
    if status == 124 and b"key script exhausted\n" not in err:
        err += b"key script exhausted\n"
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    return status


def main():
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, _on_signal)
    try:
        status = run(sys.argv[1:])
    except Interrupted as e:
        status = 128 + e.args[0]
    except Bad as e:
        # The file's own bytes, as the host build writes them.
        sys.stderr.buffer.write(("%s\n" % e).encode("latin-1", "replace"))
        sys.stderr.flush()
        status = 125
    except Refused as e:
        sys.stderr.write("unsupported under DOSBox: %s\n" % e)
        status = 125
    sys.exit(status)


if __name__ == "__main__":
    main()
