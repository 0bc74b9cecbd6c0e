"""FAT12 and FAT16 disk images for the FreeDOS runner (scripts/qemu_run.py):
made from host directories with their names, bytes, dates, attributes and
label, and read back after the run.  Only 8.3 names are written (no long
name entries), so a name on the disk is the name DOS shows."""

import os
import struct
import time

BPS = 512
NAME_CHARS = set("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!#$%&'()-@^_`{}~")
A_RDONLY, A_HIDDEN, A_SYSTEM, A_VOLID, A_DIREC, A_ARCH = 1, 2, 4, 8, 0x10, 0x20


def dos_name(host_name):
    """Return the 11-byte directory name of a host name that is a valid 8.3
    name once upper-cased, else None."""
    up = "".join(chr(ord(c) - 32) if "a" <= c <= "z" else c for c in host_name)
    if up in (".", ".."):
        return None
    base, dot, ext = up.partition(".")
    if not (0 < len(base) <= 8 and len(ext) <= 3 and "." not in ext):
        return None
    if any(c not in NAME_CHARS for c in base + ext):
        return None
    return (base.ljust(8) + ext.ljust(3)).encode("ascii")


def shown_name(raw11):
    base = raw11[:8].decode("cp437").rstrip(" ")
    ext = raw11[8:].decode("cp437").rstrip(" ")
    return base + ("." + ext if ext else "")


def pack_time(t):
    """Convert host seconds to DOS date and time (local time, two-second
    steps, years clamped to 1980..2107)."""
    lt = time.localtime(t)
    if lt.tm_year < 1980:
        return (0 << 9) | (1 << 5) | 1, 0
    if lt.tm_year > 2107:
        return (127 << 9) | (12 << 5) | 31, (23 << 11) | (59 << 5) | 29
    date = ((lt.tm_year - 1980) << 9) | (lt.tm_mon << 5) | lt.tm_mday
    tm = (lt.tm_hour << 11) | (lt.tm_min << 5) | (lt.tm_sec // 2)
    return date, tm


def unpack_time(date, tm):
    y, mo, d = 1980 + (date >> 9), (date >> 5) & 15, date & 31
    h, mi, s = tm >> 11, (tm >> 5) & 63, (tm & 31) * 2
    try:
        return time.mktime((y, max(mo, 1), max(d, 1), h, mi, s, 0, 0, -1))
    except (OverflowError, ValueError):
        return 0


def decode_dosattrib(v):
    """Decode the attributes in a user.DOSATTRIB value as the host build reads it:
    the text 0x.. with or without its NUL, or Samba's binary form of
    versions 1 to 5 after it; None when it is neither."""
    tlen = v.find(b"\0")
    if tlen < 0:
        tlen = len(v)
    text = None
    t = v[:tlen]
    if 3 <= tlen <= 10 and t[:1] == b"0" and t[1:2] in (b"x", b"X") and \
            all(c in b"0123456789abcdefABCDEF" for c in t[2:]):
        text = int(t[2:], 16)
    if tlen < len(v):
        off = (tlen + 2) & ~1
        u16 = lambda o: v[o] | v[o + 1] << 8
        u32 = lambda o: v[o] | v[o + 1] << 8 | v[o + 2] << 16 | v[o + 3] << 24
        if off + 6 <= len(v):
            ver, ver2, f = u16(off), u32(off + 2), off + 6
            if 1 <= ver <= 5 and ver2 == ver:
                if ver == 1 and f + 4 <= len(v):
                    return u32(f) & 0xFF
                if ver >= 2 and f + 8 <= len(v):
                    # Versions 3 to 5 say whether the attribute is valid.
                    if ver == 2 or u32(f) & 1 or text is None:
                        return u32(f + 4) & 0xFF
    return None if text is None else text & 0xFF


def host_attr(path, is_dir):
    """Return the DOS attributes of a host file as the host build reads them."""
    a = None
    try:
        a = decode_dosattrib(os.getxattr(path, "user.DOSATTRIB", follow_symlinks=False)[:128])
    except OSError:
        pass
    a = (0 if is_dir else A_ARCH) if a is None else a & (A_RDONLY | A_HIDDEN | A_SYSTEM | A_ARCH)
    if is_dir:
        a |= A_DIREC
    try:
        if not os.stat(path).st_mode & 0o200:
            a |= A_RDONLY
    except OSError:
        pass
    return a


class Node:
    def __init__(self, raw, attr, date, tm, data=b"", children=None, host=None):
        self.raw, self.attr, self.date, self.time = raw, attr, date, tm
        self.data, self.children, self.host = data, children, host
        # The entry's index in its directory and its first cluster.  When
        # both are the same on the disk after a run, it is the same file,
        # not a new one of its name.
        self.where = None


def from_host(root):
    """Return the tree DOS sees of a host directory, as a list of Nodes."""
    out = []
    try:
        names = sorted(os.listdir(root))
    except OSError:
        return out
    seen = set()
    for n in names:
        raw = dos_name(n)
        if raw is None or raw in seen:
            continue
        p = os.path.join(root, n)
        real = os.path.realpath(p)
        if os.path.islink(p) and not (real + "/").startswith(os.path.realpath(root) + "/"):
            continue
        isdir = os.path.isdir(p)
        if not isdir and not os.path.isfile(p):
            continue
        seen.add(raw)
        date, tm = pack_time(os.stat(p).st_mtime)
        if isdir:
            out.append(Node(raw, host_attr(p, True), date, tm, children=from_host(p), host=n))
        else:
            with open(p, "rb") as f:
                out.append(Node(raw, host_attr(p, False), date, tm, data=f.read(), host=n))
    return out


class Layout:
    """Where the parts of a FAT volume lie."""

    def __init__(self, clusters, spc, root_entries, media, fat_bits=None, hidden=0, heads=2, spt=18,
                 spf=None):
        self.clusters, self.spc, self.root_entries, self.media = clusters, spc, root_entries, media
        self.bits = fat_bits or (12 if clusters < 4085 else 16)
        self.spf = spf or ((clusters + 2) * self.bits // 8 + 1 + BPS - 1) // BPS
        self.reserved, self.nfat = 1, 2
        self.root_sectors = root_entries * 32 // BPS
        self.first_data = self.reserved + 2 * self.spf + self.root_sectors
        self.total = self.first_data + clusters * spc
        self.hidden, self.heads, self.spt = hidden, heads, spt


def clusters_for(nodes, csize):
    """Count the clusters the files and directories of a tree take (the
    root's own entries live in the root directory region)."""
    n = 0
    for nd in nodes:
        if nd.children is not None:
            n += max(1, -(-(32 * (len(nd.children) + 2)) // csize)) + clusters_for(nd.children, csize)
        else:
            n += -(-len(nd.data) // csize)
    return n


class Volume:
    def __init__(self, lay, label=None, boot=None, serial=0x12345678):
        self.l = lay
        self.img = bytearray(lay.total * BPS)
        self.fat = [0] * (lay.clusters + 2)
        self.fat[0] = 0xF00 | lay.media if lay.bits == 12 else 0xFF00 | lay.media
        self.fat[1] = 0xFFF if lay.bits == 12 else 0xFFFF
        self.next_free = 2
        self._boot(label, boot, serial)
        self.root_used = 0
        if label:
            self._entry(None, label.ljust(11).encode("cp437"), A_VOLID, *pack_time(time.time()), 0, 0)

    def _boot(self, label, boot, serial):
        l = self.l
        b = bytearray(BPS)
        b[0:3] = b"\xeb\x3c\x90"
        b[3:11] = b"FLFREDOS"
        total16 = l.total if l.total < 65536 else 0
        struct.pack_into("<HBHBHHBHHHII", b, 11, BPS, l.spc, l.reserved, l.nfat, l.root_entries, total16,
                         l.media, l.spf, l.spt, l.heads, l.hidden, 0 if total16 else l.total)
        b[36] = 0x80 if l.hidden else 0
        b[38] = 0x29
        struct.pack_into("<I", b, 39, serial)
        b[43:54] = (label or "NO NAME").ljust(11).encode("cp437")
        b[54:62] = b"FAT12   " if l.bits == 12 else b"FAT16   "
        if boot:
            b[0:3] = boot[0:3]
            b[0x3E:0x1FE] = boot[0x3E:0x1FE]
        b[510:512] = b"\x55\xaa"
        self.img[0:BPS] = b

    def _cluster_off(self, c):
        return (self.l.first_data + (c - 2) * self.l.spc) * BPS

    def _alloc(self, n):
        got = []
        c = self.next_free
        while len(got) < n:
            if c >= len(self.fat):
                raise OSError("disk image full")
            if self.fat[c] == 0:
                got.append(c)
            c += 1
        self.next_free = c
        eoc = 0xFFF if self.l.bits == 12 else 0xFFFF
        for a, b in zip(got, got[1:] + [eoc]):
            self.fat[a] = b
        return got

    def _write_chain(self, chain, data):
        cs = self.l.spc * BPS
        for i, c in enumerate(chain):
            piece = data[i * cs:(i + 1) * cs]
            o = self._cluster_off(c)
            self.img[o:o + len(piece)] = piece

    def _entry(self, where, raw, attr, date, tm, cluster, size, node=None):
        e = bytearray(32)
        e[0:11] = raw
        e[11] = attr
        struct.pack_into("<HHHHHHHI", e, 14, tm, date, date, 0, tm, date, cluster, size)
        if where is None:
            if self.root_used >= self.l.root_entries:
                raise OSError("root directory full")
            o = (self.l.reserved + 2 * self.l.spf) * BPS + 32 * self.root_used
            if node is not None:
                node.where = (self.root_used, cluster)
            self.root_used += 1
            self.img[o:o + 32] = e
        else:
            if node is not None:
                node.where = (len(where), cluster)
            where.append(bytes(e))

    def add(self, nodes, where=None, parent=0):
        for nd in nodes:
            if nd.children is not None:
                cs = self.l.spc * BPS
                chain = self._alloc(max(1, -(-(32 * (len(nd.children) + 2)) // cs)))
                ents = []
                self._entry(ents, b".          ", A_DIREC, nd.date, nd.time, chain[0], 0)
                self._entry(ents, b"..         ", A_DIREC, nd.date, nd.time, parent, 0)
                self.add(nd.children, ents, chain[0])
                self._write_chain(chain, b"".join(ents))
                self._entry(where, nd.raw, nd.attr, nd.date, nd.time, chain[0], 0, nd)
            else:
                n = -(-len(nd.data) // (self.l.spc * BPS))
                chain = self._alloc(n) if n else []
                self._write_chain(chain, nd.data)
                self._entry(where, nd.raw, nd.attr, nd.date, nd.time, chain[0] if chain else 0, len(nd.data),
                            nd)

    def mark_bad_beyond(self, free):
        """Leave exactly free clusters free: the rest are marked bad."""
        bad = 0xFF7 if self.l.bits == 12 else 0xFFF7
        left = [c for c in range(2, len(self.fat)) if self.fat[c] == 0]
        if len(left) < free:
            raise OSError("not enough room")
        for c in left[free:]:
            self.fat[c] = bad

    def finish(self, damage=False):
        l = self.l
        fat = bytearray(l.spf * BPS)
        if l.bits == 16:
            for i, v in enumerate(self.fat):
                struct.pack_into("<H", fat, 2 * i, v)
        else:
            for i, v in enumerate(self.fat):
                o = i * 3 // 2
                if i & 1:
                    fat[o] = (fat[o] & 0x0F) | ((v << 4) & 0xF0)
                    fat[o + 1] = (v >> 4) & 0xFF
                else:
                    fat[o] = v & 0xFF
                    fat[o + 1] = (fat[o + 1] & 0xF0) | ((v >> 8) & 0x0F)
        if damage:
            # Fill both copies of the table with garbage, so that every
            # chain leads nowhere.
            fat[0:len(fat)] = bytes([0xA5, 0x5A]) * (len(fat) // 2)
        for k in range(l.nfat):
            o = (l.reserved + k * l.spf) * BPS
            self.img[o:o + len(fat)] = fat
        return bytes(self.img)


def floppy_layout():
    """Return the layout of a 1.44 MB disk."""
    return Layout(2847, 1, 224, 0xF0, fat_bits=12, spf=9)


# ---- Reading a volume back ---------------------------------------------------

class Reader:
    def __init__(self, data, offset=0):
        self.d = data
        self.o = offset
        bps, spc, res, nfat, nroot, t16, media, spf = struct.unpack_from("<HBHBHHBH", data, offset + 11)
        t32 = struct.unpack_from("<I", data, offset + 32)[0]
        self.bps, self.spc, self.res, self.nfat, self.nroot, self.spf = bps, spc, res, nfat, nroot, spf
        total = t16 or t32
        self.root_off = offset + (res + nfat * spf) * bps
        self.first_data = res + nfat * spf + nroot * 32 // bps
        self.clusters = (total - self.first_data) // spc
        self.bits = 12 if self.clusters < 4085 else 16
        self.fat_off = offset + res * bps

    def fat(self, c):
        if self.bits == 16:
            return struct.unpack_from("<H", self.d, self.fat_off + 2 * c)[0]
        o = self.fat_off + c * 3 // 2
        v = self.d[o] | self.d[o + 1] << 8
        return v >> 4 if c & 1 else v & 0xFFF

    def chain(self, c):
        out = []
        end = 0xFF8 if self.bits == 12 else 0xFFF8
        while 2 <= c < end and len(out) <= self.clusters:
            out.append(c)
            c = self.fat(c)
        return out

    def read_chain(self, c, size=None):
        cs = self.spc * self.bps
        parts = []
        for k in self.chain(c):
            o = self.o + (self.first_data + (k - 2) * self.spc) * self.bps
            parts.append(self.d[o:o + cs])
        b = b"".join(parts)
        return b if size is None else b[:size]

    def _entries(self, raw):
        for i in range(0, len(raw) - 31, 32):
            e = raw[i:i + 32]
            if e[0] == 0:
                break
            if e[0] == 0xE5 or e[11] == 0x0F:
                continue
            yield i // 32, e

    def label(self):
        for _, e in self._entries(self.d[self.root_off:self.root_off + self.nroot * 32]):
            if e[11] & A_VOLID and not e[11] & A_DIREC:
                return e[:11].decode("cp437").rstrip(" ")
        return ""

    def tree(self, raw=None):
        """Return the nodes of a directory (the root when raw is None)."""
        if raw is None:
            raw = self.d[self.root_off:self.root_off + self.nroot * 32]
        out = []
        for i, e in self._entries(raw):
            attr = e[11]
            if attr & A_VOLID or e[0:1] == b".":
                continue
            rawname = bytes(e[:11])
            if rawname[0] == 0x05:
                rawname = b"\xe5" + rawname[1:]
            tm, date, cl, size = struct.unpack_from("<HHHI", e, 22)
            if attr & A_DIREC:
                nd = Node(rawname, attr, date, tm, children=self.tree(self.read_chain(cl)))
            else:
                nd = Node(rawname, attr, date, tm, data=self.read_chain(cl, size))
            nd.where = (i, cl)
            out.append(nd)
        return out
