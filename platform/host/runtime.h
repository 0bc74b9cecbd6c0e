// Seams inside the platform: the running machine, the screen model and the
// front end that shows it and delivers keys.  Not for the programs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/host/machine.h"

namespace plat {

// ---- The running machine (drive services) ----
Machine &machine();
// Put disk n (1-based, 0 = take it out) into floppy drive (0 = A).
void insert_disk(int drive, int n);
// Puts the next disk into every floppy drive that has more than one (F12).
void swap_next_disks();
// "A: disk 2 of 3  B: empty"-style status text for a front end.
std::string disk_status();
// Set up drives, current drive and directories from machine().
void drives_start();
// Hold every writable hard drive's host directory for this run; a drive
// that another run holds ends the program with status 125 (drivelock.cpp).
void lock_drives(const Machine &m);
// Lets go of those locks (at the program's normal end).
void unlock_drives();

// ---- The screen model (console) ----
struct Screen {
    uint8_t ch[25][80];
    uint8_t attr[25][80];
    int mode = 3;
    int cur_x = 1, cur_y = 1; // screen coordinates, 1-based
    int win_l = 1, win_t = 1, win_r = 80, win_b = 25;
    int color = 0x07;         // current attribute
    unsigned bells = 0;
    uint64_t changes = 0;     // grows on every change, so a front end can tell
};
// A blank screen: spaces in attribute 07h.
constexpr Screen make_blank_screen() {
    Screen s{};
    for (int r = 0; r < 25; r++)
        for (int c = 0; c < 80; c++) {
            s.ch[r][c] = ' ';
            s.attr[r][c] = 0x07;
        }
    return s;
}
// The screen, blank at first.  Inline, and blank from a constant, so that
// reaching it costs no guard check: the console does for every row it
// writes.
inline Screen &screen() {
    static Screen s = make_blank_screen();
    return s;
}
// Only the program thread writes the screen.  A front end that also reads
// it from a thread of its own calls share_screen() first, on the program
// thread; from then on every change is made after the front end's
// before_change() and holding screen_lock(), which that thread takes too.
// Without it (headless runs) changes cost neither.
void share_screen();
std::mutex &screen_lock();
// The screen dump (51 lines) as text.
std::string screen_dump(const Screen &s);
// Write the dump to $DOS_SCREEN (or $DOS_SCREEN.suffix when suffix is set).
void write_screen_dump(const char *suffix);
// Code page 437 character as UTF-8 (0 as a blank).
const char *cp437_utf8(uint8_t c);
// Writes the dump into a fixed buffer, NUL-terminated; returns its length.
// Does not allocate, so that a signal handler can write it.
constexpr size_t screen_dump_max = 12288;
size_t format_screen_dump(const Screen &s, char *buf, size_t cap);

// ---- The front end ----
// Key codes from a front end: 0..255, or 0x100 | scan for an extended key.
class Frontend {
public:
    virtual ~Frontend() = default;
    // Block until a key; never returns when there is none to come (ends
    // the program, e.g. exit 124 for an exhausted key script).
    virtual int wait_key() = 0;
    // Keyboard test: a key waiting?  Does not consume it.
    virtual bool key_waiting() = 0;
    // Take the waiting key (after key_waiting() said yes).
    virtual int take_key() = 0;
    // Show the screen as it is now (no-op when headless).
    virtual void present(const Screen &) {}
    // The program is about to change the screen (called without the screen
    // lock held); may wait, e.g. while the terminal is too small to show it.
    virtual void before_change() {}
    virtual void bell() {}
    // On the way out: restore the host terminal, print the last screen.
    virtual void shutdown(const Screen &) {}
};
Frontend &frontend();
// Put a front end in place (tests); returns the one it replaces, which the
// caller then owns.  The platform does not delete f.
Frontend *set_frontend(Frontend *f);
// The front end chosen at start from DOS_KEYS or the standard input
// (docs/key-script.md).
void frontend_start();
// Keys as the bytes of standard input, one key a byte (host/stdin_frontend.cpp).
Frontend *make_stdin_frontend();

// ---- Life cycle ----
// The host's options (--help, --version): prints and exits, status 125 for
// one it does not know.  Other arguments are the program's.
void host_options(int argc, char **argv);
// Run before main: machine, drives, screen, front end.  It runs from a
// static initializer, possibly before the platform's own namespace-scope
// objects are constructed: keep platform state in function-local statics
// (or in constant-initialized globals).
void startup();
// Everything that must happen however the program ends: the screen dump,
// the terminal restored.  Safe to call more than once.
void finish();
[[noreturn]] void exit_now(int status);

} // namespace plat
