// scripts/qemu-run.sh on its own: tiny .COM programs report in their exit
// status what FreeDOS gave them; the time limit, signals and refusals.
#include "freedos_harness.h"

#include <csignal>
#include <sys/wait.h>

namespace {

using dosrun::Outcome;
using e2e::Machine;
namespace fs = std::filesystem;

const char *kMachine = "[dos]\nversion = 3.30\npath = C:\\DOS\nstart = C:\\FL_EST\n"
                       "[drive A]\ntype = floppy\ndisk = a1 label=FLDISK1\ninserted = 1\n"
                       "[drive C]\ntype = hard\nroot = c\nlabel = HARD_C\nfree = 40960000\n"
                       "[drive D]\ntype = hard\nroot = d\nfree = 300,8,512\n";

struct Fixture {
    Machine m;
    explicit Fixture(const std::string &ini = kMachine) {
        m.machine(ini);
        dosrun::put_coms(m);
        m.dir("a1");
        m.dir("c/FL_EST");
        m.dir("d");
    }
    Outcome run(const std::string &com, const std::vector<std::string> &args = {},
                const std::vector<std::string> &env = {}) const {
        return dosrun::run(m, true, m.at("progs/" + com).string(), "", args, "", env);
    }
};

TEST(QemuRunner, WhatDosGetsAndTheExitStatus) {
    FREEDOS_NEEDED();
    struct Case {
        const char *what, *com, *arg;
        int status;
    } cases[] = {
        {"status 0", "EXITN.COM", "0", 0},
        {"status 200", "EXITN.COM", "200", 200},
        {"status 255", "EXITN.COM", "255", 255},
        {"version major", "VER.COM", "", 3},
        {"version minor", "VER.COM", "N", 30},
        {"start", "CURDIR.COM", "", 26},
        // 40960000 bytes: 80000 sectors, 2 a cluster, 40000 clusters free.
        {"free bytes, cluster size", "DFREE.COM", "A", 2},
        {"free bytes, clusters", "DFREE.COM", "B", 40000 & 255},
        {"hard drive label", "LABEL.COM", "C", 'H'},
        {"hard drive without label", "LABEL.COM", "D", 255},
        {"floppy label", "LABEL.COM", "A", 'F'},
        {"video", "MODE.COM", "", 3},
    };
    Fixture f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = f.run(c.com, {c.arg});
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.tmp_empty) << r.files;
    }
    f.m.machine("[drive C]\ntype = hard\nroot = c\nfree = 300,8,512\n[dos]\nvideo = 7\n");
    EXPECT_EQ(f.run("DFREE.COM", {"B"}).status, 300 & 255);
    EXPECT_EQ(f.run("DFREE.COM", {"A"}).status, 8);
    EXPECT_EQ(f.run("MODE.COM").status, 7);
}

TEST(QemuRunner, TimeoutEndsWithStatusOneAndOneLine) {
    FREEDOS_NEEDED();
    Fixture f;
    Outcome r = f.run("LOOP.COM", {}, {"QEMU_RUN_TIMEOUT=3"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "qemu-run: QEMU did not finish within 3 s\n");
    EXPECT_TRUE(r.tmp_empty) << r.files;
}

// A run folder far past a unix socket's 108 bytes, with blanks and commas
// in its path: the exit status (serial line) and a disk change (monitor)
// still get through, and the folder is left empty.
TEST(QemuRunner, RunFolderOfAnyPath) {
    FREEDOS_NEEDED();
    Fixture f("[dos]\nversion = 3.30\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = a1 label=FLDISK1\n"
              "disk = a2 label=OTHER2\ninserted = 1\n[drive C]\ntype = hard\nroot = c\n");
    f.m.dir("a2");
    // Sends "DISK A 2" on COM1, waits for the runner's answer, exits with
    // the first character of drive A's label (255 for none):
    //   mov si,msg / next: lodsb / test al,al / jz answer / mov bl,al
    //   mov dx,3FDh / in al,dx / test al,20h / jz $-3 / mov dx,3F8h
    //   mov al,bl / out dx,al / jmp next
    //   answer: mov dx,3FDh / in al,dx / test al,1 / jz $-3 / mov dx,3F8h
    //   in al,dx / then as LABEL.COM on "A:\*.*"
    f.m.file("progs/CHANGE.COM",
             dosrun::hex("be3e01ac84c0741288c3bafd03eca82074fbbaf80388d8eeebe9bafd03eca80174fbbaf803ecb44eb908"
                         "00ba4801cd217207a09e00b44ccd21b8ff4ccd214449534b204120320a00413a5c2a2e2a00"));
    const fs::path deep = f.m.at("tmp") / ("a folder, with blanks, and commas " + std::string(100, 'x'));
    fs::create_directories(deep);
    Outcome r = f.run("CHANGE.COM", {}, {"TMPDIR=" + deep.string()});
    EXPECT_EQ(r.status, 'O') << r.err;
    EXPECT_TRUE(fs::is_empty(deep)) << r.files;
}

// Lists the QEMU processes that run in a folder below dir (the runner
// starts QEMU in its run folder and names the run's files relative to it).
std::vector<pid_t> qemus_with(const fs::path &dir) {
    const std::string below = fs::canonical(dir).string() + "/";
    return dosrun::processes("qemu-system-i386", [&below](const fs::path &proc, const std::string &) {
        std::error_code ec;
        fs::path cwd = fs::read_symlink(proc / "cwd", ec);
        return !ec && cwd.string().rfind(below, 0) == 0;
    });
}

TEST(QemuRunner, SignalOrKillLeavesNoQemuAndNoFolder) {
    FREEDOS_NEEDED();
    for (int sig : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(sig);
        Fixture f;
        fs::create_directories(f.m.at("tmp"));
        std::string com = f.m.at("progs/LOOP.COM").string();
        pid_t pid = fork();
        if (pid == 0) {
            setenv("TMPDIR", f.m.at("tmp").c_str(), 1);
            setenv("DOS_MACHINE", f.m.at("machine.ini").c_str(), 1);
            setenv("FL_HOST_BIN", FL_BIN_DIR, 1);
            if (!freopen("/dev/null", "w", stderr)) _exit(201);
            execl(FL_RUNNER, FL_RUNNER, com.c_str(), (char *)nullptr);
            _exit(203);
        }
        for (int i = 0; i < 200 && qemus_with(f.m.at("tmp")).empty(); i++)
            usleep(50000);
        ASSERT_FALSE(qemus_with(f.m.at("tmp")).empty());
        kill(pid, sig);
        int st = 0;
        waitpid(pid, &st, 0);
        if (sig == SIGTERM) {
            EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
        }
        std::vector<pid_t> left;
        for (int i = 0; i < 40 && !(left = qemus_with(f.m.at("tmp"))).empty(); i++)
            usleep(50000);
        EXPECT_TRUE(left.empty());
        for (pid_t p : left)
            kill(p, SIGKILL);
        // After SIGKILL the folder stays until the next run.
        EXPECT_EQ(fs::is_empty(f.m.at("tmp")), sig == SIGTERM);
        Outcome r = f.run("EXITN.COM", {"3"});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_TRUE(r.tmp_empty) << r.files;
    }
}

TEST(QemuRunner, SettingsFreeDosCannotGiveRefused) {
    FREEDOS_NEEDED();
    const std::string c = "[drive C]\ntype = hard\nroot = c\n";
    struct Case {
        std::string ini;
        const char *key;
    } cases[] = {
        {c + "readonly = yes\n", "readonly"},
        {c + "fault = fat\n", "fault"},
        {c + "free = 100,3,512\n", "free"},
        {c + "free = 100,4,256\n", "free"},
        {c + "[dos]\nmemory = 100000\n", "memory"},
        {"[drive D]\ntype = hard\nroot = c\n", "drive C (FreeDOS boots from it)"},
        {c + "[drive E]\ntype = floppy\n", "drive E (floppy drives are A and B)"},
        {c + "[drive A]\ntype = floppy\ndisk = a1\nfault = fat\n", "fault"},
        {c + "[drive A]\ntype = floppy\ndisk = a1\ninserted = 0\n[dos]\nstart = A:\\\n",
         "start (an empty drive)"},
        {c + "[dos]\npath = C:\\A|B\n", "path"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ini);
        Fixture f(k.ini);
        Outcome r = f.run("EXITN.COM", {"0"});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, std::string("unsupported under FreeDOS: ") + k.key + "\n");
        EXPECT_TRUE(r.tmp_empty) << r.files;
    }
}

} // namespace
