// The 80x25 text screen: cells, window, cursor, attribute, and the console
// output rules the programs rely on (wrap, scroll, LF, CR, BS, bell).
#include "platform/conio.h"
#include "platform/host/runtime.h"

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

// Code page 437 as Unicode code points; 0 shows as a blank.
const uint16_t cp437[256] = {
    0x0020, 0x263a, 0x263b, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25d8, 0x25cb, 0x25d9, 0x2642, 0x2640,
    0x266a, 0x266b, 0x263c, 0x25ba, 0x25c4, 0x2195, 0x203c, 0x00b6, 0x00a7, 0x25ac, 0x21a8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221f, 0x2194, 0x25b2, 0x25bc, 0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026,
    0x0027, 0x0028, 0x0029, 0x002a, 0x002b, 0x002c, 0x002d, 0x002e, 0x002f, 0x0030, 0x0031, 0x0032, 0x0033,
    0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003a, 0x003b, 0x003c, 0x003d, 0x003e, 0x003f, 0x0040,
    0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047, 0x0048, 0x0049, 0x004a, 0x004b, 0x004c, 0x004d,
    0x004e, 0x004f, 0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005a,
    0x005b, 0x005c, 0x005d, 0x005e, 0x005f, 0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006a, 0x006b, 0x006c, 0x006d, 0x006e, 0x006f, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074,
    0x0075, 0x0076, 0x0077, 0x0078, 0x0079, 0x007a, 0x007b, 0x007c, 0x007d, 0x007e, 0x2302, 0x00c7, 0x00fc,
    0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4,
    0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff, 0x00d6, 0x00dc, 0x00a2,
    0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba, 0x00bf,
    0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561,
    0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510, 0x2514, 0x2534, 0x252c,
    0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518, 0x250c, 0x2588, 0x2584,
    0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5, 0x03c4, 0x03a6, 0x0398,
    0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00f7,
    0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

struct Utf8Table {
    char text[256][4];
    Utf8Table() {
        for (int i = 0; i < 256; i++) {
            unsigned c = cp437[i];
            char *o = text[i];
            if (c < 0x80) {
                o[0] = (char)c;
                o[1] = 0;
            } else if (c < 0x800) {
                o[0] = (char)(0xc0 | (c >> 6));
                o[1] = (char)(0x80 | (c & 0x3f));
                o[2] = 0;
            } else {
                o[0] = (char)(0xe0 | (c >> 12));
                o[1] = (char)(0x80 | ((c >> 6) & 0x3f));
                o[2] = (char)(0x80 | (c & 0x3f));
                o[3] = 0;
            }
        }
    }
};

const Utf8Table &utf8_table() {
    static const Utf8Table t;
    return t;
}

// Appends into a fixed buffer; no allocation, so a signal handler may use it.
struct Out {
    char *buf;
    size_t cap, len = 0;
    void put(const char *s) {
        while (*s && len + 1 < cap)
            buf[len++] = *s++;
    }
    void num(unsigned long v) {
        char tmp[24];
        int n = 0;
        do {
            tmp[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (n > 0 && len + 1 < cap)
            buf[len++] = tmp[--n];
    }
};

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
    return utf8_table().text[c];
}

size_t format_screen_dump(const Screen &s, char *buf, size_t cap) {
    static const char hex[] = "0123456789abcdef";
    Out o{buf, cap};
    o.put("mode ");
    o.num(s.mode);
    o.put(" cursor ");
    o.num(s.cur_x);
    o.put(" ");
    o.num(s.cur_y);
    o.put(" window ");
    o.num(s.win_l);
    o.put(" ");
    o.num(s.win_t);
    o.put(" ");
    o.num(s.win_r);
    o.put(" ");
    o.num(s.win_b);
    o.put(" bells ");
    o.num(s.bells);
    o.put("\n");
    for (int r = 0; r < 25; r++) {
        for (int c = 0; c < 80; c++)
            o.put(cp437_utf8(s.ch[r][c]));
        o.put("\n");
    }
    for (int r = 0; r < 25; r++) {
        char line[161];
        for (int c = 0; c < 80; c++) {
            line[2 * c] = hex[s.attr[r][c] >> 4];
            line[2 * c + 1] = hex[s.attr[r][c] & 15];
        }
        line[160] = 0;
        o.put(line);
        o.put("\n");
    }
    if (cap) buf[o.len] = 0;
    return o.len;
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
