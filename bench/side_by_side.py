#!/usr/bin/env python3
"""The programs beside their peers and floors, in one run.

Each benchmark builds its tree once, warms the page cache, then runs the
program and its peer (or floor) in pairs, alternating which goes first;
it prints both medians, the median of the pairwise ratios and, where it
matters, the peak memory (maximum resident set) of the program.

  side_by_side.py BUILD BENCH [N...]
    install-set        install of the bench set (2,009 files, 43 MB) / cp -r,
                       and / the floor of the installer's DOS calls (a loop
                       doing only the host calls they need)
    install-small N..  install of N files of 1-8 KB / the same two, and / the
                       floor with the host layer's inotify watches
    watches N..        what the watches cost on the small set: the floor with
                       them (doscopy-watched), with the watches never read
                       (-watches), with the reads and no watch (-reads) and
                       the watched floor without the look for an existing
                       target that its listing answers (-listed), each /
                       the plain floor, and the listed / the watched floor;
                       install / the plain, the watched and the listed
                       floor; under each ratio the extra time, user and
                       system time a file, each the median of the pairs'
                       differences
    install-big        install of one 1 GB file / cp, and / read-write loops
                       of 65,534- and 65,536-byte blocks
    bkprep N..         BKPREP B over N files (attributes already set) / the
                       readdir + getxattr (+ setxattr) floor loop, and / the
                       same loop with the fstatat a DOS search needs
    scan N..           the installer's scan of C: for the backup program,
                       C: holding N files / find -iname backup.com, and / a
                       readdir + fstatat + getxattr walk; also the peak
                       memory of a whole installation onto that C:
    start              BKPREP B on an empty directory / /bin/true
    install-vs OTHER N..  install of N files of 1-8 KB by BUILD's installer /
                       by OTHER's (another build tree, say of the commit
                       before a change), the two turn about: on a machine
                       whose figures move, the ratio of two builds run side
                       by side shows a change that two ratios to the floor,
                       taken minutes apart, cannot
Each ratio is printed with the middle half of the pairwise ratios [q1-q3].
Environment: BENCH_DIR (where the trees go, default $TMPDIR or /tmp),
BENCH_REPS (pairs per figure), BENCH_TOOLS (build tree of floor and
scan_bench, default BUILD).
"""
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else ""
TOOLS = os.path.abspath(os.environ.get("BENCH_TOOLS", BUILD))
REPS = int(os.environ.get("BENCH_REPS", "0"))
DEVNULL = subprocess.DEVNULL


def run(argv, cwd=None, env=None, ok=(0,), peak=False):
    """Run argv; returns (seconds, peak RSS in KB or 0).  The peak is
    measured under the small floor program (a child forked from Python
    would count Python's own pages), so that run's time is not used."""
    out = None
    if peak:
        fd, out = tempfile.mkstemp(prefix="fl-peak-")
        os.close(fd)
        argv = [os.path.join(TOOLS, "bin", "floor"), "peak", out] + list(argv)
    global last_cpu
    r0 = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    p = subprocess.run(argv, cwd=cwd, env=env, stdin=DEVNULL, stdout=DEVNULL, stderr=subprocess.PIPE)
    t = time.perf_counter() - t0
    r1 = resource.getrusage(resource.RUSAGE_CHILDREN)
    last_cpu = (r1.ru_utime - r0.ru_utime, r1.ru_stime - r0.ru_stime)
    if p.returncode not in ok:
        sys.exit("bench: %s ended with %d: %s" % (" ".join(argv), p.returncode, p.stderr.decode(errors="replace")))
    kb = 0
    if out:
        with open(out) as f:
            kb = int(f.read().strip() or 0)
        os.remove(out)
    return t, kb


def pairs(a, b, reps, before_a=None, before_b=None):
    """Run a and b interleaved (callables returning (s, kb)).
    Returns medians of a, b, of a/b, and the largest peak RSS of a."""
    ta, tb, ratio, dt, duser, dsys = [], [], [], [], [], []
    for f, prep in ((a, before_a), (b, before_b)):  # page cache and directory caches warm
        if prep:
            prep()
        f()
    if before_a:
        before_a()
    peak = a(peak=True)[1]
    for r in range(reps):
        order = [(a, before_a), (b, before_b)] if r % 2 == 0 else [(b, before_b), (a, before_a)]
        got, cpu = {}, {}
        for f, prep in order:
            if prep:
                prep()
            got[f] = f()
            cpu[f] = last_cpu
        ta.append(got[a][0])
        tb.append(got[b][0])
        ratio.append(got[a][0] / got[b][0])
        dt.append(got[a][0] - got[b][0])
        duser.append(cpu[a][0] - cpu[b][0])
        dsys.append(cpu[a][1] - cpu[b][1])
    global last_spread, last_diffs
    last_spread = statistics.quantiles(ratio, n=4)[0::2] if len(ratio) > 1 else None
    last_diffs = [(statistics.median(x), *statistics.quantiles(x, n=4)[0::2]) if len(x) > 1 else None
                  for x in (dt, duser, dsys)]
    return statistics.median(ta), statistics.median(tb), statistics.median(ratio), peak


# The middle half of the last pairs' ratios, for line(); the medians and
# middle halves of their differences in time, user and system time, for
# diff_line(); the user and system time of the last run().
last_spread = None
last_diffs = [None, None, None]
last_cpu = (0.0, 0.0)


def line(what, n, a, b, ratio, peak, label_b):
    per = "  %7.2f / %7.2f us/file" % (a / n * 1e6, b / n * 1e6) if n else ""
    mem = "  peak %5.1f MB" % (peak / 1024.0) if peak else ""
    spread = " [%.2f-%.2f]" % tuple(last_spread) if last_spread else ""
    print("%-28s %9.1f ms  %-10s %9.1f ms  ratio %5.2f%s%s%s" % (what, a * 1e3, label_b, b * 1e3, ratio, spread, per,
                                                                  mem))
    sys.stdout.flush()


def diff_line(n):
    """The last pairs' differences a - b a file: time, user and system time."""
    out = []
    for what, d in zip(("time", "user", "sys"), last_diffs):
        if d:
            out.append("%s %+6.2f us/file [%+.2f..%+.2f]" % ((what,) + tuple(x / n * 1e6 for x in d)))
    print("%-28s %s" % ("", "  ".join(out)))
    sys.stdout.flush()


def workdir():
    base = os.environ.get("BENCH_DIR") or os.environ.get("TMPDIR") or "/tmp"
    return tempfile.mkdtemp(prefix="fl-bench-", dir=base)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def disk_one(d, disks):
    """Write disk 1's installer files: the disk list for `disks`
    [(label, count)]."""
    for s in "ABCDEFGH":
        write(os.path.join(d, "SCREEN%s.CFG" % s), b"scheme %s\r\n" % s.encode())
    write(os.path.join(d, "INSTALL.EXE"), b"installer\r\n")
    text = b""
    for i, (label, count) in enumerate(disks):
        text += b"%s\r\n%s\r\n%d\r\n" % (b"SYSTEM DISK 1" if i == 0 else b"DISK %d" % (i + 1), label.encode(), count)
    write(os.path.join(d, "DISKS.DAT"), text)


def stamp(*dirs):
    subprocess.run(["find", *dirs, "-exec", "touch", "-d", "1994-03-15 10:00:00", "{}", "+"], check=True)


def count_files(d):
    return sum(len(f) for _, _, f in os.walk(d))


class Install:
    """An installation from the disk directories onto C: beside cp -r."""

    def __init__(self, work, disks, c_root=None, keys=None):
        self.work, self.disks = work, disks
        self.c = c_root or os.path.join(work, "c")
        os.makedirs(self.c, exist_ok=True)
        ini = "[dos]\nstart = C:\\\n[drive A]\ntype = floppy\n"
        for i, d in enumerate(disks):
            ini += "disk = %s label=FLDISK%d\n" % (d, i + 1)
        ini += "inserted = 1\n[drive C]\ntype = hard\nroot = %s\nfree = 60000,8,512\n" % self.c
        write(os.path.join(work, "machine.ini"), ini.encode())
        if keys is None:
            # The keys pass the title, floppy A, target C, FL_EST (created
            # after Y), the scheme, disk 1 and the later disks, then press
            # ESC at the CONFIG.SYS question.
            keys = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>"
            for i in range(1, len(disks)):
                keys += "<DISK A %d><ENTER>" % (i + 1)
            keys += "<ESC>"
        write(os.path.join(work, "keys.txt"), keys.encode())
        self.env = dict(os.environ, DOS_MACHINE=os.path.join(work, "machine.ini"),
                        DOS_KEYS=os.path.join(work, "keys.txt"), DOS_SCREEN=os.path.join(work, "screen.txt"))
        self.cp_to = os.path.join(work, "cp")

    def clean(self):
        shutil.rmtree(os.path.join(self.c, "FL_EST"), ignore_errors=True)
        for f in ("FL.BAT", "FLTUTOR.BAT"):
            if os.path.exists(os.path.join(self.c, f)):
                os.remove(os.path.join(self.c, f))
        shutil.rmtree(self.cp_to, ignore_errors=True)
        os.makedirs(self.cp_to)
        subprocess.run(["sync"])

    def install(self, peak=False, build=None):
        return run([os.path.join(build or BUILD, "bin", "install")], cwd=self.work, env=self.env, peak=peak)

    def cp(self, peak=False):
        return run(["cp", "-r", "--preserve=timestamps", *self.disks, self.cp_to], peak=peak)

    def floor(self, mode, *extra):
        """The floor loop over every disk into the cp target."""
        def go(peak=False):
            global last_cpu
            t, kb, cpu = 0.0, 0, (0.0, 0.0)
            for i, d in enumerate(self.disks):
                dt, k = run([os.path.join(TOOLS, "bin", "floor"), mode, d, os.path.join(self.cp_to, "d%d" % i),
                             *extra], peak=peak)
                t, kb, cpu = t + dt, max(kb, k), (cpu[0] + last_cpu[0], cpu[1] + last_cpu[1])
            last_cpu = cpu
            return t, kb
        return go

    def check(self, expect):
        self.clean()
        self.install()
        got = count_files(os.path.join(self.c, "FL_EST"))
        if got < expect:
            sys.exit("bench: the installation copied %d files, not %d" % (got, expect))


def spread(d, n, size_of, start=0, dirs=("", "ESTIMATE", "FILES")):
    pool = os.urandom(1 << 20)
    for i in range(n):
        k = start + i
        size = size_of(k)
        off = (k * 104729) % (len(pool) - size)
        write(os.path.join(d, dirs[i % len(dirs)], "F%07d.DAT" % k), pool[off:off + size])


def bench_install_set():
    work = workdir()
    try:
        files = 2000
        per = (files - 1) // 3
        disks = [os.path.join(work, "d%d" % i) for i in (1, 2, 3)]
        for i, d in enumerate(disks):
            spread(d, per, lambda k: 100 + (k * 7919) % 24000, start=i * per)
        write(os.path.join(disks[0], "LEDGER.OVL"), os.urandom(20 << 20))
        counts = [count_files(d) for d in disks]
        disk_one(disks[0], [("FLDISK%d" % (i + 1), c) for i, c in enumerate(counts)])
        stamp(*disks)
        total = sum(count_files(d) for d in disks)
        size = sum(os.path.getsize(os.path.join(r, f)) for d in disks for r, _, fs in os.walk(d) for f in fs)
        inst = Install(work, disks)
        inst.check(sum(counts) - 1)
        a, b, ratio, peak = pairs(inst.install, inst.cp, REPS or 11, inst.clean, inst.clean)
        line("install %d files %d MB" % (total, size >> 20), total, a, b, ratio, peak, "cp -r")
        a, b, ratio, _ = pairs(inst.install, inst.floor("doscopy"), REPS or 11, inst.clean, inst.clean)
        line("", total, a, b, ratio, 0, "dos floor")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def small_set(work, n):
    """One disk of n files of 1-8 KB in work, checked to install whole."""
    d = os.path.join(work, "d1")
    spread(d, n, lambda k: 1024 + (k * 7919) % 7169)
    disk_one(d, [("FLDISK1", n)])
    stamp(d)
    inst = Install(work, [d])
    inst.check(n)
    return inst


def bench_install_small(n):
    work = workdir()
    try:
        inst = small_set(work, n)
        a, b, ratio, peak = pairs(inst.install, inst.cp, REPS or 9, inst.clean, inst.clean)
        line("install %d files 1-8 KB" % n, n, a, b, ratio, peak, "cp -r")
        a, b, ratio, _ = pairs(inst.install, inst.floor("doscopy"), REPS or 9, inst.clean, inst.clean)
        line("", n, a, b, ratio, 0, "dos floor")
        a, b, ratio, _ = pairs(inst.install, inst.floor("doscopy-watched"), REPS or 9, inst.clean, inst.clean)
        line("", n, a, b, ratio, 0, "watched")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_watches(n):
    """The floor with the watches, and its parts, beside the plain floor
    and beside install, on the small set."""
    work = workdir()
    try:
        inst = small_set(work, n)
        plain = inst.floor("doscopy")
        for mode, label in (("doscopy-watched", "watched"), ("doscopy-watches", "unread"), ("doscopy-reads", "reads"),
                            ("doscopy-listed", "listed")):
            a, b, ratio, _ = pairs(inst.floor(mode), plain, REPS or 15, inst.clean, inst.clean)
            line("%d files: %s" % (n, label) if mode == "doscopy-watched" else label, n, a, b, ratio, 0, "dos floor")
            diff_line(n)
        # The look the listing answers, on its own.
        a, b, ratio, _ = pairs(inst.floor("doscopy-listed"), inst.floor("doscopy-watched"), REPS or 15, inst.clean,
                               inst.clean)
        line("listed / watched", n, a, b, ratio, 0, "watched")
        diff_line(n)
        for mode, label in (("doscopy", "dos floor"), ("doscopy-watched", "watched"), ("doscopy-listed", "listed")):
            a, b, ratio, _ = pairs(inst.install, inst.floor(mode), REPS or 15, inst.clean, inst.clean)
            line("install / %s" % label, n, a, b, ratio, 0, label)
            diff_line(n)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_install_vs(other, n):
    """BUILD's installer beside OTHER's on the same small-file set."""
    work = workdir()
    try:
        inst = small_set(work, n)
        a, b, ratio, _ = pairs(inst.install, lambda peak=False: inst.install(peak, other), REPS or 15, inst.clean,
                               inst.clean)
        line("install %d files 1-8 KB" % n, n, a, b, ratio, 0, "other")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_install_big():
    work = workdir()
    try:
        d = os.path.join(work, "d1")
        os.makedirs(d)
        with open(os.path.join(d, "LEDGER.OVL"), "wb") as f:
            block = os.urandom(1 << 20)
            for _ in range(1024):
                f.write(block)
        disk_one(d, [("FLDISK1", 1)])
        stamp(d)
        inst = Install(work, [d])
        inst.check(1)
        a, b, ratio, peak = pairs(inst.install, inst.cp, REPS or 5, inst.clean, inst.clean)
        line("install one 1 GB file", 0, a, b, ratio, peak, "cp")
        print("%-28s %9.2f GB/s  cp %.2f GB/s" % ("", 1.0 / a, 1.0 / b))
        for blk in ("65534", "65536"):
            a, b, ratio, _ = pairs(inst.install, inst.floor("copy", blk), REPS or 5, inst.clean, inst.clean)
            line("", 0, a, b, ratio, 0, "loop %s" % blk)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bkprep_tree(root, n):
    dirs = ("", "FILES", "ESTIMATE", "TUTOR", "TUTOR/FILES", "TUTOR/ESTIMATE")
    write(os.path.join(root, "DOS", "BACKUP.COM"), b"")
    for d in dirs:
        os.makedirs(os.path.join(root, "FL_EST", d), exist_ok=True)
    for i in range(n):
        open(os.path.join(root, "FL_EST", dirs[i % 6], "F%07d.DAT" % i), "wb").close()
    write(os.path.join(root, "FL_EST", "RATE.LIB"), b"")


def bench_bkprep(n):
    work = workdir()
    try:
        root = os.path.join(work, "c")
        bkprep_tree(root, n)
        write(os.path.join(work, "m.ini"),
              ("[dos]\nversion = 3.30\npath = C:\\DOS\n[drive C]\ntype = hard\nroot = %s\n" % root).encode())
        env = dict(os.environ, DOS_MACHINE=os.path.join(work, "m.ini"), DOS_KEYS="/dev/null")
        env.pop("DOS_SCREEN", None)
        fl = os.path.join(root, "FL_EST")

        def bk(peak=False):
            return run([os.path.join(BUILD, "bin", "bkprep"), "B"], cwd=fl, env=env, ok=(1,), peak=peak)

        def floor(peak=False):
            return run([os.path.join(TOOLS, "bin", "floor"), "attr", fl], peak=peak)

        def floor_stat(peak=False):
            return run([os.path.join(TOOLS, "bin", "floor"), "attr+stat", fl], peak=peak)

        bk()  # the first run writes the attributes: time the steady state
        a, b, ratio, peak = pairs(bk, floor, REPS or 9)
        line("bkprep B %d files" % n, n, a, b, ratio, peak, "floor")
        a, b, ratio, peak = pairs(bk, floor_stat, REPS or 9)
        line("", n, a, b, ratio, 0, "floor+stat")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def scan_tree(root, n):
    # The tree has 100 files a directory and 20 directories a level:
    # \APPS\Dxx\Syy\.
    made = 0
    i = 0
    while made < n:
        d = os.path.join(root, "APPS", "D%02d" % (i // 20), "S%02d" % (i % 20))
        os.makedirs(d, exist_ok=True)
        for k in range(min(100, n - made)):
            open(os.path.join(d, "F%05d.DAT" % k), "wb").close()
        made += min(100, n - made)
        i += 1


def bench_scan(n):
    work = workdir()
    try:
        c = os.path.join(work, "c")
        scan_tree(c, n)
        write(os.path.join(work, "m.ini"), ("[drive C]\ntype = hard\nroot = %s\n[dos]\nstart = C:\\\n" % c).encode())

        def scan(peak=False):
            return run([os.path.join(TOOLS, "bin", "scan_bench"), os.path.join(work, "m.ini")], peak=peak)

        def find(peak=False):
            return run(["find", c, "-iname", "backup.com"], peak=peak)

        def floor(peak=False):
            return run([os.path.join(TOOLS, "bin", "floor"), "scan", c], peak=peak)

        a, b, ratio, peak = pairs(scan, find, REPS or 9)
        line("scan of C: %d files" % n, n, a, b, ratio, peak, "find")
        a, b, ratio, peak = pairs(scan, floor, REPS or 9)
        line("", n, a, b, ratio, 0, "floor")
        # Time a whole installation onto that drive: the copy, both startup
        # questions declined, the scan and the launchers.
        d = os.path.join(work, "d1")
        spread(d, 30, lambda k: 100 + k * 50)
        disk_one(d, [("FLDISK1", 30)])
        inst = Install(work, [d], c_root=c, keys="<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>N<ENTER>N<ENTER>")
        peaks = []
        for _ in range(3):
            inst.clean()
            peaks.append(inst.install(peak=True)[1])
        print("%-28s peak memory of a whole installation onto it: %.1f MB" % ("", max(peaks) / 1024.0))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bench_start():
    work = workdir()
    try:
        os.makedirs(os.path.join(work, "empty"))
        write(os.path.join(work, "m.ini"),
              ("[drive C]\ntype = hard\nroot = %s\n[dos]\nstart = C:\\\n" % os.path.join(work, "empty")).encode())
        env = dict(os.environ, DOS_MACHINE=os.path.join(work, "m.ini"), DOS_KEYS="/dev/null")
        env.pop("DOS_SCREEN", None)

        def bk(peak=False):
            return run([os.path.join(BUILD, "bin", "bkprep"), "B"], cwd=os.path.join(work, "empty"), env=env,
                       peak=peak)

        def true(peak=False):
            return run(["/bin/true"], env=env, peak=peak)

        a, b, ratio, peak = pairs(bk, true, REPS or 301)
        line("bkprep B, empty directory", 0, a, b, ratio, peak, "/bin/true")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    what = sys.argv[2]
    if what == "install-vs":
        if len(sys.argv) < 4:
            sys.exit(__doc__)
        for n in [int(x) for x in sys.argv[4:]] or [10000]:
            bench_install_vs(os.path.abspath(sys.argv[3]), n)
        return
    ns = [int(x) for x in sys.argv[3:]]
    if what == "install-set":
        bench_install_set()
    elif what == "install-small":
        for n in ns or [10000]:
            bench_install_small(n)
    elif what == "watches":
        for n in ns or [10000]:
            bench_watches(n)
    elif what == "install-big":
        bench_install_big()
    elif what == "bkprep":
        for n in ns or [10000, 100000]:
            bench_bkprep(n)
    elif what == "scan":
        for n in ns or [100000]:
            bench_scan(n)
    elif what == "start":
        bench_start()
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
