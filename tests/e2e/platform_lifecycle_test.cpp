// How a run ends, as the host sees it: exit status, stderr, screen dumps.
#include "harness.h"

#include <algorithm>
#include <csignal>
#include <chrono>
#include <thread>

namespace {

using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

const char *kIni = "[drive A]\ntype = floppy\n[drive C]\ntype = hard\nroot = c\n";

struct Fixture {
    Machine m;
    Fixture() {
        m.dir("c");
        m.machine(kIni);
    }
};

// The title screen's frame is on the screen the dump shows.
void expect_title_frame(const e2e::Dump &d) {
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.ch(1, 1), U'\u2554');
    EXPECT_EQ(d.ch(80, 25), U'\u255D');
    EXPECT_TRUE(d.contains("Press ENTER to continue, Press ESC to cancel INSTALL"));
}

TEST(Lifecycle, KeysRunningOutEndWith124AfterTheDump) {
    Fixture f;
    // From a key script, and as the bytes of standard input (at its end).
    for (const char *env : {"", "DOS_KEYS="}) {
        SCOPED_TRACE(env);
        std::vector<std::string> e;
        if (*env) e.push_back(env);
        Result r = f.m.run("install", "", {}, "", e);
        EXPECT_EQ(r.status, 124);
        EXPECT_NE(r.err.find("key script exhausted\n"), std::string::npos) << r.err;
        expect_title_frame(r.dump);
        EXPECT_EQ(r.dump.header.rfind("mode 3 cursor ", 0), 0u) << r.dump.header;
        EXPECT_EQ(r.dump.win[0], 2);
        EXPECT_EQ(r.dump.win[3], 22);
    }
}

TEST(Lifecycle, SnapAndPeekWriteNamedDumps) {
    Fixture f;
    Result r = f.m.run("install", "<SNAP title><PEEK again><ENTER><SNAP floppy><ESC>");
    EXPECT_EQ(r.status, 0) << r.err;
    e2e::Dump title = r.snap("title"), again = r.snap("again"), floppy = r.snap("floppy");
    expect_title_frame(title);
    EXPECT_EQ(again.rows, title.rows);
    ASSERT_TRUE(floppy.ok);
    EXPECT_NE(floppy.rows, title.rows);
    EXPECT_TRUE(r.dump.contains("FORGE LEDGER not installed"));
}

TEST(Lifecycle, ReturnFromMainWritesTheDump) {
    Fixture f;
    Result r = f.m.run("bkprep", ""); // no argument: its own status 1
    EXPECT_EQ(r.status, 1) << r.err;
    ASSERT_TRUE(r.dump.ok);
    EXPECT_EQ(r.dump.header, "mode 3 cursor 1 1 window 1 1 80 25 bells 0");
}

// A bad machine file or key script stops the run before anything else:
// one line on stderr, status 125, no dump.
TEST(Lifecycle, BadStartEndsWith125AndNoDump) {
    struct Case {
        const char *name, *ini, *keys, *message;
    } cases[] = {
        {"machine", "[drive C]\ntype = hard\nroot = c\nspeed = 9\n", "<ENTER>", "machine.ini"},
        {"keys", kIni, "<ENTER>\n<SNAP ../../x>", "keys.txt:2: SNAP needs one name"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.m.machine(c.ini);
        Result r = f.m.run("install", c.keys);
        EXPECT_EQ(r.status, 125);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_FALSE(fs::exists(r.dir / "screen.txt"));
        EXPECT_TRUE(r.out.empty());
    }
}

// Started with keys from a pipe that stays open, so that the installer
// waits at its title screen; then a signal.
int run_until_signal(const Machine &m, int sig) {
    int fd[2];
    if (pipe(fd) != 0) return -1;
    pid_t pid = fork();
    if (pid == 0) {
        if (chdir(m.root().c_str()) != 0) _exit(200);
        setenv("DOS_MACHINE", m.at("machine.ini").c_str(), 1);
        setenv("DOS_SCREEN", m.at("screen.txt").c_str(), 1);
        unsetenv("DOS_KEYS");
        dup2(fd[0], 0);
        close(fd[0]);
        close(fd[1]);
        if (!freopen(m.at("stderr.txt").c_str(), "w", stderr)) _exit(201);
        std::string bin = std::string(FL_BIN_DIR) + "/install";
        execl(bin.c_str(), bin.c_str(), (char *)nullptr);
        _exit(203);
    }
    close(fd[0]);
    // Blocked in its key wait: asleep for a while, screen drawn.
    int asleep = 0;
    for (int i = 0; i < 500 && asleep < 10; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::string stat = e2e::read_file("/proc/" + std::to_string(pid) + "/stat");
        size_t p = stat.rfind(')');
        asleep = p != std::string::npos && stat.size() > p + 2 && stat[p + 2] == 'S' ? asleep + 1 : 0;
    }
    kill(pid, sig);
    int st = 0;
    waitpid(pid, &st, 0);
    close(fd[1]);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 1000 + WTERMSIG(st);
}

TEST(Lifecycle, SignalsWriteTheDumpAndExit128PlusSignal) {
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Fixture f;
        EXPECT_EQ(run_until_signal(f.m, sig), 128 + sig);
        expect_title_frame(e2e::parse_dump(f.m.read("screen.txt")));
    }
}

} // namespace
