// The live terminal on a pseudo-terminal of the test's own, which the test
// may leave unread: a terminal whose output is blocked.
#include "harness.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

void sleep_ms(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// install on the terminal side of a new pseudo-terminal (its controlling
// terminal, in a session of its own), with the machine and a screen dump.
struct PtyRun {
    int master = -1;
    pid_t pid = -1;

    PtyRun(const e2e::Machine &m) {
        master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
        std::string slave = ptsname(master);
        set_size(80, 26);
        pid = fork();
        if (pid == 0) {
            setsid();
            int fd = open(slave.c_str(), O_RDWR);
            if (fd < 0) _exit(200);
            dup2(fd, 0);
            dup2(fd, 1);
            dup2(fd, 2);
            if (fd > 2) close(fd);
            if (chdir(m.root().c_str()) != 0) _exit(201);
            setenv("DOS_MACHINE", m.at("machine.ini").c_str(), 1);
            setenv("DOS_SCREEN", m.at("screen.txt").c_str(), 1);
            setenv("TERM", "xterm-256color", 1);
            unsetenv("DOS_KEYS");
            std::string bin = std::string(FL_BIN_DIR) + "/install";
            execl(bin.c_str(), bin.c_str(), (char *)nullptr);
            _exit(203);
        }
    }
    ~PtyRun() {
        if (pid > 0 && !ended) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (master >= 0) close(master);
    }

    void set_size(int cols, int rows) const {
        struct winsize ws = {};
        ws.ws_col = (unsigned short)cols;
        ws.ws_row = (unsigned short)rows;
        ioctl(master, TIOCSWINSZ, &ws);
    }

    // What the terminal is sent within ms, or until it has sent text.
    std::string read_for(int ms, const std::string &text = "") const {
        std::string out;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (Clock::now() < end && (text.empty() || out.find(text) == std::string::npos)) {
            struct pollfd p = {master, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            char buf[4096];
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            out.append(buf, (size_t)n);
        }
        return out;
    }

    // Bytes sent to the terminal and not read yet.
    int unread() const {
        int n = 0;
        ioctl(master, FIONREAD, &n);
        return n;
    }

    // Wait up to ms for the run to end: its status (128 + signal when a
    // signal ended it), or -1 while it still runs.
    int wait_ms(int ms) {
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                ended = true;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            sleep_ms(10);
        } while (Clock::now() < end);
        return -1;
    }

    bool ended = false;
};

const char *kIni = "[drive A]\ntype = floppy\n[drive C]\ntype = hard\nroot = c\n";

// Nobody reads the terminal any more, and the program goes on drawing
// (every resize redraws the whole screen) until its output is stuck.  A
// signal must still end the run at once, with the dump written and the
// terminal's modes given back.
TEST(TerminalPty, SignalsEndARunWhoseOutputIsBlocked) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(sig));
        e2e::Machine m;
        m.dir("c");
        m.machine(kIni);
        PtyRun run(m);
        ASSERT_GT(run.pid, 0);
        std::string shown = run.read_for(5000, "Press ENTER to continue");
        ASSERT_NE(shown.find("Press ENTER to continue"), std::string::npos) << shown;

        // Redraws until the terminal's buffers are full: what waits unread
        // stops growing.
        int before = -1, stuck = 0;
        for (int i = 0; i < 400 && stuck < 10; i++) {
            run.set_size(i % 2 ? 80 : 81, 26);
            sleep_ms(60);
            int now = run.unread();
            stuck = now == before && now > 0 ? stuck + 1 : 0;
            before = now;
        }
        ASSERT_GE(stuck, 10) << "the terminal output never filled up";

        auto t0 = Clock::now();
        ASSERT_EQ(kill(run.pid, sig), 0);
        int status = run.wait_ms(10000);
        double took = std::chrono::duration<double>(Clock::now() - t0).count();
        EXPECT_EQ(status, 128 + sig);
        EXPECT_LT(took, 3.0) << "the run went on after the signal";

        e2e::Dump d = e2e::parse_dump(m.read("screen.txt"));
        EXPECT_TRUE(d.contains("Press ENTER to continue, Press ESC to cancel INSTALL"))
            << m.read("screen.txt");
        // What waited unread is dropped to make room for the way back: the
        // user's screen, the cursor shown, then the last screen as text.
        std::string tail = run.read_for(500);
        size_t back = tail.rfind("\x1b[?1049l");
        ASSERT_NE(back, std::string::npos) << tail.size() << " bytes";
        EXPECT_NE(tail.find("\x1b[?25h"), std::string::npos);
        EXPECT_NE(tail.find("Press ENTER to continue", back), std::string::npos);
        struct termios t;
        ASSERT_EQ(tcgetattr(run.master, &t), 0);
        EXPECT_TRUE(t.c_lflag & ICANON);
        EXPECT_TRUE(t.c_lflag & ECHO);
    }
}

} // namespace
