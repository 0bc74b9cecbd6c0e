// scripts/dosbox-run.sh on its own: tiny .COM programs of a few bytes each
// (assembled from the lines beside them) report what DOSBox gave them in
// their exit status; the machine file's faults and the settings DOSBox
// cannot give are checked against the host build's answers.
#include "dosbox_harness.h"

#include <csignal>
#include <random>
#include <sys/stat.h>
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

TEST(Runner, SignalEndsDosboxAndLeavesNothing) {
    DOSBOX_NEEDED(false);
    Fixture f;
    fs::create_directories(f.m.at("tmp"));
    std::string com = f.m.at("progs/LOOP.COM").string();
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TMPDIR", f.m.at("tmp").c_str(), 1);
        setenv("DOS_MACHINE", f.m.at("machine.ini").c_str(), 1);
        if (!freopen("/dev/null", "w", stderr)) _exit(201);
        execl(FL_RUNNER, FL_RUNNER, com.c_str(), (char *)nullptr);
        _exit(203);
    }
    // Until DOSBox runs: its run folder is there.
    for (int i = 0; i < 100 && fs::is_empty(f.m.at("tmp")); i++)
        usleep(50000);
    usleep(300000);
    kill(pid, SIGTERM);
    int st = 0;
    waitpid(pid, &st, 0);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 128 + SIGTERM) << st;
    EXPECT_TRUE(fs::is_empty(f.m.at("tmp")));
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
        {c + "[dos]\nfail_after = 18446744073709551609\nkill_after = 1\n", "fail_after"},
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

// A bad machine file or key script: the same line and status as the host
// build gives (the runner reads both itself, before DOSBox starts).
TEST(Runner, BadMachineFileAndKeyScriptAsTheHostBuild) {
    const std::string c = "[drive C]\ntype = hard\nroot = c\n";
    struct Case {
        std::string ini, keys;
    } cases[] = {
        {"[dos]\nversion = 6.2\n" + c, ""},
        {"[dos]\nversion = 6.22\n   7\n" + c, ""}, // an indented line is a line of its own
        {c + "colour = blue\n", ""},
        {"[drives]\nx = 1\n" + c, ""},
        {"\xEF\xBB\xBF[dos]\nvideo = 4 ; no such mode\n" + c, ""},
        {"[drive C]\ntype = hard\nroot = nowhere\n", ""},
        {c + "just words\n", ""},
        {"[dos]\nstart = E:\\\n" + c, ""},
        {"[drive A]\ntype = floppy\ndisk = a1\ninserted = 2\n" + c, ""},
        {"[drive A]\ntype = floppy\ndisk = a1 label=TOOLONGLABEL1\n" + c, ""},
        {"[drive A]\ntype = floppy\ndisk = missing\n" + c, ""},
        {"[drive A]\ntype = floppy\ndisk = a1 label=ab*cd\n" + c, ""},
        {c + "label = x y.z\n", ""},
        {"[drive A]\ntype = floppy\ndisk = progs/LOOP.COM\n" + c, ""}, // too short for an image
        {"[drive A]\ntype = floppy\ndisk = machine.ini\n" + c, ""},    // no FAT file system
        {"[drive D]\nlabel = X\n" + c, ""},
        {c + "free = 1,2\n", ""},
        {"key = value\n" + c, ""},
        {c + "[drive C]\n[dos\n", ""},
        {c, "<ENTER><FOO>"},
        {c, "ab\n<SNAP a/b>"},
        {c, "<DISK C 1>"},
        {"[drive A]\ntype = floppy\ndisk = a1\n" + c, "<DISK A 2>"},
        {c, "<ENTER\n>"},
        {c, "<KEY 256>"},
        {c, "<" + std::string(128, 'x') + ">"},
        {c, "<ASYNC>"},
        // The line limits: 198 characters pass, 199 do not; a NUL anywhere.
        {c + ";" + std::string(197, 'x') + "\nbad = 1\n", ""},
        {c + ";" + std::string(198, 'x') + "\n", ""},
        {"  \t" + c + "   ; " + std::string(195, ' ') + "\nbad = 1\n", ""},
        {c + "label = A" + std::string(1, '\0') + "B\n", ""},
        {std::string("; a\0b\n", 6) + c, ""},
        {c + "bad = 1\n" + std::string("x\0", 2), ""}, // the first fault counts
        // Keys and sections given twice; only a drive's disk repeats.
        {c + "ROOT = c\n", ""},
        {"[dos]\npath = C:\\DOS\nPath = C:\\\n" + c, ""},
        {"[dos]\ndisk = a1\ndisk = a1\n" + c, ""},
        {"[drive A]\ntype = floppy\ndisk = a1\nDISK = a2\ninserted = 3\n" + c, ""},
        {c + "[Drive  c]\nroot = d\n", ""},
        {"[dos]\n" + c + "[DOS]\n", ""},
        {"[dos]\n" + c + "[dos ;x]\n", ""}, // a header the reader sees, inih does not
        {c + "[drive C ]\nroot = c\n", ""},
        {c + "  type = hard\n", ""},
        // What a drive of that type has no use for.
        {"[drive A]\ntype = floppy\ndisk = a1\nroot = c\n" + c, ""},
        {"[drive A]\ntype = floppy\ndisk = a1\nlabel = FLDISK1\n" + c, ""},
        {c + "inserted = 1\n", ""},
        {"[drive A]\nlabel = X\ntype = floppy\n" + c, ""},
        // The test-only stop keys are read as the host build reads them.
        {"[dos]\nkill_after = soon\n" + c, ""},
        {"[dos]\nterm_after = 18446744073709551610\n" + c, ""},
        {c + "fail_after = 1\n", ""},
        {"[dos]\nkill_after = 1\n" + c + "colour = blue\n", ""},
        {"[dos]\nkill_after = 1\nKILL_AFTER = 2\n" + c, ""},
        // inih's own syntax: a ';' after a blank starts a comment anywhere.
        {c + "label ;x = y\n", ""},
        {"[dos]\nversion = 6.22;x\n" + c, ""},
        // Bytes beyond ASCII: no blank, no letter, and shown as they are.
        {c + "colour\xe9 = blue\n", ""},
        {"[dos]\nversion = 6.22\xa0\n" + c, ""},
        {"[dos]\nversion = 6.22\x85\n" + c, ""},
        {"[drive D]\nroot = caf\xc3\xa9\nlabel = x y.z\n" + c, ""},
        {"[drive D]\nroot = caf\xe9\nlabel = x y.z\n" + c, ""},
        // inih passes over a second byte-order mark, the reader does not.
        {"\xEF\xBB\xBF  \xEF\xBB\xBF[dos]\npath = x\npath = y\n" + c, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.ini + " / " + k.keys);
        Fixture f(k.ini);
        f.m.dir("caf\xc3\xa9");
        Outcome host = dosbox::run(f.m, false, "bkprep", k.keys, {"B"});
        Outcome dos = f.run("EXITN.COM", {"3"}, k.keys);
        EXPECT_EQ(host.status, 125);
        EXPECT_EQ(dos.status, 125);
        EXPECT_NE(host.err.find(":"), std::string::npos);
        EXPECT_EQ(dos.err, host.err);
    }
    // A machine file that is no regular file, or too large to be one.
    // (In a tree of their own: the runs list their own tree, reading every file.)
    Fixture f;
    Machine files;
    files.dir("dir.ini");
    files.dir("c");
    ASSERT_EQ(mkfifo(files.at("fifo.ini").c_str(), 0644), 0);
    files.file("large.ini", c + std::string(65536 - c.size(), ';'));
    files.file("over.ini", c + std::string(65537 - c.size(), ';'));
    for (std::string path : {files.at("dir.ini").string(), files.at("fifo.ini").string(), std::string("/dev/null"),
                             files.at("none.ini").string(), files.at("over.ini").string(),
                             files.at("large.ini").string()}) {
        SCOPED_TRACE(path);
        Outcome host = dosbox::run(f.m, false, "bkprep", "<FOO>", {"B"}, "", {"DOS_MACHINE=" + path});
        Outcome dos = f.run("EXITN.COM", {"3"}, "<FOO>", "", {"DOS_MACHINE=" + path});
        EXPECT_EQ(host.status, 125);
        EXPECT_EQ(dos.status, 125);
        EXPECT_NE(host.err.find(path), std::string::npos);
        EXPECT_EQ(dos.err, host.err);
    }
    // A key script that cannot be read, or that has no end.
    for (const std::string &env : {"DOS_KEYS=" + f.m.at("none.txt").string(), std::string("DOS_KEYS=/dev/zero")}) {
        SCOPED_TRACE(env);
        Outcome host = dosbox::run(f.m, false, "bkprep", "", {"B"}, "", {env});
        Outcome dos = f.run("EXITN.COM", {"3"}, "", "", {env});
        EXPECT_EQ(host.status, 125);
        EXPECT_EQ(dos.status, 125);
        EXPECT_EQ(dos.err, host.err);
    }
}

// Machine files put together at random from the pieces the reader's rules
// are about: the runner and the host build give the same line for each.
// The key script is bad too, so that a sound file ends in its message and
// DOSBox never starts.
TEST(Runner, RandomMachineFilesReadAsTheHostBuild) {
    const char *pieces[] = {
        "[dos]", "[DOS]", "[drive C]", "[Drive  c]", "[drive A]", "[drive a]", "[drive D]", "[drive 1]",
        "[drives]", "[dos ;x]", "[dos", "[drive C ]", "type = floppy", "type = hard", "TYPE = Hard",
        "root = c", "Root = d", "root = nowhere", "disk = a1", "disk = a2 label=two", "Disk = a1 label=A*B",
        "inserted = 1", "inserted = 2", "label = HARD_C", "label = x y.z", "version = 3.30", "version = 6.2",
        "path = C:\\DOS", "start = C:\\", "start = E:\\", "video = 7", "free = 1,2", "free = 300,8,512",
        "memory = 640", "kill_after = 5", "term_after = x", "fail_after = 0", "readonly = maybe",
        "capacity = 1", "fault = fat", "colour = blue", "just words", "key ;x = y", "= 1", ": 1",
        "; a comment", "# a comment", "",
    };
    std::mt19937 rng(20261224);
    auto pick = [&](size_t n) { return (size_t)(rng() % n); };
    for (int i = 0; i < 150; i++) {
        std::string ini;
        if (pick(8) == 0) ini += "\xEF\xBB\xBF";
        for (size_t n = 2 + pick(8); n > 0; n--) {
            std::string line = pieces[pick(sizeof pieces / sizeof *pieces)];
            switch (pick(12)) {
            case 0: line = "  " + line; break;
            case 1: line = "\t" + line; break;
            case 2: line += " ; note"; break;
            case 3: line += "\r"; break;
            case 4: line.insert(pick(line.size() + 1), 1, '\0'); break;
            case 5: line += std::string(190 + pick(16), ' ') + "x"; break;
            case 6: line += "\r\x02"; break;
            }
            ini += line + "\n";
        }
        SCOPED_TRACE(testing::PrintToString(ini));
        Fixture f(ini);
        Outcome host = dosbox::run(f.m, false, "bkprep", "<FOO>", {"B"});
        Outcome dos = f.run("EXITN.COM", {"3"}, "<FOO>");
        EXPECT_EQ(host.status, 125);
        EXPECT_EQ(dos.status, host.status);
        EXPECT_EQ(dos.err, host.err);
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
