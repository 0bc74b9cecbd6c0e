// The DOS runners carry their launcher as bytes (QUIET_COM in
// scripts/dosbox_run.py, RUN_COM in scripts/qemu_run.py); both come from
// scripts/dos_launch.s.  Assemble the source both ways and check the bytes
// the runners hold are the ones it gives, so that an edit to either side
// cannot go unnoticed.
#include "harness.h"
#include "support/tools.h"

#include <cstdlib>
#include <string>

namespace {

struct Launcher {
    const char *name;
    const char *defsym; // assembler option that picks the ending
    const char *module;
    const char *bytes;  // the name of the bytes in that module
};

const Launcher kLaunchers[] = {
    {"QUIET", "", "dosbox_run", "QUIET_COM"},
    {"RUN", "--defsym QEMU=1", "qemu_run", "RUN_COM"},
};

class LauncherBytes : public ::testing::TestWithParam<Launcher> {};

TEST_P(LauncherBytes, EmbeddedBytesAreWhatTheSourceGives) {
    FL_NEED_TOOLS("as", "ld", "python3");
    const Launcher &l = GetParam();
    e2e::Machine m;
    const std::string scripts = std::string(FL_SOURCE_DIR) + "/scripts";
    const std::string dir = m.root().string();
    const std::string com = dir + "/" + l.name + ".COM";
    const std::string obj = e2e::shell_quote(dir + "/l.o");
    const std::string assemble = std::string("as --32 ") + l.defsym + " -o " + obj + " " +
                                 e2e::shell_quote(scripts + "/dos_launch.s") +
                                 " && ld -m elf_i386 -Ttext=0x100 --oformat binary -e 0x100 -o " +
                                 e2e::shell_quote(com) + " " + obj;
    ASSERT_EQ(system(assemble.c_str()), 0) << assemble;
    const std::string built = e2e::read_file(com);
    ASSERT_GT(built.size(), 16u);
    // The runners write the embedded bytes as they are; DOSBox's may stop
    // short of the zeros at the end (buffers and stack the launcher fills
    // itself), so only trailing zeros may differ.
    const std::string dump = dir + "/embedded.bin";
    const std::string py = std::string("python3 -c \"import sys; sys.path.insert(0, sys.argv[1]); import ") + l.module +
                           " as r; open(sys.argv[2], 'wb').write(r." + l.bytes + ")\" " + e2e::shell_quote(scripts) +
                           " " + e2e::shell_quote(dump);
    ASSERT_EQ(system(py.c_str()), 0) << py;
    std::string embedded = e2e::read_file(dump);
    ASSERT_LE(embedded.size(), built.size());
    EXPECT_EQ(built.find_first_not_of('\0', embedded.size()), std::string::npos)
        << l.bytes << " stops before the end of what dos_launch.s gives";
    EXPECT_EQ(embedded, built.substr(0, embedded.size())) << l.bytes << " differs from dos_launch.s";
}

INSTANTIATE_TEST_SUITE_P(Runners, LauncherBytes, ::testing::ValuesIn(kLaunchers),
                         [](const ::testing::TestParamInfo<Launcher> &i) { return std::string(i.param.name); });

} // namespace
