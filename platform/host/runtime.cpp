// The program's life cycle on the host: start-up before main, the front
// end, and the one way out that writes the screen dump however the
// program ends (return from main, dos_exit, exhausted keys, Abort, signal).
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/terminal.h"
#include "platform/host/keyscript.h"
#include "platform/host/runtime.h"
#include "platform/host/watcher.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plat {

namespace {

// Plain pointer: constant-initialized, never destroyed, so that the dump
// and the terminal restore still work while static objects go away.
Frontend *current_frontend = nullptr;

// 0 running, 1 finishing, 2 finished.
volatile sig_atomic_t finish_state = 0;

// On the default PC, the last line says which host directory was C:, since
// the run may have written there.  Made at start, written at the end (from
// a signal handler too).
char default_pc_note[4200];

void put_err(const char *s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(2, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= (size_t)w;
    }
}

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= (size_t)w;
    }
    return true;
}

void on_signal(int sig) {
    if (finish_state == 0) finish();
    _exit(128 + sig);
}

void on_exit_hook() {
    finish();
    unlock_drives();
    // Not from a signal's handler, where a fork could meet a lock held.
    hand_off_watches();
}

} // namespace

Frontend &frontend() {
    if (!current_frontend) current_frontend = make_stdin_frontend();
    return *current_frontend;
}

Frontend *set_frontend(Frontend *f) {
    Frontend *old = current_frontend;
    current_frontend = f;
    return old;
}

void frontend_start() {
    const char *keys = getenv("DOS_KEYS");
    if (keys && *keys) {
        current_frontend = make_script_frontend(keys, machine());
    } else if (isatty(0)) {
        // ---- The live terminal front end is created here. ----
        current_frontend = make_terminal_frontend();
    } else {
        current_frontend = make_stdin_frontend();
    }
}

void write_screen_dump(const char *suffix) {
    const char *base = getenv("DOS_SCREEN");
    if (!base || !*base) return;
    char path[4096];
    size_t bl = strlen(base), sl = suffix ? strlen(suffix) : 0;
    if (bl + sl + 2 > sizeof path) {
        put_err("screen dump: file name too long\n");
        return;
    }
    memcpy(path, base, bl);
    if (suffix) {
        path[bl] = '.';
        memcpy(path + bl + 1, suffix, sl);
        bl += sl + 1;
    }
    path[bl] = 0;
    char buf[screen_dump_max];
    size_t n = format_screen_dump(screen(), buf, sizeof buf);
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    bool ok = fd >= 0 && write_all(fd, buf, n);
    if (fd >= 0 && close(fd) != 0) ok = false;
    if (!ok) {
        put_err("cannot write the screen dump ");
        put_err(path);
        put_err("\n");
    }
}

void keys_exhausted() {
    finish();
    put_err("key script exhausted\n");
    exit(124);
}

void startup() {
    static bool started = false;
    if (started) return;
    started = true;
    machine() = load_machine(); // exits 125 itself on a bad machine file
    lock_drives(machine());     // before the key script: a run that reads keys holds its drives
    if (machine().file.empty())
        snprintf(default_pc_note, sizeof default_pc_note,
                 "%s: no machine file, so drive C: was the host directory %s\n",
                 program_invocation_short_name, machine().drives[2].root.c_str());
    drives_start();
    screen().mode = machine().video;
    frontend_start();
    // Registered after the statics above exist, so it runs before they go.
    atexit(on_exit_hook);
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sigaddset(&sa.sa_mask, SIGINT);
    sigaddset(&sa.sa_mask, SIGTERM);
    sigaddset(&sa.sa_mask, SIGHUP);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    sigaction(SIGHUP, &sa, nullptr);
    // A file past the host's size limit (ulimit -f) fails its write with
    // EFBIG, which the disk reports as full, instead of ending the run.
    signal(SIGXFSZ, SIG_IGN);
}

void finish() {
    if (finish_state != 0) return;
    finish_state = 1;
    handles_ending(); // as DOS when a program ends: its files' buffers go out
    write_screen_dump(nullptr);
    if (current_frontend) current_frontend->shutdown(screen());
    put_err(default_pc_note);
    finish_state = 2;
}

void exit_now(int status) {
    finish();
    exit(status);
}

} // namespace plat

extern "C" {

void dos_exit(int status) {
    plat::exit_now(status & 0xff);
}

// Function 09h: the text ends at '$' (a NUL ends it too, so that a text
// without its '$' cannot run past its end).
void dos_print_string(const char *text) {
    for (const char *p = text; *p && *p != '$'; p++)
        con_putch((unsigned char)*p);
}

} // extern "C"
