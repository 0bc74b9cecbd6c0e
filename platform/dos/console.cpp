// The PC text console over the BIOS (int 10h: mode, cursor, bell) and the
// video memory itself (cells at B800h, B000h in mode 7): window, cursor and
// attribute kept here, the BIOS cursor moved along after every call.
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "platform/conio.h"
#include "platform/dos/dosint.h"

using dosrt::Regs;

namespace {

// Keeps a text console's window, cursor and colour in one shared state and writes its characters
// straight into video memory. Output runs through put_one, which interprets control codes, wraps
// at the window's right edge and scrolls at its bottom. Cursor and window are held in 1-based
// screen coordinates, while con_gotoxy and con_wherex/y convert to and from window positions.
// console_start takes over the mode and cursor the BIOS already has, and console_follow_bios picks
// up a cursor moved there since.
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
// Two bytes a cell, 80 cells a row: (1, 2) lies at 160 and (80, 25) at 3998.
uint16_t cell_off(int x, int y) {
    return (uint16_t)(((y - 1) * 80 + (x - 1)) * 2);
}

// Int 10h function 02h takes 0-based positions, row in DH and column in DL, so (80, 25) goes out
// as 184Fh.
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
    // The mode is in AL; the mask drops the column count in AH and bit 7, which can echo a request
    // not to clear the screen.
    return r.ax & 0x7f;
}

void fill(int l, int t, int r, int b) {
    // The attribute is the high byte and the character the low one: colour 1Fh gives 1F20h.
    uint16_t v = (uint16_t)(s.color << 8 | ' ');
    for (int y = t; y <= b; y++)
        for (int x = l; x <= r; x++)
            dosrt::pokew(vseg(), cell_off(x, y), v);
}

// Works from the top down, so each row is read before it is overwritten. In a one-row window the
// loop does nothing and the row is just blanked.
void scroll_up() {
    for (int y = s.win_t; y < s.win_b; y++)
        for (int x = s.win_l; x <= s.win_r; x++)
            dosrt::pokew(vseg(), cell_off(x, y), dosrt::peekw(vseg(), cell_off(x, y + 1)));
    fill(s.win_l, s.win_b, s.win_r, s.win_b);
}

void line_down() {
    if (s.cur_y < s.win_b)
        s.cur_y++;
    else
        scroll_up();
}

void ring() {
    s.bells++;
    Regs r = {};
    r.ax = 0x0e07; // teletype bell: sounds, moves nothing
    dosrt::int10(r);
}

void put_one(int c) {
    switch (c) {
    case 7:
        ring();
        break;
    case 8:
        // Stops at the window's left edge and erases nothing.
        if (s.cur_x > s.win_l) s.cur_x--;
        break;
    case 10:
        line_down();
        break;
    case 13:
        s.cur_x = s.win_l;
        break;
    default:
        dosrt::pokew(vseg(), cell_off(s.cur_x, s.cur_y), (uint16_t)((s.color & 0xff) << 8 | (c & 0xff)));
        // The wrap happens at once, not at the next character, so filling the window's last cell
        // already scrolls it.
        if (s.cur_x < s.win_r) {
            s.cur_x++;
        } else {
            s.cur_x = s.win_l;
            line_down();
        }
        break;
    }
}

} // namespace

namespace dosrt {

void console_start() {
    s.mode = bios_mode();
    Regs r = {};
    r.ax = 0x0300;
    int10(r);
    s.cur_x = (r.dx & 0xff) + 1;
    s.cur_y = (r.dx >> 8) + 1;
    // The offsets and the window assume 80 by 25, so a cursor on row 40 of a taller screen is
    // brought to row 25.
    if (s.cur_x > 80) s.cur_x = 80;
    if (s.cur_y > 25) s.cur_y = 25;
}

// Mode and cursor are read back from the BIOS, while the window and bell count come from the kept
// state.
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

// Here row counts from 0, unlike the 1-based rows of cell_off.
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
    // A position off the 80 by 25 screen leaves the kept cursor alone. The window is not
    // consulted.
    if (x >= 1 && x <= 80 && y >= 1 && y <= 25) {
        s.cur_x = x;
        s.cur_y = y;
    }
}

} // namespace dosrt

extern "C" {

int con_getmode(void) {
    return bios_mode();
}

void con_setmode(int mode) {
    if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 7) return;
    Regs r = {};
    r.ax = (uint16_t)(mode & 0xff);
    dosrt::int10(r);
    // Read back rather than assumed, because vseg picks the video segment from the mode really in
    // force.
    s.mode = bios_mode();
    s.color = 0x07;
    s.win_l = s.win_t = 1;
    s.win_r = 80;
    s.win_b = 25;
    s.cur_x = s.cur_y = 1;
    bios_cursor();
}

void con_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || left > right || top > bottom) return;
    s.win_l = left;
    s.win_t = top;
    s.win_r = right;
    s.win_b = bottom;
    s.cur_x = left;
    s.cur_y = top;
    bios_cursor();
}

void con_gotoxy(int x, int y) {
    // The limits are the window's size: in window 2 to 79, x runs from 1 to 78 and x = 1 is screen
    // column 2.
    if (x < 1 || y < 1 || x > s.win_r - s.win_l + 1 || y > s.win_b - s.win_t + 1) return;
    s.cur_x = s.win_l + x - 1;
    s.cur_y = s.win_t + y - 1;
    bios_cursor();
}

int con_wherex(void) {
    return s.cur_x - s.win_l + 1;
}
int con_wherey(void) {
    return s.cur_y - s.win_t + 1;
}

void con_textcolor(int color) {
    // Keeps the background bits and replaces the foreground and the blink bit (80h): 17h with
    // colour 15 becomes 1Fh.
    s.color = (s.color & 0x70) | (color & 0x8f);
}
void con_textbackground(int color) {
    s.color = (s.color & 0x8f) | ((color & 0x07) << 4);
}
void con_textattr(int attr) {
    s.color = attr & 0xff;
}

void con_clrscr(void) {
    fill(s.win_l, s.win_t, s.win_r, s.win_b);
    s.cur_x = s.win_l;
    s.cur_y = s.win_t;
    bios_cursor();
}

void con_clreol(void) {
    fill(s.cur_x, s.cur_y, s.win_r, s.cur_y);
}

void con_putch(int c) {
    put_one(c & 0xff);
    bios_cursor();
}

void con_cputs(const char *text) {
    while (*text)
        put_one((unsigned char)*text++);
    bios_cursor();
}

int con_cprintf(const char *format, ...) {
    char buf[256];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    // vsnprintf returns the length the full text would have had, so n is cut to the 255 characters
    // that buf holds; that count is also the result.
    if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
    for (int i = 0; i < n; i++)
        put_one((unsigned char)buf[i]);
    bios_cursor();
    return n;
}

void con_movetext(int left, int top, int right, int bottom, int dest_left, int dest_top) {
    int w = right - left + 1, h = bottom - top + 1;
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || w < 1 || h < 1) return;
    if (dest_left < 1 || dest_top < 1 || dest_left + w - 1 > 80 || dest_top + h - 1 > 25) return;
    // Row order and column order chosen so that no cell is read after it
    // was overwritten.
    bool down = dest_top > top, right_first = dest_left > left;
    for (int i = 0; i < h; i++) {
        int r = down ? h - 1 - i : i;
        for (int j = 0; j < w; j++) {
            // Moving columns 77 to 79 to 78 reads 79 first, then 78, then 77; left to right,
            // column 77 would be copied into all three.
            int c = right_first ? w - 1 - j : j;
            uint16_t v = dosrt::peekw(vseg(), cell_off(left + c, top + r));
            dosrt::pokew(vseg(), cell_off(dest_left + c, dest_top + r), v);
        }
    }
}

void con_bell(void) {
    ring();
}

} // extern "C"
