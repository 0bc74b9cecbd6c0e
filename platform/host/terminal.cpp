// The live terminal front end: the PC screen in the host terminal, keys
// from it, F12 as the emulator's disk swap.  The terminal is restored on
// every way out, from a signal handler too, so the restore path only uses
// what was prepared beforehand and async-signal-safe calls.
#include "platform/host/terminal.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace plat {

namespace {

// Prepared at start for the restore, which may run in a signal handler.
// Plain data without initializers, so it is zero-initialized and never
// initialized again later: the front end is made before main, possibly
// before this file's dynamic initializers run.
struct Restore {
    int in_fd, out_fd;
    struct termios saved;
    char seq[512];
    size_t seq_len;
};
Restore restore_state;
volatile sig_atomic_t terminal_active = 0; // the terminal is in our modes
volatile sig_atomic_t text_printed = 0;
volatile sig_atomic_t resized = 0;

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

void restore_terminal() {
    if (!terminal_active) return;
    terminal_active = 0;
    write_all(restore_state.out_fd, restore_state.seq, restore_state.seq_len);
    tcsetattr(restore_state.in_fd, TCSANOW, &restore_state.saved);
}

void print_last_screen(const Screen &s) {
    if (text_printed) return;
    text_printed = 1;
    static char text[25 * (80 * 3 + 1) + 1];
    size_t n = term::screen_text(s, text, sizeof text);
    write_all(1, text, n);
}

void on_winch(int) {
    resized = 1;
}

// A crash in the program or the platform: give the terminal back, write
// what finish() writes, then die of the same signal.
void on_crash(int sig) {
    restore_terminal();
    finish();
    signal(sig, SIG_DFL);
    raise(sig);
}

int esc_delay_ms() {
    const char *e = getenv("ESCDELAY");
    if (e && *e) {
        char *end = nullptr;
        long v = strtol(e, &end, 10);
        if (*end == 0 && v >= 0 && v <= 2000) return (int)v;
    }
    return 25;
}

bool terminal_size(int fd, int *rows, int *cols) {
    struct winsize ws;
    if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_row == 0 || ws.ws_col == 0) return false;
    *rows = ws.ws_row;
    *cols = ws.ws_col;
    return true;
}

class TerminalFrontend : public Frontend {
  public:
    TerminalFrontend(int in_fd, int out_fd, const term::Caps &caps, int rows, int cols)
        : in_(in_fd), out_(out_fd), caps_(caps), rows_(rows), cols_(cols), esc_ms_(esc_delay_ms()),
          writer_(colour_mode(caps)) {
        for (const auto &[seq, code] : caps.keys)
            keys_in_.add_sequence(seq, code);
        tcgetattr(in_, &restore_state.saved);
        restore_state.in_fd = in_;
        restore_state.out_fd = out_;
        // CAN first: it ends an escape sequence that a signal cut short.
        std::string seq = "\x18\x1b[0m";
        seq += caps.wrap_on.empty() ? "\x1b[?7h" : caps.wrap_on;
        seq += "\x1b[?25h";
        seq += caps.leave;
        size_t n = seq.size() < sizeof restore_state.seq ? seq.size() : sizeof restore_state.seq;
        memcpy(restore_state.seq, seq.data(), n);
        restore_state.seq_len = n;

        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sigemptyset(&sa.sa_mask);
        sa.sa_handler = on_winch;
        sigaction(SIGWINCH, &sa, nullptr);
        sa.sa_handler = on_crash;
        sa.sa_flags = SA_RESETHAND;
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            sigaction(sig, &sa, nullptr);
    }

    int wait_key() override {
        while (keys_.empty())
            pump(-1);
        return pop();
    }

    bool key_waiting() override {
        if (keys_.empty()) pump(0);
        return !keys_.empty();
    }

    int take_key() override { return wait_key(); }

    void present(const Screen &s) override {
        activate();
        if (resized) {
            resized = 0;
            terminal_size(out_, &rows_, &cols_);
            writer_.invalidate();
        }
        std::string out;
        writer_.frame(s, status_line(), rows_, cols_, &out);
        write_all(out_, out.data(), out.size());
    }

    // What was written before the bell is on the screen when it rings.
    void bell() override {
        present(screen());
        write_all(out_, "\a", 1);
    }

    void shutdown(const Screen &s) override {
        restore_terminal();
        print_last_screen(s);
    }

  private:
    static term::ColourMode colour_mode(const term::Caps &caps) {
        const char *ct = getenv("COLORTERM");
        if (ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0)) return term::ColourMode::rgb;
        return caps.colours >= 16 ? term::ColourMode::ansi16 : term::ColourMode::ansi8;
    }

    // Into our modes on first use, so that a program that never shows a
    // screen or waits for a key leaves the terminal alone.
    void activate() {
        if (terminal_active || text_printed) return;
        struct termios t = restore_state.saved;
        t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);
        t.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        // Ctrl-C still ends the program (the terminal is restored on the way
        // out); Ctrl-Z and Ctrl-\ are keys like any other.
        t.c_cc[VSUSP] = _POSIX_VDISABLE;
        t.c_cc[VQUIT] = _POSIX_VDISABLE;
        terminal_active = 1;
        tcsetattr(in_, TCSANOW, &t);
        std::string seq = caps_.enter;
        seq += caps_.wrap_off.empty() ? "\x1b[?7l" : caps_.wrap_off;
        write_all(out_, seq.data(), seq.size());
        writer_.invalidate();
    }

    std::string status_line() const {
        std::string st = disk_status();
        return " " + st + (st.empty() ? "" : "   ") + "F12 changes the disk";
    }

    int pop() {
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }

    void take(int k) {
        if (k == term::key_f12 || k == term::key_ctrl_f4) {
            swap_next_disks();
            present(screen());
            return;
        }
        keys_.push_back(k);
    }

    void drain(bool flush) {
        for (int k; (k = keys_in_.next(flush)) != term::KeyDecoder::none;)
            take(k);
    }

    // Read what the terminal sends, waiting up to timeout ms (-1: until a
    // key comes).  Bytes that may start a sequence wait the ESC delay for
    // the rest.
    void pump(int timeout) {
        activate();
        for (;;) {
            drain(false);
            if (!keys_.empty()) return;
            if (resized) present(screen());
            int wait = keys_in_.pending() ? esc_ms_ : timeout;
            struct pollfd p = {in_, POLLIN, 0};
            int r = poll(&p, 1, wait);
            if (r < 0) {
                if (errno == EINTR) continue;
                exit_now(124);
            }
            if (r == 0) {
                if (keys_in_.pending()) {
                    drain(true);
                    if (!keys_.empty() || timeout == 0) return;
                    continue;
                }
                return; // timeout with nothing
            }
            char buf[256];
            ssize_t n = read(in_, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) exit_now(124); // the terminal has gone away
            keys_in_.feed(buf, (size_t)n);
        }
    }

    int in_, out_;
    term::Caps caps_;
    int rows_, cols_;
    int esc_ms_;
    term::KeyDecoder keys_in_;
    term::ScreenWriter writer_;
    std::deque<int> keys_;
};

const char *program_name() {
    return program_invocation_short_name;
}

} // namespace

Frontend *make_terminal_frontend() {
    int in = 0, out = 1;
    if (!isatty(out)) {
        out = open("/dev/tty", O_WRONLY | O_CLOEXEC);
        if (out < 0) out = 0;
    }
    term::Caps caps;
    std::string error;
    if (!term::load_caps(out, &caps, &error)) {
        fprintf(stderr, "%s: %s; run it in a terminal such as xterm\n", program_name(), error.c_str());
        exit(1);
    }
    int rows = 25, cols = 80;
    terminal_size(out, &rows, &cols);
    if (rows < 25 || cols < 80) {
        fprintf(stderr, "%s: the terminal is %dx%d; the PC screen needs 80x25 or more\n", program_name(),
                cols, rows);
        exit(1);
    }
    return new TerminalFrontend(in, out, caps, rows, cols);
}

} // namespace plat
