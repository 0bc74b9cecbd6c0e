// The console output rules of platform/conio.h, written once for every
// target: window, cursor bounds, attribute bits, clearing, output with wrap
// at the window's right edge and scroll at its bottom, LF/CR/BS/bell, and
// the rectangle copy.  A backend hands them its state and a few hooks:
//
//   struct Backend {
//       struct Guard;              // held around every call that may change
//                                  //   the screen (a lock, or nothing)
//       static S &state();         // mode, cur_x, cur_y, win_l, win_t,
//                                  //   win_r, win_b (screen coordinates,
//                                  //   1-based), color, bells
//       static unsigned get(int x, int y);            // cell: char | attr << 8
//       static void put(int x, int y, unsigned cell);
//       static void set_mode(int mode);   // switch, set state().mode, blank
//                                         //   the cells
//       static int mode();                // the mode in force
//       static void bell();               // sound it (the count is kept here)
//       static void changed();            // after each change of the screen
//       static void cursor_moved();       // after a call that may move it
//       enum { printf_buf = N };          // con_cprintf's buffer, on the stack
//       enum { quick_printf = 0 or 1 };   // %s, %d and %c formatted here
//                                         //   rather than by vsnprintf
//       enum { rows = 0 or 1 };           // with 1, a run of text or a fill
//                                         //   goes into a row at once
//                                         //   and counts as one change,
//                                         //   through two hooks more:
//       static void fill_row(int y, int l, int r, unsigned cell);
//       static void put_row(int x, int y, const unsigned char *text, int n,
//                           int attr);    // n cells from (x, y), one row
//   };
//
// Static hooks in a template: on DOS they inline into plain video memory
// access, which the size of the programs needs.  Freestanding: no std::,
// no heap.
#ifndef PLATFORM_PORTABLE_CONSOLE_H
#define PLATFORM_PORTABLE_CONSOLE_H

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

namespace conport {

template <class B> struct Console {
    enum { printf_buf = B::printf_buf };

    static unsigned blank() { return (unsigned)(B::state().color & 0xff) << 8 | ' '; }

    static void fill(int l, int t, int r, int b) {
        unsigned v = blank();
        if constexpr (B::rows != 0) {
            if (l > r) return;
            for (int y = t; y <= b; y++)
                B::fill_row(y, l, r, v);
            return;
        }
        for (int y = t; y <= b; y++)
            for (int x = l; x <= r; x++)
                B::put(x, y, v);
    }

    static void scroll_up() {
        auto &s = B::state();
        for (int y = s.win_t; y < s.win_b; y++)
            for (int x = s.win_l; x <= s.win_r; x++)
                B::put(x, y, B::get(x, y + 1));
        fill(s.win_l, s.win_b, s.win_r, s.win_b);
    }

    static void line_down() {
        auto &s = B::state();
        if (s.cur_y < s.win_b)
            s.cur_y++;
        else
            scroll_up();
    }

    // BEL, BS, LF and CR: the codes that do not go into a cell.
    static bool control(int c) { return c < 14 && (0x2580u >> c & 1) != 0; }

    // How many of the first n codes go into cells, before any control
    // code.  Eight at a time while no byte of them is below 14.
    static int cell_run(const unsigned char *p, int n) {
        const unsigned long long ones = 0x0101010101010101ull;
        int k = 0;
        for (; k + 8 <= n; k += 8) {
            unsigned long long w;
            memcpy(&w, p + k, 8);
            if (((w - 14 * ones) & ~w & 0x80 * ones) != 0) break;
        }
        while (k < n && !control(p[k]))
            k++;
        return k;
    }

    // One code at the cursor; the caller holds the guard.
    static void put_one(int c) {
        auto &s = B::state();
        switch (c) {
        case 7:
            s.bells++;
            B::bell();
            break;
        case 8:
            if (s.cur_x > s.win_l) s.cur_x--;
            break;
        case 10:
            line_down();
            break;
        case 13:
            s.cur_x = s.win_l;
            break;
        default:
            B::put(s.cur_x, s.cur_y, (unsigned)(s.color & 0xff) << 8 | (c & 0xff));
            if (s.cur_x < s.win_r) {
                s.cur_x++;
            } else {
                s.cur_x = s.win_l;
                line_down();
            }
            break;
        }
        B::changed();
    }

    // A run of codes; the caller holds the guard.  Where rows go in at
    // once, each run of printable codes that ends short of the right edge
    // goes into its row, and the run counts as one change: the text of
    // every line the installer shows a file goes through here.  The rest
    // take put_one.
    static void put_text(const unsigned char *p, int n) {
        // Where a change costs nothing (real DOS writes video memory), the
        // short loop keeps the program small.
        if constexpr (B::rows == 0) {
            for (int i = 0; i < n; i++)
                put_one(p[i]);
            return;
        } else {
            auto &s = B::state();
            bool put = false;
            const int a = s.color & 0xff;
            for (int i = 0; i < n;) {
                int lim = s.win_r - s.cur_x;
                int k = cell_run(p + i, lim < n - i ? lim : n - i);
                if (k > 0) {
                    B::put_row(s.cur_x, s.cur_y, p + i, k, a);
                    s.cur_x += k;
                    i += k;
                    put = true;
                } else {
                    put_one(p[i++]);
                }
            }
            if (put) B::changed();
        }
    }

    static int getmode() { return B::mode(); }

    static void setmode(int mode) {
        if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 7) return;
        typename B::Guard g;
        B::set_mode(mode);
        auto &s = B::state();
        s.color = 0x07;
        s.win_l = s.win_t = 1;
        s.win_r = 80;
        s.win_b = 25;
        s.cur_x = s.cur_y = 1;
        B::changed();
        B::cursor_moved();
    }

    static void window(int left, int top, int right, int bottom) {
        if (left < 1 || top < 1 || right > 80 || bottom > 25 || left > right || top > bottom) return;
        typename B::Guard g;
        auto &s = B::state();
        s.win_l = left;
        s.win_t = top;
        s.win_r = right;
        s.win_b = bottom;
        s.cur_x = left;
        s.cur_y = top;
        B::changed();
        B::cursor_moved();
    }

    static void gotoxy(int x, int y) {
        typename B::Guard g;
        auto &s = B::state();
        if (x < 1 || y < 1 || x > s.win_r - s.win_l + 1 || y > s.win_b - s.win_t + 1) return;
        s.cur_x = s.win_l + x - 1;
        s.cur_y = s.win_t + y - 1;
        B::changed();
        B::cursor_moved();
    }

    static int wherex() { return B::state().cur_x - B::state().win_l + 1; }
    static int wherey() { return B::state().cur_y - B::state().win_t + 1; }

    // Bit 7 (blink) goes with the foreground, as the PC's text colour does.
    static void textcolor(int color) {
        typename B::Guard g;
        auto &s = B::state();
        s.color = (s.color & 0x70) | (color & 0x8f);
    }
    static void textbackground(int color) {
        typename B::Guard g;
        auto &s = B::state();
        s.color = (s.color & 0x8f) | ((color & 0x07) << 4);
    }
    static void textattr(int attr) {
        typename B::Guard g;
        B::state().color = attr & 0xff;
    }

    static void clrscr() {
        typename B::Guard g;
        auto &s = B::state();
        fill(s.win_l, s.win_t, s.win_r, s.win_b);
        s.cur_x = s.win_l;
        s.cur_y = s.win_t;
        B::changed();
        B::cursor_moved();
    }

    static void clreol() {
        typename B::Guard g;
        auto &s = B::state();
        fill(s.cur_x, s.cur_y, s.win_r, s.cur_y);
        B::changed();
    }

    static void putch(int c) {
        typename B::Guard g;
        put_one(c & 0xff);
        B::cursor_moved();
    }

    static void cputs(const char *text) {
        typename B::Guard g;
        put_text((const unsigned char *)text, (int)strlen(text));
        B::cursor_moved();
    }

    // con_cprintf with the caller's buffer (each target sizes it for its
    // stack); output longer than cap - 1 is cut.
    static int vcprintf(char *buf, int cap, const char *format, va_list ap) {
        int n = -1;
        if constexpr (B::quick_printf != 0) {
            va_list aq;
            va_copy(aq, ap);
            n = quick_format(buf, cap, format, aq);
            va_end(aq);
        }
        if (n == -1) n = vsnprintf(buf, (size_t)cap, format, ap);
        if (n < 0) return n;
        if (n > cap - 1) n = cap - 1;
        // By length, not up to a NUL: "%c" with 0 is a character too.
        typename B::Guard g;
        put_text((const unsigned char *)buf, n);
        B::cursor_moved();
        return n;
    }

    // vsnprintf's output for a format of plain text, %s, %d, %c and %%
    // only (no flags, width or precision): the conversions of the
    // programs' progress lines, where vsnprintf costs more than the rest
    // of the line.  -1 for any other format, found on the way: by then
    // some of ap may have been read, so the caller passes a copy.
    static int quick_format(char *buf, int cap, const char *format, va_list ap) {
        int n = 0;
        // Counts every character, stores those that fit before the NUL.
        auto add = [&](const char *text, int len) {
            int room = cap - 1 - n;
            if (room > 0) memcpy(buf + n, text, (size_t)(len < room ? len : room));
            n += len;
        };
        for (const char *f = format; *f;) {
            if (*f != '%') {
                const char *e = strchr(f, '%');
                int len = e ? (int)(e - f) : (int)strlen(f);
                add(f, len);
                f += len;
                continue;
            }
            switch (f[1]) {
            case 's': {
                const char *t = va_arg(ap, const char *);
                if (!t) t = "(null)";
                add(t, (int)strlen(t));
                break;
            }
            case 'd': {
                int v = va_arg(ap, int);
                unsigned u = v < 0 ? 0u - (unsigned)v : (unsigned)v;
                char digits[12];
                int k = (int)sizeof digits;
                do
                    digits[--k] = (char)('0' + u % 10);
                while ((u /= 10) != 0);
                if (v < 0) digits[--k] = '-';
                add(digits + k, (int)sizeof digits - k);
                break;
            }
            case 'c': {
                char c = (char)va_arg(ap, int);
                add(&c, 1);
                break;
            }
            case '%':
                add(f, 1);
                break;
            default:
                return -1;
            }
            f += 2;
        }
        if (cap > 0) buf[n < cap - 1 ? n : cap - 1] = 0;
        return n;
    }

    static void movetext(int left, int top, int right, int bottom, int dest_left, int dest_top) {
        int w = right - left + 1, h = bottom - top + 1;
        if (left < 1 || top < 1 || right > 80 || bottom > 25 || w < 1 || h < 1) return;
        if (dest_left < 1 || dest_top < 1 || dest_left + w - 1 > 80 || dest_top + h - 1 > 25) return;
        typename B::Guard g;
        // Row order and column order chosen so that no cell is read after
        // it was overwritten.
        bool down = dest_top > top, right_first = dest_left > left;
        for (int i = 0; i < h; i++) {
            int r = down ? h - 1 - i : i;
            for (int j = 0; j < w; j++) {
                int c = right_first ? w - 1 - j : j;
                B::put(dest_left + c, dest_top + r, B::get(left + c, top + r));
            }
        }
        B::changed();
    }

    static void bell() {
        typename B::Guard g;
        put_one(7);
    }
};

} // namespace conport

#endif
