// The same scenario through build/bin (the host build on its model of the
// PC) and through scripts/dosbox-run.sh with build-dos/bin (the DOS build
// on DOSBox): the same exit status, the same stderr, every dump byte for
// byte, the same files on the host (names and bytes).  Not compared, as
// docs/dosbox.md says: file times and attributes.
#include "dosbox_harness.h"
#include "scenarios.h"

namespace {

using dosbox::Outcome;
using e2e::Machine;
using scenarios::Scenario;
using scenarios::kScenarios;
namespace fs = std::filesystem;

class SideBySide : public ::testing::TestWithParam<Scenario> {};

TEST_P(SideBySide, SameDumpsStatusAndFiles) {
    DOSBOX_NEEDED(true);
    const Scenario &s = GetParam();
    Machine hm, dm;
    s.setup(hm);
    s.setup(dm);
    // Images carry the times of their making: both runs read the same ones.
    for (const auto &e : fs::directory_iterator(hm.root()))
        if (e.path().extension() == ".img")
            fs::copy_file(e.path(), dm.root() / e.path().filename(), fs::copy_options::overwrite_existing);
    Outcome host = dosbox::run(hm, false, s.program, s.keys, s.args, s.cwd);
    Outcome dos = dosbox::run(dm, true, s.program, s.keys, s.args, s.cwd);

    // The scenario went where it was meant to.
    EXPECT_EQ(host.status, s.status) << host.err;
    if (*s.shown) {
        ASSERT_TRUE(host.dump.ok) << host.err;
        EXPECT_TRUE(host.dump.contains(s.shown)) << host.dump.all();
    }
    // And DOS under DOSBox did the same.
    EXPECT_EQ(dos.status, host.status) << dos.err;
    EXPECT_EQ(dos.err, host.err);
    std::string host_names, dos_names;
    for (auto &[name, d] : host.dumps)
        host_names += "[" + name + "]";
    for (auto &[name, d] : dos.dumps)
        dos_names += "[" + name + "]";
    EXPECT_EQ(dos_names, host_names);
    for (auto &[name, d] : host.dumps) {
        auto it = dos.dumps.find(name);
        if (it != dos.dumps.end()) {
            EXPECT_EQ(it->second, d) << "dump " << (name.empty() ? "screen.txt" : name);
        }
    }
    EXPECT_EQ(dos.files, host.files);
    EXPECT_TRUE(dos.tmp_empty);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SideBySide, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

} // namespace
