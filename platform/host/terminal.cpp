// The live terminal front end: the PC screen in the host terminal, keys
// from it, F12 as the emulator's disk swap.  The terminal is restored on
// every way out, from a signal handler too, so the restore path only uses
// what was prepared beforehand and async-signal-safe calls.
#include "platform/host/terminal.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <pthread.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace plat {

namespace {

// Prepared at start for the restore, which may run in a signal handler.
// Plain data without initializers, so it is zero-initialized and never
// initialized again later: the front end is made before main, possibly
// before this file's dynamic initializers run.
struct Restore {
    int in_fd, out_fd;
    // The same terminal opened once more, without blocking: frames and the
    // restore go out through it, so that a terminal nobody reads can hold
    // up neither a signal nor the end of the run.  -1 when it could not be
    // opened (then out_fd, blocking).
    int nb_fd;
    struct termios saved;  // the user's modes
    struct termios active; // ours
    char seq[512];         // back to the user's screen
    size_t seq_len;
    char enter[512]; // into ours
    size_t enter_len;
};
Restore restore_state;
volatile sig_atomic_t terminal_active = 0; // the terminal is in our modes
volatile sig_atomic_t text_printed = 0;
// Set by SIGWINCH and on continue after a stop; taken by whichever thread
// draws next, which then redraws everything.  Lock-free atomics are
// constant-initialized and safe in a signal handler.
std::atomic<int> resized{0};
// Set while the terminal is being given back: a frame being written is
// dropped at the next chance.
std::atomic<int> closing{0};

// Who writes to the terminal: the program thread and the presenter take
// turns; the restore closes it for good, a stop lends it to the shell.  A
// signal handler cannot wait for a lock that its own thread may hold, so
// this is a flag with an owner: the handlers wait (bounded) only for the
// presenter, which never takes signals.
enum Owner { nobody = 0, program = 1, presenter = 2, closed = 3, stopped = 4 };
std::atomic<int> out_owner{nobody};

void nap_ms(long ms) {
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

bool out_acquire(int who) {
    for (;;) {
        int free = nobody;
        if (out_owner.compare_exchange_weak(free, who)) return true;
        if (free == closed) return false;
        nap_ms(1);
    }
}

void out_release(int who) {
    int me = who;
    out_owner.compare_exchange_strong(me, nobody);
}

void write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (w <= 0) return;
        p += w;
        n -= (size_t)w;
    }
}

// Sends a frame (or part of one) to the terminal; false when it was dropped
// because the terminal is being given back.
bool term_write(const char *p, size_t n) {
    const int fd = restore_state.nb_fd;
    if (fd < 0) {
        write_all(restore_state.out_fd, p, n);
        return true;
    }
    while (n > 0) {
        if (closing.load()) return false;
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd pf = {fd, POLLOUT, 0};
            poll(&pf, 1, 50);
        } else if (!(w < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// How long the way out waits for a terminal that takes nothing.
constexpr int stall_ms = 150;

// Write to the terminal without blocking; false when it took nothing for
// stall_ms.  Async-signal-safe.
bool write_bounded(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w;
            n -= (size_t)w;
        } else if (w < 0 && errno == EAGAIN) {
            struct pollfd pf = {fd, POLLOUT, 0};
            int r = poll(&pf, 1, stall_ms);
            if (r == 0) return false;
        } else if (!(w < 0 && errno == EINTR)) {
            return false;
        }
    }
    return true;
}

// Writes text that must reach the terminal if it can, on the way out or
// before a stop.  When the terminal is stuck (nobody reads it), the frames
// still waiting in it are dropped to make room, once; the rest is given up.
void send_out(const char *p, size_t n) {
    const int fd = restore_state.nb_fd;
    if (fd < 0) {
        write_all(restore_state.out_fd, p, n);
        return;
    }
    if (write_bounded(fd, p, n)) return;
    tcflush(fd, TCOFLUSH);
    write_bounded(fd, p, n);
}

// Wait (bounded) until the presenter has dropped the frame it is writing;
// it cannot be this thread unless the presenter itself crashed.
void wait_presenter() {
    closing.store(1);
    for (int i = 0; i < 200 && out_owner.load() == presenter; i++)
        nap_ms(1);
}

// Gives the user's screen and modes back.
void leave_terminal() {
    send_out(restore_state.seq, restore_state.seq_len);
    tcsetattr(restore_state.in_fd, TCSANOW, &restore_state.saved);
}

void restore_terminal() {
    if (!terminal_active) return;
    terminal_active = 0;
    wait_presenter();
    out_owner.store(closed); // no frame after this one
    leave_terminal();
}

// Makes our terminal modes from the user's.
void make_active_modes() {
    struct termios t = restore_state.saved;
    t.c_lflag &= ~(tcflag_t)(ICANON | ECHO | IEXTEN);
    t.c_iflag &= ~(tcflag_t)(IXON | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    // Ctrl-C still ends the program (the terminal is restored on the way
    // out); Ctrl-Z and Ctrl-\ are keys like any other.
    t.c_cc[VSUSP] = _POSIX_VDISABLE;
    t.c_cc[VQUIT] = _POSIX_VDISABLE;
    restore_state.active = t;
}

void set_handler(int sig, void (*fn)(int), int flags) {
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = fn;
    sa.sa_flags = flags;
    sigaction(sig, &sa, nullptr);
}

void on_tstp(int);

// When the program is stopped from outside (kill -TSTP), the shell gets its
// terminal back as it was, then the program stops as it would have without
// the handler.  When it goes on, the terminal is set up again and redrawn
// whole, with the modes the user may have changed meanwhile as the ones to
// go back to.
void on_tstp(int) {
    int saved_errno = errno;
    int lent = -1; // the owner of the terminal before the stop
    if (terminal_active) {
        wait_presenter();
        lent = out_owner.exchange(stopped);
        terminal_active = 0;
        leave_terminal();
    }
    set_handler(SIGTSTP, SIG_DFL, 0);
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    pthread_sigmask(SIG_UNBLOCK, &tstp, nullptr);
    raise(SIGTSTP);
    // Here again after SIGCONT.
    pthread_sigmask(SIG_BLOCK, &tstp, nullptr);
    set_handler(SIGTSTP, on_tstp, SA_RESTART);
    if (lent >= 0) {
        tcgetattr(restore_state.in_fd, &restore_state.saved);
        make_active_modes();
        tcsetattr(restore_state.in_fd, TCSANOW, &restore_state.active);
        closing.store(0);
        send_out(restore_state.enter, restore_state.enter_len);
        terminal_active = 1;
        resized.store(1);
        out_owner.store(lent);
    }
    errno = saved_errno;
}

// Continued after a stop the program could not see (SIGSTOP): the shell
// may have changed the modes and drawn over the screen.
void on_cont(int) {
    int saved_errno = errno;
    if (terminal_active) {
        tcsetattr(restore_state.in_fd, TCSANOW, &restore_state.active);
        resized.store(1);
    }
    errno = saved_errno;
}

void print_last_screen(const Screen &s) {
    if (text_printed) return;
    text_printed = 1;
    static char text[25 * (80 * 3 + 1) + 1];
    size_t n = term::screen_text(s, text, sizeof text);
    if (restore_state.out_fd == 1)
        send_out(text, n);
    else
        write_all(1, text, n);
}

void on_winch(int) {
    resized.store(1);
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

// How often the presenter looks at the screen: the terminal is never more
// than this (and one frame's writing) behind it.
constexpr int present_ms = 50;

class TerminalFrontend : public Frontend {
  public:
    TerminalFrontend(int in_fd, int out_fd, const term::Caps &caps, int rows, int cols)
        : in_(in_fd), out_(out_fd), caps_(caps), rows_(rows), cols_(cols), writer_(colour_mode(caps)),
          esc_ms_(esc_delay_ms()) {
        for (const auto &[seq, code] : caps.keys)
            keys_in_.add_sequence(seq, code);
        too_small_.store(rows < 25 || cols < 80);
        share_screen(); // the presenter reads it
        tcgetattr(in_, &restore_state.saved);
        restore_state.in_fd = in_;
        restore_state.out_fd = out_;
        // CAN first: it ends an escape sequence that a signal cut short.
        std::string seq = "\x18\x1b[0m";
        seq += caps.wrap_on.empty() ? "\x1b[?7h" : caps.wrap_on;
        seq += "\x1b[?25h";
        seq += caps.leave;
        keep(seq, restore_state.seq, sizeof restore_state.seq, &restore_state.seq_len);
        seq = caps.enter;
        seq += caps.wrap_off.empty() ? "\x1b[?7l" : caps.wrap_off;
        keep(seq, restore_state.enter, sizeof restore_state.enter, &restore_state.enter_len);
        make_active_modes();
        restore_state.nb_fd = open_nonblocking(out_);

        set_handler(SIGWINCH, on_winch, SA_RESTART);
        set_handler(SIGTSTP, on_tstp, SA_RESTART);
        set_handler(SIGCONT, on_cont, SA_RESTART);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            set_handler(sig, on_crash, SA_RESETHAND);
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

    // From the program thread, which is the screen's only writer: it reads
    // the screen without the lock.
    void present(const Screen &s) override {
        activate();
        std::string status = status_line();
        if (!out_acquire(program)) return;
        status_ = status;
        draw(s);
        out_release(program);
    }

    void before_change() override {
        activate();
        hold_while_too_small();
    }

    // What was written before the bell is on the screen when it rings.
    void bell() override {
        present(screen());
        if (!out_acquire(program)) return;
        term_write("\a", 1);
        out_release(program);
    }

    void shutdown(const Screen &s) override {
        restore_terminal();
        print_last_screen(s);
    }

  private:
    static void keep(const std::string &seq, char *buf, size_t cap, size_t *len) {
        size_t n = seq.size() < cap ? seq.size() : cap;
        memcpy(buf, seq.data(), n);
        *len = n;
    }

    // The terminal of fd opened once more, not blocking; -1 when it cannot be.
    static int open_nonblocking(int fd) {
        char name[256];
        if (ttyname_r(fd, name, sizeof name) != 0) return -1;
        return open(name, O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    }

    static term::ColourMode colour_mode(const term::Caps &caps) {
        const char *ct = getenv("COLORTERM");
        if (ct && (strcmp(ct, "truecolor") == 0 || strcmp(ct, "24bit") == 0)) return term::ColourMode::rgb;
        return caps.colours >= 16 ? term::ColourMode::ansi16 : term::ColourMode::ansi8;
    }

    // Into our modes on first use, so that a program that never shows a
    // screen or waits for a key leaves the terminal alone.  From then on the
    // presenter keeps the terminal up to date while the program works.
    void activate() {
        if (terminal_active || text_printed) return;
        terminal_active = 1;
        tcsetattr(in_, TCSANOW, &restore_state.active);
        status_ = status_line();
        if (out_acquire(program)) {
            term_write(restore_state.enter, restore_state.enter_len);
            writer_.invalidate();
            out_release(program);
        }
        start_presenter();
    }

    // The presenter takes no signals: the handlers run on the program
    // thread, so the restore never waits for a lock its own thread holds.
    void start_presenter() {
        sigset_t all, old;
        sigfillset(&all);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            sigdelset(&all, sig);
        pthread_sigmask(SIG_SETMASK, &all, &old);
        std::thread([this] { present_loop(); }).detach();
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }

    // Every present_ms: when the screen changed (or the terminal was
    // resized), copy it under the screen lock, then draw the copy.  The
    // copy is taken before the terminal is: the program thread may hold
    // the screen lock while it waits for the terminal (a bell).
    void present_loop() {
        Screen copy;
        uint64_t copied = 0;
        bool have = false;
        for (;;) {
            nap_ms(present_ms);
            if (out_owner.load() == closed) return;
            {
                std::lock_guard<std::mutex> g(screen_lock());
                if (!have || screen().changes != copied) {
                    copy = screen();
                    copied = copy.changes;
                    have = true;
                } else if (!resized.load()) {
                    continue;
                }
            }
            if (!out_acquire(presenter)) return;
            // The program thread may have drawn a newer screen meanwhile.
            if (copy.changes >= drawn_ || resized.load()) draw(copy);
            out_release(presenter);
        }
    }

    // With the terminal held: take a resize, then the message for a
    // terminal too small, or what changed on the screen.
    void draw(const Screen &s) {
        if (resized.exchange(0)) {
            terminal_size(out_, &rows_, &cols_);
            writer_.invalidate();
            message_shown_ = false;
            bool small = rows_ < 25 || cols_ < 80;
            // What was typed at the message is not meant for the screen.
            if (!small && too_small_.load()) tcflush(in_, TCIFLUSH);
            too_small_.store(small);
        }
        std::string out;
        if (too_small_.load()) {
            if (message_shown_) return;
            too_small_message(&out);
            message_shown_ = true;
            writer_.invalidate();
        } else {
            writer_.frame(s, status_, rows_, cols_, &out);
            drawn_ = s.changes;
        }
        term_write(out.data(), out.size());
    }

    void too_small_message(std::string *out) const {
        *out += "\x1b[0m\x1b[H\x1b[2J\x1b[?25l";
        int row = 1;
        for (const std::string &line : term::too_small_lines(cols_, rows_)) {
            char at[32];
            snprintf(at, sizeof at, "\x1b[%d;1H", row++);
            *out += at;
            *out += line;
        }
    }

    // The program waits here, its screen kept, while the terminal is too
    // small to show it; keys typed meanwhile are dropped, since the user
    // cannot see what they would answer.  Ctrl-C still ends it.
    void hold_while_too_small() {
        while (too_small_.load()) {
            present(screen());
            if (!too_small_.load()) break;
            struct pollfd p = {in_, POLLIN, 0};
            if (poll(&p, 1, present_ms) > 0) {
                char buf[256];
                ssize_t n = read(in_, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) exit_now(124);
            }
        }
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
            hold_while_too_small();
            drain(false);
            if (!keys_.empty()) return;
            if (resized.load()) present(screen());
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
            if (too_small_.load()) continue; // the hold above drops it
            char buf[256];
            ssize_t n = read(in_, buf, sizeof buf);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) exit_now(124); // the terminal has gone away
            keys_in_.feed(buf, (size_t)n);
        }
    }

    int in_, out_;
    term::Caps caps_;
    // The members from here to drawn_ are used only with the terminal held
    // (out_acquire).
    int rows_, cols_;
    term::ScreenWriter writer_;
    std::string status_;
    bool message_shown_ = false;
    uint64_t drawn_ = 0; // the screen's change count of the last frame
    std::atomic<bool> too_small_{false};
    int esc_ms_;
    term::KeyDecoder keys_in_;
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
    return new TerminalFrontend(in, out, caps, rows, cols);
}

} // namespace plat
