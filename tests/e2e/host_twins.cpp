// Host names that DOS sees as one (CONFIG.SYS beside config.sys): DOS sees
// the first in name order, and no DOS call ever uncovers the other.  A
// delete or rename of the name fails before anything changes, so the
// startup files stay as they were and the run says why.
#include "harness.h"

#include <string>
#include <vector>

namespace {

using e2e::Machine;
using e2e::Result;

struct TwinCase {
    const char *what;
    std::vector<std::pair<std::string, std::string>> files; // on C: before, and after
    const char *keys;    // from the CONFIG.SYS question on
    const char *message; // the failure shown
    std::vector<std::string> absent; // never made, or removed again
};

void PrintTo(const TwinCase &c, std::ostream *os) {
    *os << c.what;
}

class Twins : public ::testing::TestWithParam<TwinCase> {};

TEST_P(Twins, TheStartupFilesStayAsTheyWere) {
    const TwinCase &c = GetParam();
    Machine m;
    m.file("disk1/DISKS.DAT", "SYSTEM DISK 1\r\nDISK1\r\n2\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("disk1/SCREEN") + s + ".CFG", std::string("scheme ") + s + "\r\n");
    m.file("disk1/APP.DAT", "application");
    for (const auto &f : c.files)
        m.file("c/" + f.first, f.second);
    m.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = disk1\ninserted = 1\n"
              "[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n");
    // Keys past the title, floppy A, target C, FL_EST (created), the colour
    // scheme and disk 1.
    Result r = m.run("install", std::string("<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>") + c.keys +
                                    "<SNAP msg><KEY 32>");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.dump.ok) << r.err;
    EXPECT_TRUE(r.snap("msg").contains(c.message)) << r.snap("msg").all();
    EXPECT_EQ(r.dump.row(1).substr(0, 26), "FORGE LEDGER not installed");
    for (const auto &f : c.files)
        EXPECT_EQ(m.read("c/" + f.first), f.second) << f.first;
    for (const std::string &f : c.absent)
        EXPECT_FALSE(m.exists("c/" + f)) << f;
}

const std::string kUpper = "files=10\r\n", kLower = "device=c:\\twin.sys\r\n";

INSTANTIATE_TEST_SUITE_P(
    HostTwins, Twins,
    ::testing::Values(
        TwinCase{"ConfigSys",
                 {{"CONFIG.SYS", kUpper}, {"config.sys", kLower}},
                 "<ENTER><ENTER>",
                 "Unable to rename CONFIG.SYS",
                 {"CONFIG.FL", "CONFIG.$$0"}},
        TwinCase{"MixedCaseSpellings",
                 {{"Config.Sys", kUpper}, {"config.sys", kLower}},
                 "<ENTER><ENTER>",
                 "Unable to rename CONFIG.SYS",
                 {"CONFIG.FL", "CONFIG.$$0", "CONFIG.SYS"}},
        TwinCase{"KeepCopy",
                 {{"CONFIG.SYS", kUpper}, {"CONFIG.FL", "old\r\n"}, {"config.fl", kLower}},
                 "<ENTER><ENTER>",
                 "Unable to overwrite CONFIG.FL",
                 {"CONFIG.$$0"}},
        TwinCase{"AutoexecBat",
                 {{"AUTOEXEC.BAT", "PATH C:\\DOS\r\n"}, {"autoexec.bat", "path c:\\twin\r\n"}},
                 "N<ENTER><ENTER><ENTER>",
                 "Unable to rename AUTOEXEC.BAT",
                 {"AUTOEXEC.FL", "AUTOEXEC.$$0"}}),
    [](const ::testing::TestParamInfo<TwinCase> &i) { return std::string(i.param.what); });

} // namespace
