// The host's options on the two programs, and the word on the default PC.
#include "harness.h"

namespace {

using e2e::Machine;
using e2e::Result;

struct Fixture {
    Machine m;
    Fixture() {
        m.dir("c");
        m.machine("[drive A]\ntype = floppy\n[drive C]\ntype = hard\nroot = c\n");
    }
    // A run on the default PC (no machine file), with the host directory
    // c/ as C:.
    Result run(const char *program, const std::vector<std::string> &args, const char *keys = "") const {
        return m.run(program, keys, args, "c", {"DOS_MACHINE="});
    }
    bool c_empty() const { return e2e::fs::is_empty(m.at("c")); }
};

// --help and --version print the usage and start nothing; an unknown
// option is refused with the usage on stderr.  Only arguments beginning
// with -- are the host's: the rest are the DOS program's, as before.
TEST(HostOptions, UsageOrTheProgram) {
    struct Case {
        const char *program;
        std::vector<std::string> args;
        int status;
        const char *out, *err; // expected in stdout / stderr ("" for nothing)
    } cases[] = {
        {"install", {"--help"}, 0, "Usage: install", ""},
        {"install", {"--version"}, 0, "install ", ""},
        {"bkprep", {"--help"}, 0, "Usage: bkprep", ""},
        {"bkprep", {"B", "--version"}, 0, "bkprep ", ""},
        {"install", {"--frob"}, 125, "", "install: unknown option --frob\n"},
        {"install", {"--help", "--"}, 125, "", "install: unknown option --\n"},
        {"bkprep", {"--x", "B"}, 125, "", "bkprep: unknown option --x\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + c.args[0]);
        Fixture f;
        Result r = f.run(c.program, c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        const std::string &usage = c.status == 0 ? r.out : r.err;
        for (const char *word : {"DOS_MACHINE", "DOS_KEYS", "DOS_SCREEN", "docs/machine-file.md"})
            EXPECT_NE(usage.find(word), std::string::npos) << word << "\n" << usage;
        if (*c.out) {
            EXPECT_EQ(r.out.rfind(c.out, 0), 0u) << r.out;
            EXPECT_EQ(r.err, "");
        } else {
            EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << r.err;
            EXPECT_EQ(r.out, "");
        }
        // Nothing ran: no screen dump, nothing written on C:.
        EXPECT_FALSE(f.m.exists("screen.txt"));
        EXPECT_TRUE(f.c_empty());
    }
}

// Arguments without -- are the program's.  BKPREP answers a DOS argument
// that is neither B nor R with 0, having removed its markers.
TEST(HostOptions, OtherArgumentsReachTheProgram) {
    for (const char *arg : {"-h", "/?", "X-"}) {
        SCOPED_TRACE(arg);
        Fixture f;
        f.m.file("c/BKPREP.DAT", "FL");
        Result r = f.run("bkprep", {arg});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_FALSE(f.m.exists("c/BKPREP.DAT"));
        EXPECT_EQ(r.out, "");
    }
}

// The default PC's C: is wherever the user happened to be: the run's last
// line says which directory that was.  A machine file's run says nothing.
TEST(HostOptions, TheDefaultPcSaysWhichDirectoryWasC) {
    Fixture f;
    Result r = f.run("install", {}, "<ESC>");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err,
              "install: no machine file, so drive C: was the host directory " + f.m.at("c").string() + "\n");
    EXPECT_TRUE(r.dump.contains("FORGE LEDGER not installed"));

    r = f.m.run("install", "<ESC>");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

} // namespace
