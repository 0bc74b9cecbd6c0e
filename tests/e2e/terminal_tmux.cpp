// The installer in a real terminal: tmux runs it, send-keys types, and
// capture-pane reads what the terminal shows.
#include "harness.h"
#include "support/tools.h"

#include <chrono>
#include <initializer_list>
#include <sys/stat.h>
#include <thread>

namespace {

using e2e::fs::path;
using e2e::shell_quote;


std::string run_capture(const std::string &cmd) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

// One tmux server of our own, one pane running a shell command.  After the
// command ends the pane stays, so what it printed can still be read.
class Tmux {
  public:
    Tmux(const path &dir, int cols, int rows, const std::string &command) : dir_(dir) {
        e2e::write_file(dir / "tmux.conf", "set -g status off\nset -g remain-on-exit on\n"
                                           "set -g default-terminal screen-256color\n");
        std::string cmd = base() + " -f " + shell_quote((dir / "tmux.conf").string()) + " new-session -d -x " +
                          std::to_string(cols) + " -y " + std::to_string(rows) + " " + shell_quote(command);
        started_ = system(cmd.c_str()) == 0;
    }
    ~Tmux() { system((base() + " kill-server >/dev/null 2>&1").c_str()); }
    bool started() const { return started_; }

    // The pane with its scrollback: what was printed stays findable.
    std::string screen() const { return run_capture(base() + " capture-pane -p -S -"); }
    // The visible rows with their colours as escape sequences.
    std::string colours() const { return run_capture(base() + " capture-pane -p -e"); }
    // The terminal's cursor, 1-based "x,y".
    std::string cursor() const {
        std::string c = run_capture(base() + " display -p '#{e|+:#{cursor_x},1},#{e|+:#{cursor_y},1}'");
        return c.substr(0, c.find('\n'));
    }
    // "1" while the terminal shows its alternate screen, else "0".
    std::string alternate() const {
        std::string a = run_capture(base() + " display -p '#{alternate_on}'");
        return a.substr(0, a.find('\n'));
    }
    void keys(const std::string &k) const { system((base() + " send-keys " + k).c_str()); }
    void resize(int cols, int rows) const {
        system((base() + " resize-window -x " + std::to_string(cols) + " -y " + std::to_string(rows)).c_str());
    }

    // "1" while the terminal shows its cursor.  A frame hides it first
    // and shows it last, so a frame is whole once the cursor is back.
    std::string cursor_shown() const {
        std::string a = run_capture(base() + " display -p '#{cursor_flag}'");
        return a.substr(0, a.find('\n'));
    }

    // Poll until the pane is in a state (bounded); true when it was.  The
    // limits are generous: a loaded machine is slow, a fault never ends.
    template <class State> bool wait_until(State state, int seconds = 30, int poll_ms = 50) const {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (state()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(poll_ms));
        }
        return false;
    }
    // The pane shows text.  Part of a frame may be on it still.
    bool wait_for(const std::string &text, int seconds = 30, int poll_ms = 50) const {
        return wait_until([&] { return screen().find(text) != std::string::npos; }, seconds, poll_ms);
    }
    // The pane shows text and the frame that drew it is whole, the cursor
    // where the program put it.
    bool wait_drawn(const std::string &text, int seconds = 30, int poll_ms = 50) const {
        return wait_until([&] { return screen().find(text) != std::string::npos && cursor_shown() == "1"; },
                          seconds, poll_ms);
    }

    // A walk through screens: wait for each text, then type its keys.
    struct Step {
        const char *shows, *keys;
    };
    void walk(std::initializer_list<Step> steps) const {
        for (const Step &s : steps) {
            ASSERT_TRUE(wait_for(s.shows)) << "waiting for: " << s.shows << "\n" << screen();
            keys(s.keys);
        }
    }

  private:
    // The socket is named from inside its folder: a socket's path holds
    // only about 108 bytes, and the build tree may lie deep.
    std::string base() const { return "cd " + shell_quote(dir_.string()) + " && tmux -S tmux.sock"; }
    path dir_;
    bool started_ = false;
};

std::string install_bin() {
    return std::string(FL_BIN_DIR) + "/install";
}

// The shell words that run install on a machine file (with its process id
// written to pidfile).
std::string install_line(const path &machine, const path &pidfile) {
    std::string inner = "exec env -u DOS_KEYS -u DOS_SCREEN DOS_MACHINE=" + shell_quote(machine.string()) + " " +
                        shell_quote(install_bin());
    if (!pidfile.empty()) inner = "echo $$ >" + shell_quote(pidfile.string()) + "; " + inner;
    return "sh -c " + shell_quote(inner);
}

// Shell words that print the terminal's line modes, then the tag.
std::string modes_line(const std::string &tag) {
    return "stty -a | tr ' ;' '\\n\\n' | grep -x -e icanon -e -icanon -e echo -e -echo | tr '\\n' ' '; "
           "echo " +
           tag;
}

// The shell line that runs install on a machine file, then reports its exit
// status and the terminal modes it left behind.
std::string run_line(const path &machine, const path &pidfile = {}) {
    return "cd " + shell_quote(machine.parent_path().string()) + " && " + install_line(machine, pidfile) +
           "; echo EXIT=$?; " + modes_line("MODES");
}

// The run's end, as run_line reports it: the exit line and the terminal
// modes restored.  The whole pane, for what a test checks besides.
std::string expect_ended(const Tmux &t, const std::string &exit_text, int seconds = 30) {
    EXPECT_TRUE(t.wait_for("MODES", seconds)) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find(exit_text), std::string::npos) << s;
    EXPECT_NE(s.find("icanon echo MODES"), std::string::npos) << s;
    return s;
}

// A two-disk set: enough to reach the prompt for the second disk.
path small_machine(const e2e::Machine &m) {
    std::string disks = "SYSTEM DISK 1\r\nDISKONE\r\n2\r\nDISK TWO\r\nDISKTWO\r\n1\r\n";
    m.file("disks/d1/DISKS.DAT", disks);
    for (char c = 'A'; c <= 'H'; c++)
        m.file(std::string("disks/d1/SCREEN") + c + ".CFG", "colours\r\n");
    m.file("disks/d1/PROG.DAT", "program\r\n");
    m.file("disks/d2/rate.lib", "rates\r\n");
    m.dir("hd/c");
    m.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = disks/d1 label=DISKONE\n"
              "disk = disks/d2 label=DISKTWO\ninserted = 1\n[drive C]\ntype = hard\nroot = hd/c\n");
    return m.at("machine.ini");
}

#define NEED_TMUX() FL_NEED_TOOLS("tmux")

TEST(Terminal, EscOnTheTitleEndsAtOnceAndRestoresTheTerminal) {
    NEED_TMUX();
    e2e::Machine m;
    Tmux t(m.root(), 80, 26, run_line(small_machine(m)));
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_drawn("This program will install FORGE LEDGER")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find("\u2554\u2550\u2550"), std::string::npos) << s; // the double-line frame
    EXPECT_NE(s.find("Press ENTER to continue, Press ESC to cancel INSTALL"), std::string::npos);
    EXPECT_NE(s.find("F12"), std::string::npos) << "status line below the screen\n" << s;
    // White on blue as the PC shows it: bright white (97) on blue (44).
    std::string first = t.colours().substr(0, 40);
    EXPECT_NE(first.find("\x1b[97m"), std::string::npos) << first;
    EXPECT_NE(first.find("\x1b[44m"), std::string::npos) << first;

    t.keys("Escape");
    // The last screen stays readable in the normal screen, then the shell
    // goes on with the terminal as it was.
    s = expect_ended(t, "FORGE LEDGER not installed\nEXIT=0\n");
    EXPECT_EQ(s.find("This program will install"), std::string::npos) << s;
}

TEST(Terminal, KeysReachTheScreensAndF12ChangesTheDisk) {
    NEED_TMUX();
    e2e::Machine m;
    Tmux t(m.root(), 80, 26, run_line(small_machine(m)));
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for("This program will install FORGE LEDGER")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_drawn("Floppy drive: A")) << t.screen();
    // The cursor stands where the program left it: after the letter.
    EXPECT_EQ(t.cursor(), "35,15");
    t.keys("b");
    ASSERT_TRUE(t.wait_for("Floppy drive: B")) << t.screen();
    t.keys("BSpace a Enter");
    ASSERT_TRUE(t.wait_for("Install FORGE LEDGER on drive: C")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Directory: C:\\FL_EST")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Create it (Y/N)")) << t.screen();
    t.keys("y");
    ASSERT_TRUE(t.wait_for("SCREEN B")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Make sure SYSTEM DISK 1 is in drive A:")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Please insert DISK TWO")) << t.screen();
    EXPECT_NE(t.screen().find("A: disk 1 of 2"), std::string::npos) << t.screen();

    // ENTER with disk 1 still in: the wrong disk.  F12 puts disk 2 in.
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("INCORRECT DISK")) << t.screen();
    t.keys("Enter");
    t.keys("F12");
    ASSERT_TRUE(t.wait_for("A: disk 2 of 2")) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Automatic update (Y/N)?")) << t.screen();
    EXPECT_TRUE(m.exists("hd/c/FL_EST/RATE.LIB"));

    t.keys("Escape");
    expect_ended(t, "FORGE LEDGER not installed\nEXIT=0\n");
}

// Signals end the program with the terminal restored: SIGTERM, SIGHUP,
// Ctrl-C typed, and SIGSEGV as a crash would raise it.
TEST(Terminal, SignalsRestoreTheTerminal) {
    NEED_TMUX();
    struct Case {
        int sig; // 0: type Ctrl-C
        const char *status;
    } cases[] = {{SIGTERM, "EXIT=143"}, {SIGHUP, "EXIT=129"}, {0, "EXIT=130"}, {SIGSEGV, "EXIT=139"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        e2e::Machine m;
        path pidfile = m.at("install.pid");
        Tmux t(m.root(), 80, 25, run_line(small_machine(m), pidfile));
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_for("This program will install FORGE LEDGER")) << t.screen();
        if (c.sig) {
            int pid = atoi(e2e::read_file(pidfile).c_str());
            ASSERT_GT(pid, 1);
            ASSERT_EQ(kill(pid, c.sig), 0);
        } else {
            t.keys("C-c");
        }
        std::string s = expect_ended(t, c.status);
        // The screen it was showing is printed as text on the way out.
        EXPECT_NE(s.find("This program will install FORGE LEDGER"), std::string::npos) << s;
    }
}

// Stopped from outside while it shows a screen, then continued from the
// shell (a job-control shell, as a user's).  SIGTSTP gives the shell its
// terminal back while stopped; SIGSTOP cannot be seen, so only the
// continue can be.  Meanwhile the shell puts its own line modes back, as
// an interactive one does.  Either way the whole screen comes back and
// keys work.  The stop comes with a whole frame on the terminal; the
// shell's lines have tags of their own, so that no wait takes one for
// another.
TEST(Terminal, AStoppedRunGoesOnWhereItWas) {
    NEED_TMUX();
    struct Case {
        int sig;
        bool gives_back; // the shell's screen and modes while stopped
    } cases[] = {{SIGTSTP, true}, {SIGSTOP, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(strsignal(c.sig));
        e2e::Machine m;
        path machine = small_machine(m), pidfile = m.at("install.pid"), go = m.at("go");
        std::string job = "set -m; " + install_line(machine, pidfile) + "; echo STOPPED=$?; " +
                          modes_line("HELD") + "; while [ ! -e " + shell_quote(go.string()) +
                          " ]; do sleep 0.05; done; stty icanon echo icrnl; fg >/dev/null; echo EXIT=$?; " +
                          modes_line("MODES");
        Tmux t(m.root(), 80, 26, "cd " + shell_quote(m.root().string()) + " && bash -c " + shell_quote(job));
        ASSERT_TRUE(t.started());
        ASSERT_TRUE(t.wait_drawn("F12 changes the disk")) << t.screen();
        int pid = atoi(e2e::read_file(pidfile).c_str());
        ASSERT_GT(pid, 1);
        ASSERT_EQ(kill(pid, c.sig), 0);
        ASSERT_TRUE(t.wait_for(" HELD")) << t.screen();
        std::string s = t.screen();
        EXPECT_NE(s.find("STOPPED=" + std::to_string(128 + c.sig)), std::string::npos) << s;
        if (c.gives_back) {
            EXPECT_EQ(t.alternate(), "0");
            EXPECT_NE(s.find("icanon echo HELD"), std::string::npos) << s;
            EXPECT_EQ(s.find("This program will install"), std::string::npos) << s;
        }

        // Continued, the program redraws within a frame or two; until then
        // the shell's lines or what is left of the old frame may show.
        e2e::write_file(go, "");
        bool whole = t.wait_until([&] {
            std::string now = t.screen();
            return now.find("STOPPED=") == std::string::npos &&
                   now.find("\u2554\u2550\u2550") != std::string::npos &&
                   now.find("Press ENTER to continue, Press ESC to cancel INSTALL") != std::string::npos &&
                   t.alternate() == "1";
        });
        EXPECT_TRUE(whole) << "the screen is not redrawn whole\n" << t.screen();
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for("Floppy drive: A")) << t.screen();
        t.keys("Escape");
        expect_ended(t, "FORGE LEDGER not installed\nEXIT=0\n");
    }
}

const char *kTooSmall = "The PC screen needs a terminal of 80 columns by 25 rows";
const char *kTooSmallEnd = "Keys typed meanwhile are ignored."; // the message's last line

// Too small at the start, then too small again during the run: the message
// stands in place of the screen, keys typed at it are dropped, and the
// screen comes back as it was once the terminal is large enough.
TEST(Terminal, TooSmallATerminalWaitsUntilItGrows) {
    NEED_TMUX();
    e2e::Machine m;
    Tmux t(m.root(), 80, 24, run_line(small_machine(m)));
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(kTooSmallEnd)) << t.screen();
    EXPECT_NE(t.screen().find("this one has 80 by 24"), std::string::npos) << t.screen();
    EXPECT_EQ(t.screen().find("This program will install"), std::string::npos) << t.screen();
    // ESC typed at the message must not cancel what the user cannot see.
    t.keys("Escape");

    t.resize(80, 25);
    ASSERT_TRUE(t.wait_for("This program will install FORGE LEDGER")) << t.screen();
    EXPECT_EQ(t.screen().find(kTooSmall), std::string::npos) << t.screen();
    t.keys("Enter");
    ASSERT_TRUE(t.wait_for("Floppy drive: A")) << t.screen();

    // Narrower than 80 columns during the run.
    t.resize(60, 30);
    ASSERT_TRUE(t.wait_for(kTooSmallEnd)) << t.screen();
    EXPECT_NE(t.screen().find("60 by 30"), std::string::npos) << t.screen();
    t.keys("Escape");
    t.resize(80, 26);
    ASSERT_TRUE(t.wait_drawn("F12 changes the disk")) << t.screen();
    EXPECT_NE(t.screen().find("Floppy drive: A"), std::string::npos) << t.screen();
    EXPECT_EQ(t.cursor(), "35,15");
    t.keys("b Enter");
    ASSERT_TRUE(t.wait_for("Install FORGE LEDGER on drive: C")) << t.screen();

    t.keys("Escape");
    expect_ended(t, "FORGE LEDGER not installed\nEXIT=0\n");
}

TEST(Terminal, CtrlCAtTheTooSmallMessageRestoresTheTerminal) {
    NEED_TMUX();
    e2e::Machine m;
    Tmux t(m.root(), 79, 40, run_line(small_machine(m)));
    ASSERT_TRUE(t.started());
    ASSERT_TRUE(t.wait_for(kTooSmall)) << t.screen();
    t.keys("C-c");
    expect_ended(t, "EXIT=130");
}

// A copy that takes a while, with no key read or tested meanwhile: the
// terminal still follows the screen, and a signal in the middle of it (the
// presenter at work) still restores the terminal.  The file is sparse, so
// it costs no disk space on the distribution disk; its copy is removed with
// the machine.
TEST(Terminal, TheScreenFollowsALongCopy) {
    NEED_TMUX();
    e2e::Machine m;
    path machine = small_machine(m), pidfile = m.at("install.pid");
    const off_t big = off_t(1) << 30;
    e2e::fs::remove(m.at("disks/d2/rate.lib"));
    m.file("disks/d2/BIG.DAT", "");
    ASSERT_EQ(truncate(m.at("disks/d2/BIG.DAT").c_str(), big), 0);
    Tmux t(m.root(), 80, 26, run_line(machine, pidfile));
    ASSERT_TRUE(t.started());
    t.walk({
        {"This program will install FORGE LEDGER", "Enter"},
        {"Floppy drive: A", "Enter"},
        {"Install FORGE LEDGER on drive: C", "Enter"},
        {"Directory: C:\\FL_EST", "Enter"},
        {"Create it (Y/N)", "y"},
        {"SCREEN B", "Enter"},
        {"Make sure SYSTEM DISK 1 is in drive A:", "Enter"},
        {"Please insert DISK TWO", "F12"},
        {"A: disk 2 of 2", "Enter"},
    });
    if (HasFatalFailure()) return;
    // Polled often: on an idle machine the copy takes under half a second.
    ASSERT_TRUE(t.wait_for("COPYING: A:\\BIG.DAT", 60, 5)) << t.screen();
    int pid = atoi(e2e::read_file(pidfile).c_str());
    ASSERT_GT(pid, 1);
    // Seen while the copy is still under way.
    struct stat st;
    ASSERT_EQ(stat(m.at("hd/c/FL_EST/BIG.DAT").c_str(), &st), 0);
    EXPECT_LT(st.st_size, big);
    std::string s = t.screen();
    EXPECT_NE(s.find("Installing DISK TWO"), std::string::npos) << s;
    EXPECT_NE(s.find("FILE 1 OF 1"), std::string::npos) << s;

    ASSERT_EQ(kill(pid, SIGTERM), 0);
    s = expect_ended(t, "EXIT=143");
    EXPECT_NE(s.find("COPYING: A:\\BIG.DAT"), std::string::npos) << s; // the last screen, printed
}

// The demo set as the README tells a user to install it.
TEST(Terminal, DemoInstallationAsTheReadmeTellsIt) {
    NEED_TMUX();
    e2e::Machine m;
    path script = path(__FILE__).parent_path().parent_path().parent_path() / "demo" / "make-demo.sh";
    ASSERT_EQ(system(("MKDISKS=" + shell_quote(FL_BIN_DIR "/mkdisks") + " bash " + shell_quote(script.string()) + " " + shell_quote(m.root().string()))
                         .c_str()),
              0);
    Tmux t(m.root(), 80, 26, run_line(m.at("machine.ini")));
    ASSERT_TRUE(t.started());
    t.walk({
        {"This program will install FORGE LEDGER", "Enter"},
        {"Floppy drive: A", "Enter"},
        {"Install FORGE LEDGER on drive: C", "Enter"},
        {"Directory: C:\\FL_EST", "Enter"},
        {"Create it (Y/N)", "y"},
        {"SCREEN B", "Enter"},
        {"Make sure SYSTEM DISK 1 is in drive A:", "Enter"},
        {"Please insert FORGE LEDGER DISK 2", "F12"},
        {"A: disk 2 of 3", "Enter"},
        {"Please insert FORGE LEDGER DISK 3", "F12"},
        {"A: disk 3 of 3", "Enter"},
        {"Automatic update (Y/N)? Y", "Enter"},
        {"Startup drive: C", "Enter"},
        {"Add FORGE LEDGER to the AUTOEXEC.BAT (Y/N)? Y", "Enter"},
        {"Add \"Backup\" to the AUTOEXEC.BAT file (Y/N)? Y", "Enter"},
    });
    if (HasFatalFailure()) return;
    ASSERT_TRUE(t.wait_for("MODES")) << t.screen();
    std::string s = t.screen();
    EXPECT_NE(s.find(" FORGE LEDGER installed - reboot"), std::string::npos) << s;
    for (const char *f :
         {"hd/c/FL_EST/RATE.LIB", "hd/c/FL_EST/PDOXRUN3.CFG", "hd/c/FL_EST/ESTIMATE/SAMPLE.EST",
          "hd/c/FL_EST/FILES/CUSTOMER.DB", "hd/c/FL_EST/FL.BAT", "hd/c/CONFIG.FL"})
        EXPECT_TRUE(m.exists(f)) << f;
    EXPECT_FALSE(m.exists("hd/c/FL_EST/INSTALL.EXE"));
    EXPECT_EQ(m.read("hd/c/FL_EST/PDOXRUN3.CFG"), m.read("disks/disk1/SCREENB.CFG"));
    EXPECT_NE(m.read("hd/c/AUTOEXEC.BAT").find("D:\\UTIL;"), std::string::npos)
        << m.read("hd/c/AUTOEXEC.BAT");
}

} // namespace
