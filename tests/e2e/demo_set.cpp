// The demo's disk 1 as demo/make-demo.sh writes it: the DOS build's
// INSTALL.EXE when one is given, else no INSTALL.EXE at all and a line that
// says why.  DOS runs whatever file has that name, and a text file there
// hangs it.
#include "golden.h"

#include <string>

namespace {

using e2e::Machine;
using e2e::Result;

struct Case {
    const char *name;
    const char *given;  // the second argument, "" for none; GIVEN for the file below
    const char *bytes;  // the file GIVEN names, nullptr for no file
    const char *reason; // the end of the line that says why, "" when it is copied
};

const char kExe[] = "MZ\x90\x00\x03\x00 an executable's header, then its image";

const Case kCases[] = {
    {"no_dos_build_given", "", nullptr, "no DOS build was given"},
    {"given_file_missing", "GIVEN", nullptr, "is not there (the DOS build makes it)"},
    {"given_file_is_text", "GIVEN", "FORGE LEDGER installer placeholder\r\n", "is no DOS program"},
    {"dos_program_given", "GIVEN", kExe, ""},
};

class DemoDisk1 : public ::testing::TestWithParam<Case> {};

TEST_P(DemoDisk1, CarriesTheDosInstallerOrNone) {
    const Case &c = GetParam();
    Machine m;
    const std::string given = m.at("dos/INSTALL.EXE").string();
    const std::string exe(kExe, sizeof kExe - 1);
    if (c.bytes) m.file("dos/INSTALL.EXE", c.bytes == kExe ? exe : std::string(c.bytes));
    std::vector<std::string> words = {"bash", (e2e::source_root() / "demo/make-demo.sh").string(),
                                      m.at("demo").string()};
    if (*c.given) words.push_back(given);
    Result r = m.exec(words, "", "", {"MKDISKS=" FL_BIN_DIR "/mkdisks"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string conf = m.read("demo/dosbox.conf");
    if (!*c.reason) {
        EXPECT_EQ(m.read("demo/disks/disk1/INSTALL.EXE"), exe);
        EXPECT_EQ(r.err.find("INSTALL.EXE"), std::string::npos) << r.err;
        EXPECT_NE(conf.find("echo FORGE LEDGER demo: type INSTALL."), std::string::npos) << conf;
        return;
    }
    for (int d = 1; d <= 3; d++)
        EXPECT_FALSE(m.exists("demo/disks/disk" + std::to_string(d) + "/INSTALL.EXE")) << d;
    EXPECT_NE(r.err.find(std::string("make-demo.sh: disk 1 has no INSTALL.EXE: ")), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_NE(conf.find("echo Disk 1 has no DOS INSTALL.EXE"), std::string::npos) << conf;
    // The rest of the set is whole: three disks, as with the installer.
    EXPECT_TRUE(m.exists("demo/disks/disk3/FILES/CUSTOMER.DB"));
    EXPECT_FALSE(m.exists("demo/disks/disk4"));
}

INSTANTIATE_TEST_SUITE_P(Demo, DemoDisk1, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
