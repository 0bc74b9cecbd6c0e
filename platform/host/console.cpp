// The 80x25 text screen: cells, window, cursor, attribute, and the console
// output rules the programs rely on (wrap, scroll, LF, CR, BS, bell).
#include "platform/conio.h"
#include "platform/host/runtime.h"
#include "platform/portable/screendump.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace plat {

namespace {

Screen make_blank_screen() {
    Screen s;
    memset(s.ch, ' ', sizeof s.ch);
    memset(s.attr, 0x07, sizeof s.attr);
    return s;
}

void scroll_up(Screen &s) {
    int w = s.win_r - s.win_l + 1;
    for (int r = s.win_t; r < s.win_b; r++) {
        memcpy(&s.ch[r - 1][s.win_l - 1], &s.ch[r][s.win_l - 1], w);
        memcpy(&s.attr[r - 1][s.win_l - 1], &s.attr[r][s.win_l - 1], w);
    }
    memset(&s.ch[s.win_b - 1][s.win_l - 1], ' ', w);
    memset(&s.attr[s.win_b - 1][s.win_l - 1], s.color, w);
}

void line_down(Screen &s) {
    if (s.cur_y < s.win_b)
        s.cur_y++;
    else
        scroll_up(s);
}

void put_one(Screen &s, int c) {
    switch (c) {
    case 7:
        s.bells++;
        frontend().bell();
        break;
    case 8:
        if (s.cur_x > s.win_l) s.cur_x--;
        break;
    case 10:
        line_down(s);
        break;
    case 13:
        s.cur_x = s.win_l;
        break;
    default:
        s.ch[s.cur_y - 1][s.cur_x - 1] = (uint8_t)c;
        s.attr[s.cur_y - 1][s.cur_x - 1] = (uint8_t)s.color;
        if (s.cur_x < s.win_r) {
            s.cur_x++;
        } else {
            s.cur_x = s.win_l;
            line_down(s);
        }
        break;
    }
    s.changes++;
}

// Set once, on the program thread, before any other thread reads the
// screen; constant-initialized, so it holds before static initializers run.
std::atomic<bool> screen_shared{false};

// Every change of the screen by the program, once a front end shares it:
// the front end may first hold the program (a terminal too small to show
// it), then the screen is locked against the front end's thread.
class Change {
  public:
    Change() : shared_(screen_shared.load(std::memory_order_relaxed)) {
        if (!shared_) return;
        frontend().before_change();
        screen_lock().lock();
    }
    ~Change() {
        if (shared_) screen_lock().unlock();
    }
    Change(const Change &) = delete;
    Change &operator=(const Change &) = delete;

  private:
    bool shared_;
};

} // namespace

void share_screen() {
    screen_lock();
    screen_shared.store(true);
}

std::mutex &screen_lock() {
    // Never destroyed: a front end thread may still take it while the
    // program's static objects go away at exit.
    static std::mutex *m = new std::mutex;
    return *m;
}

Screen &screen() {
    static Screen s = make_blank_screen();
    return s;
}

const char *cp437_utf8(uint8_t c) {
    return screendump::cp437_utf8(c);
}

// The dump into a fixed buffer through the shared formatter: no
// allocation, so that a signal handler can write it.
size_t format_screen_dump(const Screen &s, char *buf, size_t cap) {
    struct Buf {
        char *p;
        size_t cap, len;
    } b{buf, cap, 0};
    auto row = [](void *ctx, int r, unsigned char ch[80], unsigned char at[80]) {
        const Screen *sc = static_cast<const Screen *>(ctx);
        memcpy(ch, sc->ch[r], 80);
        memcpy(at, sc->attr[r], 80);
    };
    auto out = [](void *ctx, const char *text, unsigned n) {
        Buf *o = static_cast<Buf *>(ctx);
        for (unsigned i = 0; i < n && o->len + 1 < o->cap; i++)
            o->p[o->len++] = text[i];
        return true;
    };
    screendump::Head h = {s.mode, s.cur_x, s.cur_y, s.win_l, s.win_t, s.win_r, s.win_b, s.bells};
    screendump::write(h, row, const_cast<Screen *>(&s), out, &b);
    if (cap) buf[b.len] = 0;
    return b.len;
}

std::string screen_dump(const Screen &s) {
    static char buf[screen_dump_max];
    size_t n = format_screen_dump(s, buf, sizeof buf);
    return std::string(buf, n);
}

} // namespace plat

using plat::Change;
using plat::Screen;
using plat::screen;

extern "C" {

int con_getmode(void) {
    return screen().mode;
}

void con_setmode(int mode) {
    if (mode != 0 && mode != 1 && mode != 2 && mode != 3 && mode != 7) return;
    Change change;
    Screen &s = screen();
    s.mode = mode;
    s.color = 0x07;
    memset(s.ch, ' ', sizeof s.ch);
    memset(s.attr, 0x07, sizeof s.attr);
    s.win_l = s.win_t = 1;
    s.win_r = 80;
    s.win_b = 25;
    s.cur_x = s.cur_y = 1;
    s.changes++;
}

void con_window(int left, int top, int right, int bottom) {
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || left > right || top > bottom) return;
    Change change;
    Screen &s = screen();
    s.win_l = left;
    s.win_t = top;
    s.win_r = right;
    s.win_b = bottom;
    s.cur_x = left;
    s.cur_y = top;
    s.changes++;
}

void con_gotoxy(int x, int y) {
    Change change;
    Screen &s = screen();
    if (x < 1 || y < 1 || x > s.win_r - s.win_l + 1 || y > s.win_b - s.win_t + 1) return;
    s.cur_x = s.win_l + x - 1;
    s.cur_y = s.win_t + y - 1;
    s.changes++;
}

int con_wherex(void) {
    return screen().cur_x - screen().win_l + 1;
}
int con_wherey(void) {
    return screen().cur_y - screen().win_t + 1;
}

// Bit 7 (blink) goes with the foreground, as the PC's text colour does.
void con_textcolor(int color) {
    Change change;
    Screen &s = screen();
    s.color = (s.color & 0x70) | (color & 0x8f);
}

void con_textbackground(int color) {
    Change change;
    Screen &s = screen();
    s.color = (s.color & 0x8f) | ((color & 0x07) << 4);
}

void con_textattr(int attr) {
    Change change;
    screen().color = attr & 0xff;
}

void con_clrscr(void) {
    Change change;
    Screen &s = screen();
    int w = s.win_r - s.win_l + 1;
    for (int r = s.win_t; r <= s.win_b; r++) {
        memset(&s.ch[r - 1][s.win_l - 1], ' ', w);
        memset(&s.attr[r - 1][s.win_l - 1], s.color, w);
    }
    s.cur_x = s.win_l;
    s.cur_y = s.win_t;
    s.changes++;
}

void con_clreol(void) {
    Change change;
    Screen &s = screen();
    int w = s.win_r - s.cur_x + 1;
    memset(&s.ch[s.cur_y - 1][s.cur_x - 1], ' ', w);
    memset(&s.attr[s.cur_y - 1][s.cur_x - 1], s.color, w);
    s.changes++;
}

void con_putch(int c) {
    Change change;
    plat::put_one(screen(), c & 0xff);
}

void con_cputs(const char *s) {
    Change change;
    while (*s)
        plat::put_one(screen(), (unsigned char)*s++);
}

int con_cprintf(const char *format, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) return n;
    if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
    // By length, not up to a NUL: "%c" with 0 is a character too.
    Change change;
    for (int i = 0; i < n; i++)
        plat::put_one(screen(), (unsigned char)buf[i]);
    return n;
}

void con_movetext(int left, int top, int right, int bottom, int dest_left, int dest_top) {
    int w = right - left + 1, h = bottom - top + 1;
    if (left < 1 || top < 1 || right > 80 || bottom > 25 || w < 1 || h < 1) return;
    if (dest_left < 1 || dest_top < 1 || dest_left + w - 1 > 80 || dest_top + h - 1 > 25) return;
    Change change;
    Screen &s = screen();
    uint8_t ch[25][80], at[25][80];
    for (int r = 0; r < h; r++) {
        memcpy(ch[r], &s.ch[top - 1 + r][left - 1], w);
        memcpy(at[r], &s.attr[top - 1 + r][left - 1], w);
    }
    for (int r = 0; r < h; r++) {
        memcpy(&s.ch[dest_top - 1 + r][dest_left - 1], ch[r], w);
        memcpy(&s.attr[dest_top - 1 + r][dest_left - 1], at[r], w);
    }
    s.changes++;
}

void con_bell(void) {
    Change change;
    plat::put_one(screen(), 7);
}

} // extern "C"
