// The PC text console over the BIOS (int 10h: mode, cursor, bell) and the
// video memory itself (cells at B800h, B000h in mode 7): window, cursor and
// attribute kept here, the BIOS cursor moved along after every call that
// may move it.  The console rules are platform/portable/console.h.
#include <stdarg.h>

#include "platform/conio.h"
#include "platform/realdos/dosint.h"
#include "platform/portable/console.h"

using dosrt::Regs;

namespace {

struct State {
    int mode = 3;
    int cur_x = 1, cur_y = 1; // screen coordinates, 1-based
    int win_l = 1, win_t = 1, win_r = 80, win_b = 25;
    int color = 0x07;
    unsigned long bells = 0;
} s;

uint16_t vseg() {
    return s.mode == 7 ? 0xb000 : 0xb800;
}
uint16_t cell_off(int x, int y) {
    return (uint16_t)(((y - 1) * 80 + (x - 1)) * 2);
}

void bios_cursor() {
    Regs r = {};
    r.ax = 0x0200;
    r.bx = 0;
    r.dx = (uint16_t)((s.cur_y - 1) << 8 | (s.cur_x - 1));
    dosrt::int10(r);
}

int bios_mode() {
    Regs r = {};
    r.ax = 0x0f00;
    dosrt::int10(r);
    return r.ax & 0x7f;
}

// Video memory and the BIOS under the shared console rules.
struct DosConsole {
    struct Guard {
        Guard() {} // nothing to lock
    };
    enum { printf_buf = 256 }; // the stack is 8 KB
    enum { quick_printf = 0 }; // vsnprintf is there anyway: the program stays small
    enum { rows = 0 };         // a cell at a time is as quick in video memory
    static State &state() { return s; }
    static unsigned get(int x, int y) { return dosrt::peekw(vseg(), cell_off(x, y)); }
    static void put(int x, int y, unsigned cell) { dosrt::pokew(vseg(), cell_off(x, y), (uint16_t)cell); }
    // The BIOS blanks the screen itself.
    static void set_mode(int mode) {
        Regs r = {};
        r.ax = (uint16_t)(mode & 0xff);
        dosrt::int10(r);
        s.mode = bios_mode();
    }
    static int mode() { return bios_mode(); }
    static void bell() {
        Regs r = {};
        r.ax = 0x0e07; // teletype bell: sounds, moves nothing
        dosrt::int10(r);
    }
    static void changed() {}
    static void cursor_moved() { bios_cursor(); }
};

using Con = conport::Console<DosConsole>;

} // namespace

namespace dosrt {

void console_start() {
    s.mode = bios_mode();
    Regs r = {};
    r.ax = 0x0300;
    int10(r);
    s.cur_x = (r.dx & 0xff) + 1;
    s.cur_y = (r.dx >> 8) + 1;
    if (s.cur_x > 80) s.cur_x = 80;
    if (s.cur_y > 25) s.cur_y = 25;
}

void console_state(ConsoleState *c) {
    Regs r = {};
    r.ax = 0x0300;
    int10(r);
    c->mode = bios_mode();
    c->cur_x = (r.dx & 0xff) + 1;
    c->cur_y = (r.dx >> 8) + 1;
    c->win_l = s.win_l;
    c->win_t = s.win_t;
    c->win_r = s.win_r;
    c->win_b = s.win_b;
    c->bells = s.bells;
}

void console_row(int row, unsigned char ch[80], unsigned char at[80]) {
    for (int x = 0; x < 80; x++) {
        uint16_t v = peekw(vseg(), (uint16_t)((row * 80 + x) * 2));
        ch[x] = (unsigned char)(v & 0xff);
        at[x] = (unsigned char)(v >> 8);
    }
}

void console_follow_bios() {
    Regs r = {};
    r.ax = 0x0300;
    int10(r);
    int x = (r.dx & 0xff) + 1, y = (r.dx >> 8) + 1;
    if (x >= 1 && x <= 80 && y >= 1 && y <= 25) {
        s.cur_x = x;
        s.cur_y = y;
    }
}

} // namespace dosrt

#include "platform/portable/console_entry.h"
