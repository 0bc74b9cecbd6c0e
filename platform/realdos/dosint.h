// Real-mode services for the DOS backend: software interrupts with their
// registers, and memory outside the program's segment (video memory, the
// environment) through FS.  The program is tiny-model: CS = DS = ES = SS.
#pragma once

#include <stdint.h>

namespace dosrt {

struct Regs {
    uint16_t ax, bx, cx, dx, si, di;
    uint16_t es; // in: ES for the call (0: the program's own); out: ES after it
};

// The program's segment (the PSP's segment: tiny model).
inline uint16_t own_seg() {
    uint16_t s;
    asm volatile("movw %%cs, %0" : "=r"(s));
    return s;
}

// int 21h; returns the carry flag (1: the call failed, error in ax).
int int21(Regs &r);

inline void int10(Regs &r) {
    asm volatile("int $0x10"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si), "+D"(r.di)
                 :
                 : "memory", "cc");
}

inline uint8_t peekb(uint16_t seg, uint16_t off) {
    uint8_t v;
    asm volatile("movw %1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}
inline uint16_t peekw(uint16_t seg, uint16_t off) {
    uint16_t v;
    asm volatile("movw %1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"((uint32_t)off) : "memory");
    return v;
}
inline void pokew(uint16_t seg, uint16_t off, uint16_t v) {
    asm volatile("movw %0, %%fs\n\tmovw %2, %%fs:(%1)" : : "r"(seg), "r"((uint32_t)off), "r"(v) : "memory");
}
inline void pokeb(uint16_t seg, uint16_t off, uint8_t v) {
    asm volatile("movw %0, %%fs\n\tmovb %2, %%fs:(%1)" : : "r"(seg), "r"((uint32_t)off), "q"(v) : "memory");
}

// Brings the platform up before main: console, interrupt 24h, key script.
void platform_start();
// The end of the run however it comes: the screen dump, the interrupt
// vectors put back, function 4Ch.
[[noreturn]] void finish_and_exit(int status);
// The first half of that: it writes the dump (once the program has
// started) and puts the vectors back; a later call does nothing.
void finish();

// ---- Seams between the backend's files ----
// Console: the state the dump shows.
struct ConsoleState {
    int mode, cur_x, cur_y, win_l, win_t, win_r, win_b;
    unsigned long bells;
};
void console_start();
void console_state(ConsoleState *s);
// Reads row r (0-based) of the screen from video memory.
void console_row(int r, unsigned char ch[80], unsigned char at[80]);
// The print-string service moved the BIOS cursor behind the console's
// back: the console follows it.
void console_follow_bios();

// Critical errors: our int 24h thunk in place from start to exit.
void crit_start();
void crit_stop();
// Returns 1 when an Abort answer was met since the last call, and clears
// it: the DOS call that met it failed, and the run is to end with status 2.
int crit_abort_taken();

// Key script, screen dump, error log, disk changes (script.cpp).
void script_start();
int script_active();
int script_wait_key();
int script_key_waiting();
int script_take_key();
// True when DOS_MOUNT is set, so that the disk-change key changes disks.
int mount_active();
// Carries out the disk-change key: it puts the next disk into every drive
// with more than one in DOS_MOUNT (after the last, the first again).
void next_disks();
void write_dump(const char *name); // name NULL: DOS_SCREEN itself
// Writes a message that the host would write to stderr, to handle 2 and to
// DOS_ERRLOG.
void report(const char *line);

// Copies a DOS environment variable into buf (NUL-terminated, cut to
// size); returns 0 when it is unset.
int env_get(const char *name, char *buf, unsigned size);

} // namespace dosrt
