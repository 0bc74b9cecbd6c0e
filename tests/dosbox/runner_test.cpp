// scripts/dosbox-run.sh on its own: tiny .COM programs of a few bytes each
// (assembled from the lines beside them) report what DOSBox gave them in
// their exit status; the machine file's faults and the settings DOSBox
// cannot give are checked against the host build's answers.
#include "dosbox_harness.h"

#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unordered_map>

namespace {

using dosbox::Outcome;
using e2e::Machine;
namespace fs = std::filesystem;

std::string hex(const char *h) {
    std::string s;
    for (; h[0] && h[1]; h += 2)
        s += (char)std::stoi(std::string(h, 2), nullptr, 16);
    return s;
}

struct Com {
    const char *name, *code;
};

// Each exits with what it found.
const Com kComs[] = {
    // The decimal number in the command tail.
    {"EXITN.COM", "31c0be81008a1c4680fb2074f880eb30721080fb09770bb10af6e100d88a1c46ebebb44ccd21"},
    // Int 21h 30h: the major version; with the tail " N" the minor.
    {"VER.COM", "b430cd21803e82004e750288e0b44ccd21"},
    // Int 21h 36h on the current drive: sectors per cluster; with " B" the
    // low byte of the free clusters.
    {"DFREE.COM", "b43630d2cd21803e820042750288d8b44ccd21"},
    // 10 * current drive (0 = A) + length of its current directory.
    {"CURDIR.COM", "b44730d2be2201cd2131c9803c0074044641ebf7b419cd21b30af6e300c8b44ccd21"},
    // The first character of the volume label of the drive in the tail
    // (" C"), 255 when the label search finds none.
    {"LABEL.COM", "a08200a21e01b44eb90800ba1e01cd217207a09e00b44ccd21b8ff4ccd21413a5c2a2e2a00"},
    // Int 10h 0Fh: the video mode.
    {"MODE.COM", "b40fcd10b44ccd21"},
    // Writes its command tail to T.OUT in the current directory, exits 7.
    {"WRITE.COM", "b43c31c9ba2101cd2189c3b44031c98a0e8000ba8100cd21b43ecd21b8074ccd21542e4f555400"},
    // Never ends.
    {"LOOP.COM", "ebfe"},
};

struct Fixture {
    Machine m;
    explicit Fixture(const std::string &ini);
    Outcome run(const std::string &com, const std::vector<std::string> &args = {},
                const std::string &keys = "", const std::string &cwd = "",
                const std::vector<std::string> &env = {}) const {
        return dosbox::run(m, true, m.at("progs/" + com).string(), keys, args, cwd, env);
    }
};

const char *kMachine = "[dos]\nversion = 3.30\npath = C:\\DOS;C:\\UTIL\nstart = C:\\FL_EST\n"
                       "[drive A]\ntype = floppy\ndisk = a1 label=FLDISK1\ndisk = a2\ninserted = 1\n"
                       "free = 20000,4,512\n"
                       "[drive C]\ntype = hard\nroot = c\nlabel = HARD_C\nfree = 40960000\n"
                       "[drive D]\ntype = hard\nroot = d\n";

Fixture::Fixture(const std::string &ini = kMachine) {
    m.machine(ini);
    for (const Com &c : kComs)
        m.file(std::string("progs/") + c.name, hex(c.code));
    m.dir("a1");
    m.dir("a2");
    m.dir("c/FL_EST");
    m.dir("d");
}

TEST(Runner, ExitStatusCarriedOutExactly) {
    DOSBOX_NEEDED(false);
    Fixture f;
    for (int status : {0, 1, 42, 124, 200, 255}) {
        SCOPED_TRACE(status);
        Outcome r = f.run("EXITN.COM", {std::to_string(status)});
        EXPECT_EQ(r.status, status);
        EXPECT_EQ(r.err, status == 124 ? "key script exhausted\n" : "");
        EXPECT_TRUE(r.tmp_empty) << r.files;
    }
}

TEST(Runner, MachineFileSettingsReachDos) {
    DOSBOX_NEEDED(false);
    struct Case {
        const char *what, *com, *arg;
        int status;
    } cases[] = {
        {"version major", "VER.COM", "", 3},
        {"version minor", "VER.COM", "N", 30},
        // start = C:\FL_EST: drive 2, six characters.
        {"start", "CURDIR.COM", "", 26},
        // 40960000 bytes: 80000 sectors, 2 a cluster, 40000 clusters (low byte 64).
        {"free bytes, cluster size", "DFREE.COM", "A", 2},
        {"free bytes, clusters", "DFREE.COM", "B", 40000 & 255},
        {"hard drive label", "LABEL.COM", "C", 'H'},
        {"hard drive without label", "LABEL.COM", "D", 255},
        {"floppy label", "LABEL.COM", "A", 'F'},
        {"drive that does not exist", "LABEL.COM", "E", 255},
        {"video", "MODE.COM", "", 3},
    };
    Fixture f;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Outcome r = f.run(c.com, {c.arg});
        EXPECT_EQ(r.status, c.status) << r.err;
    }
}

TEST(Runner, OtherMachines) {
    DOSBOX_NEEDED(false);
    struct Case {
        const char *what, *ini, *com, *arg, *cwd;
        int status;
    } cases[] = {
        {"no start: the host directory's drive and directory",
         "[drive C]\ntype = hard\nroot = c\n[drive D]\ntype = hard\nroot = d\n", "CURDIR.COM", "", "d/SUB",
         33},
        {"no start outside every root: C:\\", "[drive C]\ntype = hard\nroot = c\n", "CURDIR.COM", "", "", 20},
        {"second disk in, without label",
         "[drive A]\ntype = floppy\ndisk = a1 label=X\ndisk = a2\ninserted = 2\n[drive C]\ntype = hard\nroot "
         "= c\n",
         "LABEL.COM", "A", "", 255},
        {"empty floppy: no drive",
         "[drive A]\ntype = floppy\ndisk = a1 label=X\ninserted = 0\n[drive C]\nroot = c\n", "LABEL.COM", "A",
         "", 255},
        {"video 7", "[dos]\nvideo = 7\n[drive C]\ntype = hard\nroot = c\n", "MODE.COM", "", "", 7},
        {"video 1", "[dos]\nvideo = 1\n[drive C]\ntype = hard\nroot = c\n", "MODE.COM", "", "", 1},
        {"free as three figures", "[drive C]\ntype = hard\nroot = c\nfree = 300,8,512\n", "DFREE.COM", "B",
         "", 300 & 255},
        {"the version's minor as two digits", "[dos]\nversion = 3.05\n[drive C]\ntype = hard\nroot = c\n",
         "VER.COM", "N", "", 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(c.ini);
        f.m.dir("d/SUB");
        Outcome r = f.run(c.com, {c.arg}, "", c.cwd);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_TRUE(r.tmp_empty);
    }
}

TEST(Runner, ProgramWritesOnTheHostWithItsArguments) {
    DOSBOX_NEEDED(false);
    Fixture f;
    Outcome r = f.run("WRITE.COM", {"two", "words"});
    EXPECT_EQ(r.status, 7) << r.err;
    EXPECT_EQ(f.m.read("c/FL_EST/T.OUT"), " two words");
}

TEST(Runner, TimeoutEndsWithStatusOneAndOneLine) {
    DOSBOX_NEEDED(false);
    Fixture f;
    Outcome r = f.run("LOOP.COM", {}, "", "", {"DOSBOX_RUN_TIMEOUT=2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dosbox-run: DOSBox did not finish within 2 s\n");
    EXPECT_TRUE(r.tmp_empty) << r.files;
}

// Starts the runner on LOOP.COM in the background.
pid_t start_runner(const Fixture &f) {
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
    return pid;
}

// Lists the DOSBox processes whose current directory lies below dir.
std::vector<pid_t> dosboxes_below(const fs::path &dir) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = e2e::read_file(e.path() / "cmdline");
        std::string argv0 = cmd.substr(0, cmd.find('\0'));
        fs::path cwd = fs::read_symlink(e.path() / "cwd", ec);
        if (ec || fs::path(argv0).filename() != "dosbox") continue;
        if (cwd.string().rfind(dir.string() + "/", 0) == 0) out.push_back(std::stoi(n));
    }
    return out;
}

TEST(Runner, SignalEndsDosboxAndLeavesNothing) {
    DOSBOX_NEEDED(false);
    Fixture f;
    pid_t pid = start_runner(f);
    for (int i = 0; i < 200 && dosboxes_below(f.m.at("tmp")).empty(); i++)
        usleep(50000);
    // A second run beside it leaves the running one and its folder alone.
    Outcome beside = f.run("EXITN.COM", {"3"});
    EXPECT_EQ(beside.status, 3) << beside.err;
    EXPECT_FALSE(dosboxes_below(f.m.at("tmp")).empty());
    EXPECT_FALSE(fs::is_empty(f.m.at("tmp")));
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
    EXPECT_TRUE(dosboxes_below(f.m.at("tmp")).empty());
    EXPECT_TRUE(fs::is_empty(f.m.at("tmp")));
}

// SIGKILL gives the runner no chance to clean up: DOSBox dies with it all
// the same, and the next run removes the folder left behind.
TEST(Runner, KilledRunnerLeavesNoDosboxAndTheNextRunItsFolder) {
    DOSBOX_NEEDED(false);
    Fixture f;
    pid_t pid = start_runner(f);
    for (int i = 0; i < 200 && dosboxes_below(f.m.at("tmp")).empty(); i++)
        usleep(50000);
    ASSERT_FALSE(dosboxes_below(f.m.at("tmp")).empty());
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    std::vector<pid_t> left;
    for (int i = 0; i < 40 && !(left = dosboxes_below(f.m.at("tmp"))).empty(); i++)
        usleep(50000);
    EXPECT_TRUE(left.empty());
    for (pid_t p : left)
        kill(p, SIGKILL);
    EXPECT_FALSE(fs::is_empty(f.m.at("tmp")));
    Outcome r = f.run("EXITN.COM", {"3"});
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_TRUE(r.tmp_empty) << r.files;
}

// Settings DOSBox cannot give: refused before DOSBox starts.
TEST(Runner, UnsupportedSettingsRefused) {
    const std::string c = "[drive C]\ntype = hard\nroot = c\n";
    struct Case {
        std::string ini, key;
    } cases[] = {
        {c + "capacity = 1000\n", "capacity"},
        {c + "readonly = yes\n", "readonly"},
        {c + "fault = fat\n", "fault"},
        {"[dos]\nmemory = 1000\n" + c, "memory"},
        {"[dos]\nkill_after = 5\n" + c, "kill_after"},
        {"[dos]\nTerm_After = 0\n" + c, "term_after"},
        // Of two stop keys the one in force, the last, is named.
        {c + "[dos]\nfail_after = 18446744073709551609\nkill_after = 1\n", "kill_after"},
        {c + "free = 100,512,512\n", "free"},
        {c + "label = TWO WORDS\n", "label"},
        {c + "[drive A]\ntype = floppy\ndisk = a1 label=A B\n", "label"},
        {c + "[drive Z]\ntype = hard\nroot = c\n", "drive Z"},
        {"[dos]\nstart = A:\\\n[drive A]\ntype = floppy\n" + c, "start"},
        {"[dos]\npath = C:\\DOS|MORE\n" + c, "path"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ini);
        Fixture f(k.ini);
        Outcome r = f.run("EXITN.COM", {"3"});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, "unsupported under DOSBox: " + k.key + "\n");
        EXPECT_TRUE(r.tmp_empty);
    }
    // Settings equal to the defaults are no refusal.
    Fixture f(c + "readonly = no\nfault = none\n");
    if (dosbox::missing(false).empty()) {
        EXPECT_EQ(f.run("EXITN.COM", {"3"}).status, 3);
    }
}

// Faults in the machine file or the key script: the runner takes the machine
// from the host build's dos-machine, so the line and status are the host
// build's, whichever fault a script holds first.  Nothing here reaches DOSBox.
TEST(Runner, FaultsAsTheHostBuild) {
    const std::string c = "[drive C]\ntype = hard\nroot = c\n";
    const std::string a = "[drive A]\ntype = floppy\ndisk = a1\ndisk = a2\n" + c;
    struct Case {
        std::string ini, keys;
    } cases[] = {
        {c, "<DISK B 1><FOO>"},
        {c, "<FOO><DISK B 1>"},
        {a, "ab<DISK A 3>\n<SNAP a/b>"},
        {a, "x\n\n<disk a 2><DISK a 99><BS>"},
        {a, "<DISK A 2>\n<ENTER\n>"},
        {a, "<DISK A 100>"},
        {c, "<KEY 256>"},
        {c, "<ASYNC>"},
        {c, "<" + std::string(128, 'x') + ">"},
        {c, "<#" + std::string(300, 'x') + "><DISK C 1>"},
        {c, "<SNAP ok><PEEK ../x>"},
        {"[dos]\nversion = 6.2\n" + c, "<FOO>"},
        {c + "colour\xe9 = blue\n", ""},
        {"[drive D]\nroot = caf\xe9\n" + c, ""},
        {"[dos]\nkill_after = 1\nKILL_AFTER = 2\n" + c, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ini + " / " + k.keys);
        Fixture f(k.ini);
        Outcome host = dosbox::run(f.m, false, "bkprep", k.keys, {"B"});
        Outcome dos = f.run("EXITN.COM", {"3"}, k.keys);
        EXPECT_EQ(host.status, 125);
        EXPECT_EQ(dos.status, host.status);
        EXPECT_NE(host.err.find(":"), std::string::npos);
        EXPECT_EQ(dos.err, host.err);
        EXPECT_TRUE(dos.tmp_empty);
    }
    // Inputs that are no files of their kind.
    Fixture f;
    Machine files;
    files.dir("dir");
    ASSERT_EQ(mkfifo(files.at("fifo.ini").c_str(), 0644), 0);
    for (const std::string &env :
         {"DOS_MACHINE=" + files.at("dir").string(), "DOS_MACHINE=" + files.at("fifo.ini").string(),
          "DOS_KEYS=" + files.at("dir").string(), "DOS_KEYS=" + files.at("none.txt").string(),
          std::string("DOS_KEYS=/dev/zero")}) {
        SCOPED_TRACE(env);
        Outcome host = dosbox::run(f.m, false, "bkprep", "", {"B"}, "", {env});
        Outcome dos = f.run("EXITN.COM", {"3"}, "", "", {env});
        EXPECT_EQ(host.status, 125);
        EXPECT_EQ(dos.status, host.status);
        EXPECT_EQ(dos.err, host.err);
    }
}

// DOSBOX_RUN_TIMEOUT is a number of seconds above 0; anything else is one
// line and 125 before anything runs.
TEST(Runner, BadTimeoutSettingRefused) {
    Fixture f;
    for (const char *v : {"abc", "", "nan", "-1", "inf", "0", "0.0", "1e400", " 5", "5s"}) {
        SCOPED_TRACE(v);
        Outcome r = f.run("EXITN.COM", {"3"}, "", "", {std::string("DOSBOX_RUN_TIMEOUT=") + v});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, std::string("dosbox-run: bad DOSBOX_RUN_TIMEOUT '") + v + "' (seconds, a number above 0)\n");
        EXPECT_TRUE(r.tmp_empty);
    }
}

// A key script that is a FIFO: read to its end within the time limit, never
// past it.  (`timeout` ends a runner that would hang, as a failure.)
TEST(Runner, KeyScriptFifoWithinTheTimeLimit) {
    struct Case {
        const char *what;
        int writer; // 0: none; 1: holds the FIFO open and writes nothing; 2 and 3: writes a script and closes it
        int status;
        const char *err;
    } cases[] = {
        {"no writer", 0, 1, "dosbox-run: reading the machine file and key script did not finish within 2 s\n"},
        {"a writer that never ends", 1, 1,
         "dosbox-run: reading the machine file and key script did not finish within 2 s\n"},
        {"a script with a fault", 2, 125, ":1: unknown token <FOO>\n"},
        {"a sound script: the run goes on", 3, 3, ""}, // last: it needs DOSBox
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        if (k.writer == 3) DOSBOX_NEEDED(false);
        Fixture f;
        std::string fifo = f.m.at("keys.fifo").string();
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        pid_t writer = -1;
        if (k.writer) {
            writer = fork();
            if (writer == 0) {
                int fd = open(fifo.c_str(), O_WRONLY);
                if (k.writer == 2 && write(fd, "ab<FOO>", 7) != 7) _exit(1);
                if (k.writer == 3 && write(fd, "ab<ENTER>", 9) != 9) _exit(1);
                if (k.writer == 1) sleep(60);
                _exit(0);
            }
        }
        fs::create_directories(f.m.at("tmp"));
        e2e::Result r = f.m.exec({"timeout", "-s", "KILL", "60", FL_RUNNER, f.m.at("progs/EXITN.COM").string(), "3"},
                                 "", "",
                                 {"DOS_KEYS=" + fifo, std::string("DOSBOX_RUN_TIMEOUT=") + (k.writer == 3 ? "50" : "2"),
                                  "TMPDIR=" + f.m.at("tmp").string(),
                                  "FL_HOST_BIN=" FL_BIN_DIR});
        if (writer > 0) {
            kill(writer, SIGKILL);
            waitpid(writer, nullptr, 0);
        }
        EXPECT_EQ(r.status, k.status);
        EXPECT_EQ(r.err, k.status == 125 ? fifo + k.err : std::string(k.err));
        EXPECT_TRUE(fs::is_empty(f.m.at("tmp")));
    }
}

// Dumps under DOS are named by a 32-bit hash of their names: two names of
// the same hash cannot both be carried back.
TEST(Runner, DumpNamesOfTheSameHashRefused) {
    std::unordered_map<uint32_t, std::string> seen;
    std::string a, b;
    for (int i = 0; a.empty(); i++) {
        std::string n = "n" + std::to_string(i);
        auto [it, fresh] = seen.emplace(dosbox::fnv1a(n), n);
        if (!fresh) a = it->second, b = n;
    }
    Fixture f;
    Outcome r = f.run("EXITN.COM", {"3"}, "<SNAP " + a + "><PEEK " + b + "><ENTER>");
    char h[16];
    snprintf(h, sizeof h, "%08X", dosbox::fnv1a(a));
    EXPECT_EQ(r.status, 125);
    EXPECT_EQ(r.err, "unsupported under DOSBox: dump names " + a + " and " + b + " (both " + h + ".SNP)\n");
}

} // namespace
