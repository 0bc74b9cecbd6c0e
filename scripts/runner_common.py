"""What every DOS runner needs besides its emulator (docs/dos-machine.md).

A runner (scripts/dosbox_run.py, scripts/qemu-run.sh) is written as

    import runner_common as rc

    def body(run):                          # run: rc.Run
        m = run.read_machine(keys_copy=...) # the machine as install reads it
        if m["memory"] is not None:
            raise run.refused("memory")     # "unsupported under DOSBox: memory", 125
        dumps = run.dump_files(m)
        p = run.spawn(["dosbox", ...], stdout=..., stderr=...)
        run.wait(p, "DOSBox")               # within the run's time limit
        rc.carry_dumps(folder, dumps)       # SCREEN.TXT, HHHHHHHH.SNP -> $DOS_SCREEN[.name]
        return rc.program_end(errlog, status)

    rc.main("dosbox-run", "DOSBox", "DOSBOX_RUN_TIMEOUT", "fdb", body)

main() reads the time limit, removes the folders of runs that died, makes
this run's folder (run.tmp) and calls body.  Whatever ends the run (the
body's return, a Fault, the time limit, SIGINT, SIGTERM or SIGHUP), every
process started through run.spawn is killed with its whole process group
and run.tmp is removed.  Should the runner itself be killed outright
(SIGKILL), its children get SIGKILL from the kernel (PR_SET_PDEATHSIG) and
the next run of any runner that uses the same prefix removes the folder.
One run per process.
"""

import ctypes
import json
import math
import os
import re
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

PR_SET_PDEATHSIG = 1
_libc = ctypes.CDLL(None, use_errno=True)
_STOP_SIGNALS = (signal.SIGINT, signal.SIGTERM, signal.SIGHUP)


class Fault(Exception):
    """Ends the run: line (str or bytes, without its line end) on stderr,
    then the status."""

    def __init__(self, line, status):
        super().__init__(line)
        self.line, self.status = line, status


class Interrupted(Exception):
    """SIGINT, SIGTERM or SIGHUP reached the runner: status 128 + signal."""


def _on_signal(sig, frame):
    raise Interrupted(sig)


def one_line(text):
    """Return text with its control characters as '?', for a message of one line."""
    return "".join("?" if ord(c) < 0x20 or ord(c) == 0x7F else c for c in text)


def parse_timeout(me, var, value, default):
    """Return the seconds of the setting var, or the default when value is
    None (not set).  Anything but a plain decimal number above 0 is a Fault
    with status 125."""
    if value is None:
        return float(default)
    secs = None
    if re.fullmatch(r"[0-9]+(\.[0-9]+)?", value):
        secs = float(value)
    if secs is None or not math.isfinite(secs) or secs <= 0:
        raise Fault("%s: bad %s '%s' (seconds, a number above 0)" % (me, var, one_line(value)), 125)
    return secs


def host_bin():
    """Return the host build's bin directory: FL_HOST_BIN, else build/bin of
    this tree."""
    return os.environ.get("FL_HOST_BIN") or os.path.join(os.path.dirname(HERE), "build", "bin")


def host_bytes(s):
    """Return a string of dos-machine's JSON as the bytes it stands for."""
    return s.encode("latin-1")


def host_path(s):
    """Return a host path of dos-machine's JSON as a path for os calls."""
    return os.fsdecode(host_bytes(s))


def _start_time(pid):
    """Return the kernel's start time of a process, None when there is none."""
    try:
        with open("/proc/%d/stat" % pid, "rb") as f:
            text = f.read()
        return int(text[text.rindex(b")") + 2:].split()[19])
    except (OSError, ValueError, IndexError):
        return None


def sweep(root, prefix):
    """Remove the folders of dead runs: PREFIX<pid>-<start time>-... whose
    process is gone (or is another process of the same number)."""
    pattern = re.compile(re.escape(prefix) + r"(\d+)-(\d+)-")
    if _start_time(os.getpid()) is None:
        return  # without /proc no run can be told dead
    try:
        names = os.listdir(root)
    except OSError:
        return
    for name in names:
        m = pattern.match(name)
        if not m:
            continue
        path = os.path.join(root, name)
        try:
            st = os.lstat(path)
        except OSError:
            continue
        if not stat.S_ISDIR(st.st_mode) or st.st_uid != os.getuid():
            continue
        if _start_time(int(m.group(1))) == int(m.group(2)):
            continue  # that run is still going
        shutil.rmtree(path, ignore_errors=True)


class Run:
    """One run of a runner: its folder, its time limit, its processes."""

    def __init__(self, me, emulator, timeout, tmp):
        self.me, self.emulator = me, emulator
        self.timeout = timeout
        self.deadline = time.monotonic() + timeout
        self.tmp = tmp
        self._children = []
        self._dir_fd = None

    def socket_path(self, name):
        """Return a path to name in the run folder that fits a unix socket's
        address (108 bytes) wherever the folder is: through the folder held
        open, /proc/self/fd/N/name.  The emulator, started with the folder
        as its cwd, is given the bare name."""
        if self._dir_fd is None:
            self._dir_fd = os.open(self.tmp, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        return "/proc/self/fd/%d/%s" % (self._dir_fd, name)

    def close(self):
        """Let go of the run folder (before it is removed)."""
        if self._dir_fd is not None:
            os.close(self._dir_fd)
            self._dir_fd = None

    def refused(self, key):
        """Return the Fault for a setting the emulator cannot give."""
        return Fault("unsupported under %s: %s" % (self.emulator, key), 125)

    def program(self, argv, script):
        """Return (PROGRAM, ARGS) from the runner's arguments, or None after
        the usage line of script when there is no program.  A program that
        is no file is a Fault."""
        if not argv:
            sys.stderr.write("usage: %s PROGRAM [ARGS...]\n" % script)
            return None
        if not os.path.isfile(argv[0]):
            raise Fault("%s: %s: no such program" % (self.me, argv[0]), 1)
        return argv[0], argv[1:]

    def timed_out(self, what):
        return Fault("%s: %s did not finish within %g s" % (self.me, what, self.timeout), 1)

    def remaining(self):
        return self.deadline - time.monotonic()

    def spawn(self, argv, session=True, **popen):
        """Start subprocess.Popen(argv, **popen) in a process group of its own
        (a session of its own unless session is False) that dies with the
        runner.  With session False the process stays in the runner's
        session; to read a terminal it must be made its foreground group
        (os.tcsetpgrp)."""
        parent = os.getpid()
        mask = signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_SIGNALS)

        def child():
            # The runner may have died between the fork and here.
            _libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)
            if os.getppid() != parent:
                os._exit(1)
            if not session:
                os.setpgid(0, 0)
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)

        # Stop signals wait until the child is known, so that none is left
        # running unseen.
        try:
            p = subprocess.Popen(argv, preexec_fn=child, start_new_session=session, **popen)
            self._children.append(p)
        finally:
            signal.pthread_sigmask(signal.SIG_SETMASK, mask)
        return p

    def wait(self, p, what):
        """Wait for p and return its status; at the time limit, p's group is
        killed and the run ends with status 1 and '<me>: <what> did not
        finish within N s'."""
        return self._within_limit(p, what, lambda left: p.wait(timeout=left))

    def communicate(self, p, what, data=None):
        """Return (stdout, stderr) of p started with pipes, under the time limit."""
        unsent = [data]

        def step(left):
            # Input goes in the first call only; a call after a timeout
            # carries on with what was sent.
            send, unsent[0] = unsent[0], None
            return p.communicate(send, timeout=left)
        return self._within_limit(p, what, step)

    def _within_limit(self, p, what, step):
        """Call step(seconds) until it returns without timing out; at the
        time limit p's group is killed and the run ends as wait() says."""
        while True:
            left = self.remaining()
            if left <= 0:
                self.kill(p)
                raise self.timed_out(what)
            try:
                return step(min(left, 3600))
            except subprocess.TimeoutExpired:
                pass

    def run(self, argv, what, **popen):
        """Run a helper program to its end under the time limit and return
        (status, stdout bytes, stderr bytes)."""
        p = self.spawn(argv, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                       **popen)
        out, err = self.communicate(p, what)
        return p.returncode, out, err

    def kill(self, p):
        """Kill p and its process group."""
        try:
            os.killpg(p.pid, signal.SIGKILL)
        except OSError:
            pass
        p.wait()

    def kill_all(self):
        for p in self._children:
            if p.returncode is None:
                self.kill(p)

    def dump_files(self, m):
        """Return {DOS file: dump name} for the key script's SNAP and PEEK names
        (the DOS build writes HHHHHHHH.SNP beside DOS_SCREEN); two names of
        one file cannot both be carried back and are refused."""
        files = {}
        for dump in m["keys"]["dumps"] if m["keys"] else []:
            other = files.setdefault(dump["dos_file"], dump["name"])
            if other != dump["name"]:
                raise self.refused("dump names %s and %s (both %s)" % (other, dump["name"], dump["dos_file"]))
        return files

    def read_machine(self, keys_copy=None):
        """Return the machine as install finds and reads it, from the host build's
        dos-machine (docs/dos-machine.md), as a dict.  keys_copy: where the
        key script's bytes go (with DOS_KEYS set).  A bad machine file or
        key script is a Fault with the host build's line and status."""
        tool = os.path.join(host_bin(), "dos-machine")
        argv = [tool] + (["--keys-copy", keys_copy] if keys_copy else [])
        try:
            status, out, err = self.run(argv, "reading the machine file and key script")
        except OSError as e:
            raise Fault("%s: cannot run %s: %s (build the host build, or set FL_HOST_BIN)" %
                        (self.me, tool, e.strerror), 1)
        if status != 0:
            # The host build's own line, byte for byte.
            raise Fault(err.rstrip(b"\n") or ("%s: %s failed" % (self.me, tool)), status if status > 0 else 1)
        return json.loads(out.decode("latin-1"))


def carry_dumps(folder, files, screen="SCREEN.TXT"):
    """Copy the dumps the DOS build wrote into folder to where the host
    build writes them: folder/screen to $DOS_SCREEN, each DOS file of files
    (from Run.dump_files) to $DOS_SCREEN.name."""
    base = os.environ.get("DOS_SCREEN", "")
    if not base:
        return
    for src, dst in [(screen, base)] + [(f, base + "." + n) for f, n in files.items()]:
        src = os.path.join(folder, src)
        if os.path.isfile(src):
            try:
                shutil.copyfile(src, dst)
            except OSError:
                _write_line("cannot write the screen dump %s" % dst)


def program_end(errlog, status):
    """End a program of the DOS build: write the lines it wrote to its
    DOS_ERRLOG file (CR LF each) on stderr, with the host build's 'key
    script exhausted' for 124, and return the status."""
    err = b""
    if os.path.isfile(errlog):
        with open(errlog, "rb") as f:
            err = f.read().replace(b"\r\n", b"\n")
    if status == 124 and b"key script exhausted\n" not in err:
        err += b"key script exhausted\n"
    sys.stderr.buffer.write(err)
    sys.stderr.flush()
    return status


def _write_line(line):
    if isinstance(line, str):
        line = line.encode("utf-8", "surrogateescape")
    sys.stderr.buffer.write(line + b"\n")
    sys.stderr.flush()


def main(me, emulator, timeout_var, prefix, body, default_timeout=120):
    """Run body(run) as a runner named me and exit with its status."""
    for sig in _STOP_SIGNALS:
        signal.signal(sig, _on_signal)
    run = None
    try:
        try:
            timeout = parse_timeout(me, timeout_var, os.environ.get(timeout_var), default_timeout)
            root = tempfile.gettempdir()
            sweep(root, prefix)
            pid = os.getpid()
            tmp = tempfile.mkdtemp(prefix="%s%d-%d-" % (prefix, pid, _start_time(pid) or 0), dir=root)
            try:
                run = Run(me, emulator, timeout, tmp)
                status = body(run)
            finally:
                # No stop signal cuts the cleaning up short.
                signal.pthread_sigmask(signal.SIG_BLOCK, _STOP_SIGNALS)
                if run:
                    run.kill_all()
                    run.close()
                shutil.rmtree(tmp, ignore_errors=True)
        except Fault as f:
            _write_line(f.line)
            status = f.status
    except Interrupted as e:
        status = 128 + e.args[0]
    sys.stderr.flush()
    sys.exit(status)
