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
    dosrun::copy_images(hm, dm);
    Outcome host = dosbox::run(hm, false, s.program, s.keys, s.args, s.cwd);
    Outcome dos = dosbox::run(dm, true, s.program, s.keys, s.args, s.cwd);

    // The scenario went where it was meant to.
    dosrun::expect_as_meant(host, s.status, s.shown);
    // And DOS under DOSBox did the same.
    dosrun::expect_same_run(dos, host);
    EXPECT_EQ(dos.files, host.files);
    EXPECT_TRUE(dos.tmp_empty);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SideBySide, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

} // namespace
