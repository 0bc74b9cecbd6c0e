// The 80x25 text screen: cells, window, cursor and attribute in the
// screen model, shared with the front end under its lock; the console
// rules themselves are platform/portable/console.h.
#include "platform/conio.h"
#include "platform/host/runtime.h"
#include "platform/portable/console.h"
#include "platform/portable/screendump.h"

#include <atomic>
#include <cstring>

namespace plat {

namespace {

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

namespace {

// The screen model under the shared console rules.
struct HostConsole {
    using Guard = plat::Change;
    enum { printf_buf = 1024 };
    enum { quick_printf = 1 };
    enum { rows = 1 }; // each change is seen by the front end
    static plat::Screen &state() { return plat::screen(); }
    static unsigned get(int x, int y) {
        const plat::Screen &s = plat::screen();
        return s.ch[y - 1][x - 1] | (unsigned)s.attr[y - 1][x - 1] << 8;
    }
    static void put(int x, int y, unsigned cell) {
        plat::Screen &s = plat::screen();
        s.ch[y - 1][x - 1] = (uint8_t)cell;
        s.attr[y - 1][x - 1] = (uint8_t)(cell >> 8);
    }
    static void fill_row(int y, int l, int r, unsigned cell) {
        plat::Screen &s = plat::screen();
        memset(&s.ch[y - 1][l - 1], (uint8_t)cell, (size_t)(r - l + 1));
        memset(&s.attr[y - 1][l - 1], (uint8_t)(cell >> 8), (size_t)(r - l + 1));
    }
    static void put_row(int x, int y, const unsigned char *text, int n, int attr) {
        plat::Screen &s = plat::screen();
        memcpy(&s.ch[y - 1][x - 1], text, (size_t)n);
        memset(&s.attr[y - 1][x - 1], attr, (size_t)n);
    }
    static void set_mode(int mode) {
        plat::Screen &s = plat::screen();
        s.mode = mode;
        memset(s.ch, ' ', sizeof s.ch);
        memset(s.attr, 0x07, sizeof s.attr);
    }
    static int mode() { return plat::screen().mode; }
    static void bell() { plat::frontend().bell(); }
    static void changed() { plat::screen().changes++; }
    static void cursor_moved() {}
};

using Con = conport::Console<HostConsole>;

} // namespace

#include "platform/portable/console_entry.h"
