// The same scenario through build/bin (the host build) and through
// scripts/qemu-run.sh with build-dos/bin (the DOS build on FreeDOS): the
// same exit status, the same stderr, every dump byte for byte, the same
// files on the host with their attributes and dates.  Every scenario of
// the DOSBox table, then those only a real DOS kernel can run.
#include "freedos_harness.h"
#include "../dosbox/scenarios.h"

namespace {

using dosbox::Outcome;
using e2e::Machine;
using scenarios::Scenario;
namespace fs = std::filesystem;

// Scenarios whose machine FreeDOS cannot give (docs/freedos.md): the runner
// refuses them with this setting.
struct Refusal {
    const char *name, *key;
};
const Refusal kRefused[] = {
    {"TargetShortOfSpace", "free"},       // one-byte sectors
    {"TargetExactlyEnoughSpace", "free"}, // 128-byte sectors
};

const char *refused_key(const char *name) {
    for (const Refusal &r : kRefused)
        if (std::string(r.name) == name) return r.key;
    return nullptr;
}

void compare(const Scenario &s) {
    Machine hm, dm;
    s.setup(hm);
    s.setup(dm);
    for (const auto &e : fs::directory_iterator(hm.root()))
        if (e.path().extension() == ".img")
            fs::copy_file(e.path(), dm.root() / e.path().filename(), fs::copy_options::overwrite_existing);
    freedos::age(hm.root());
    freedos::age(dm.root());
    Outcome host = dosbox::run(hm, false, s.program, s.keys, s.args, s.cwd);
    Outcome dos = dosbox::run(dm, true, s.program, s.keys, s.args, s.cwd);
    if (const char *key = refused_key(s.name)) {
        EXPECT_EQ(dos.status, 125);
        EXPECT_EQ(dos.err, std::string("unsupported under FreeDOS: ") + key + "\n");
        EXPECT_TRUE(dos.tmp_empty);
        return;
    }
    EXPECT_EQ(host.status, s.status) << host.err;
    if (*s.shown) {
        ASSERT_TRUE(host.dump.ok) << host.err;
        EXPECT_TRUE(host.dump.contains(s.shown)) << host.dump.all();
    }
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
    EXPECT_EQ(freedos::tree(dm.root()), freedos::tree(hm.root()));
    EXPECT_TRUE(dos.tmp_empty);
}

class DosboxRows : public ::testing::TestWithParam<Scenario> {};

TEST_P(DosboxRows, SameDumpsStatusAndFiles) {
    FREEDOS_NEEDED();
    compare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FreeDOS, DosboxRows, ::testing::ValuesIn(scenarios::kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

} // namespace
