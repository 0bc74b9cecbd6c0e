// What scripts/demo.sh says when install ends (scripts/demo-report.sh):
// installed and where, or not installed and why, told from the run's
// status, its last screen and what changed on the demo's hard disks.  Each
// case is a real run on the demo PC, then the whole report in one literal.
#include "golden.h"

#include <string>
#include <sys/stat.h>

namespace {

using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

struct Case {
    const char *name;
    std::string keys;
    int status;
    std::string report; // ROOT stands for the demo folder
};

const std::string kCopyDisk1 = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>";

const Case kCases[] = {
    {"installed_on_c", kCopyDisk1 + "<DISK A 2><ENTER><DISK A 3><ENTER><ENTER><ENTER><ENTER><ENTER>", 0,
     "\n"
     "FORGE LEDGER was installed in C:\\FL_EST, on the host:\n"
     "  ROOT/hd/c/FL_EST\n"
     "C:\\CONFIG.SYS was updated, the old one kept as C:\\CONFIG.FL.\n"
     "C:\\AUTOEXEC.BAT was updated, the old one kept as C:\\AUTOEXEC.FL.\n"},
    {"installed_on_d_without_startup_files",
     "<ENTER><ENTER>D<ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><DISK A 3><ENTER>N<ENTER>N<ENTER>N<ENTER>",
     0,
     "\n"
     "FORGE LEDGER was installed in D:\\FL_EST, on the host:\n"
     "  ROOT/hd/d/FL_EST\n"},
    {"esc_on_the_title", "<ESC>", 0,
     "\n"
     "FORGE LEDGER was not installed: INSTALL was cancelled (ESC), a question\n"
     "was answered No, or it stopped at an error it showed on the screen.\n"},
    // Disk 1 copied (its six files; beside them the record of the run,
    // for a later one), then no key for the disk 2 prompt.
    {"keys_ran_out_after_disk_1", kCopyDisk1, 124,
     "\n"
     "FORGE LEDGER was not installed: INSTALL ran out of keys (its standard input ended).\n"
     "What it wrote before it stopped stays (nothing is undone):\n"
     "  ROOT/hd/c/FL_EST/ (7 files)\n"},
};

class DemoReport : public ::testing::TestWithParam<Case> {};

// A stamp file whose change time is behind that of any file made after
// this returns (the clock of file times moves in ticks of a few ms).
void make_stamp(const fs::path &stamp) {
    e2e::write_file(stamp, "");
    struct stat s {
    }, p{};
    ASSERT_EQ(stat(stamp.c_str(), &s), 0);
    fs::path probe = stamp.string() + ".probe";
    for (;;) {
        e2e::write_file(probe, "");
        ASSERT_EQ(stat(probe.c_str(), &p), 0);
        if (p.st_ctim.tv_sec != s.st_ctim.tv_sec || p.st_ctim.tv_nsec != s.st_ctim.tv_nsec) break;
        fs::remove(probe);
    }
    fs::remove(probe);
}

TEST_P(DemoReport, SaysWhatTheRunDid) {
    const Case &c = GetParam();
    Machine m;
    const fs::path src = e2e::source_root();
    ASSERT_EQ(system(("MKDISKS=" + e2e::shell_quote(FL_BIN_DIR "/mkdisks") + " bash " + e2e::shell_quote((src / "demo/make-demo.sh").string()) +
                      " " + e2e::shell_quote(m.root().string()) + " >/dev/null")
                         .c_str()),
              0);
    const fs::path stamp = m.at(".run-started");
    make_stamp(stamp);
    Result r = m.run("install", c.keys);
    ASSERT_EQ(r.status, c.status) << r.err;

    int st = 0;
    std::string out = e2e::command_output(
        "bash " + e2e::shell_quote((src / "scripts/demo-report.sh").string()) + " " +
            e2e::shell_quote(m.root().string()) + " " + std::to_string(r.status) + " " +
            e2e::shell_quote(m.at("screen.txt").string()) + " " + e2e::shell_quote(stamp.string()),
        &st);
    EXPECT_EQ(st, 0);
    std::string want = c.report;
    for (size_t at; (at = want.find("ROOT")) != std::string::npos;)
        want.replace(at, 4, m.root().string());
    EXPECT_EQ(out, want);
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoReport, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// A stop by a signal, and Ctrl-C in particular, as the status shows it.
TEST(DemoReport, SignalsByTheirStatus) {
    Machine m;
    m.dir("hd/c");
    m.dir("hd/d");
    const fs::path stamp = m.at(".run-started");
    make_stamp(stamp);
    m.dir("hd/c/FL_EST");
    const fs::path src = e2e::source_root();
    for (auto [status, line] : {std::pair<int, std::string>{130, "INSTALL was stopped with Ctrl-C."},
                                {143, "INSTALL was stopped by signal 15."}}) {
        int st = 0;
        std::string out = e2e::command_output(
            "bash " + e2e::shell_quote((src / "scripts/demo-report.sh").string()) + " " +
                e2e::shell_quote(m.root().string()) + " " + std::to_string(status) + " " +
                e2e::shell_quote(m.at("none.txt").string()) + " " + e2e::shell_quote(stamp.string()),
            &st);
        EXPECT_EQ(st, 0);
        EXPECT_EQ(out, "\nFORGE LEDGER was not installed: " + line +
                           "\nWhat it wrote before it stopped stays (nothing is undone):\n  " +
                           m.at("hd/c/FL_EST").string() + "/ (0 files)\n");
    }
}

} // namespace
