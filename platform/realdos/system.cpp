// DOS system services: int 21h itself, the environment, version, verify
// switch, the search path, print-string, and the one way out of the run.
#include <stdio.h>
#include <string.h>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/realdos/dosint.h"

namespace dosrt {

namespace {
int finishing = 0;
int started = 0; // a fault before main writes no dump, as on the host
} // namespace

int int21(Regs &r) {
    uint16_t es = r.es ? r.es : own_seg();
    uint8_t cf;
    asm volatile("movw %[es], %%es\n\t"
                 "int $0x21\n\t"
                 "setc %[cf]\n\t"
                 "movw %%es, %[es]\n\t"
                 "pushw %%ds\n\t"
                 "popw %%es"
                 : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                   "+D"(r.di), [cf] "=m"(cf), [es] "+m"(es)
                 :
                 : "memory", "cc");
    r.es = es;
    if (crit_abort_taken() && !finishing) finish_and_exit(2);
    return cf;
}

int env_get(const char *name, char *buf, unsigned size) {
    uint16_t env = peekw(own_seg(), 0x2c); // the PSP's environment segment
    if (!env || size == 0) return 0;
    unsigned nl = strlen(name);
    uint16_t off = 0;
    while (off < 32768 && peekb(env, off)) {
        unsigned i = 0;
        while (i < nl && peekb(env, off + i) == (uint8_t)name[i])
            i++;
        if (i == nl && peekb(env, off + i) == '=') {
            off += nl + 1;
            unsigned n = 0;
            while (n + 1 < size && peekb(env, off + n)) {
                buf[n] = (char)peekb(env, off + n);
                n++;
            }
            buf[n] = 0;
            return 1;
        }
        while (peekb(env, off))
            off++;
        off++;
    }
    return 0;
}

void platform_start() {
    console_start();
    crit_start();
    script_start();
    started = 1;
}

void finish() {
    if (finishing) return;
    finishing = 1;
    if (started) write_dump(nullptr);
    crit_stop();
}

void finish_and_exit(int status) {
    finish();
    Regs r = {};
    r.ax = (uint16_t)(0x4c00 | (status & 0xff));
    int21(r);
    for (;;) {
    }
}

} // namespace dosrt

using dosrt::Regs;

extern "C" {

void dos_setverify(int on) {
    Regs r = {};
    r.ax = (uint16_t)(0x2e00 | (on ? 1 : 0));
    dosrt::int21(r);
}

int dos_getverify(void) {
    Regs r = {};
    r.ax = 0x5400;
    dosrt::int21(r);
    return r.ax & 0xff;
}

void dos_version(int *major, int *minor) {
    Regs r = {};
    r.ax = 0x3000;
    dosrt::int21(r);
    *major = r.ax & 0xff;
    *minor = r.ax >> 8;
}

const char *dos_getenv(const char *name) {
    // Only PATH is asked for; its text is kept for the whole run.
    static char path[256];
    static int read = 0, set = 0;
    if (strcmp(name, "PATH") != 0) return nullptr;
    if (!read) {
        set = dosrt::env_get("PATH", path, sizeof path);
        read = 1;
    }
    return set ? path : nullptr;
}

void dos_exit(int status) {
    dosrt::finish_and_exit(status & 0xff);
}

// Function 09h writes at the BIOS cursor; the console follows it after.
void dos_print_string(const char *text) {
    char buf[128];
    unsigned n = 0;
    while (text[n] && text[n] != '$' && n + 2 < sizeof buf) {
        buf[n] = text[n];
        n++;
    }
    buf[n] = '$';
    Regs r = {};
    r.ax = 0x0900;
    r.dx = (uint16_t)(uintptr_t)buf;
    dosrt::int21(r);
    dosrt::console_follow_bios();
}

} // extern "C"
