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

using namespace scenarios;

Set with(void (*edit)(Set &)) {
    Set s;
    edit(s);
    return s;
}

// The one-disk set with a DOS PATH of its own and more drive sections.
void single_path(const Machine &m, const std::string &path, const std::string &extra) {
    single_with(m, extra);
    std::string ini = m.read("machine.ini");
    ini.replace(ini.find("[dos]\n"), 6, "[dos]\npath = " + path + "\n");
    m.machine(ini);
}

// What only a DOS that raises critical errors can show: an empty drive at
// every probe of the installer gives "Drive not ready" or is passed over,
// and DOS's own prompt never comes up.
const Scenario kRealDos[] = {
    {"EmptyDriveAtDisk1Prompt",
     [](const Machine &m) {
         diskset_with(m, with([](Set &s) {
                          s.inserted = 0;
                          s.start = "C:\\";
                      }));
     },
     "install", {},
     kDisk1 + "<ENTER><SNAP nr><SPACE><SNAP again><DISK A 1><ENTER><SNAP prompt2><ESC>", "", 0, kNot},
    {"DiskTakenOutBeforeEnter", diskset, "install", {},
     kDisk1 + "<DISK A 0><ENTER><SNAP nr><SPACE><DISK A 1><ENTER><SNAP prompt2><ESC>", "", 0, kNot},
    {"EmptyDriveAtALaterDisk", diskset, "install", {},
     kDisk1 + "<ENTER><DISK A 0><ENTER><SNAP nr><SPACE><SNAP again><DISK A 2><ENTER><SNAP prompt3><ESC>", "",
     0, kNot},
    // Short of room on D: the runtime is looked for along PATH, past an
    // empty drive B.
    {"RuntimeSearchPassesAnEmptyDrive",
     [](const Machine &m) {
         diskset_with(m, with([](Set &s) {
                          s.d_free = "100,4,512";
                          s.path = "B:\\;C:\\DOS";
                          s.more = "[drive B]\ntype = floppy\n";
                      }));
     },
     "install", {}, kTarget + "d<ENTER><SNAP s><SPACE>", "", 0, kNot},
    {"RuntimeFoundPastAnEmptyDrive",
     [](const Machine &m) {
         diskset_with(m, with([](Set &s) {
                          s.d_free = "100,4,512";
                          s.path = "B:\\;D:\\";
                          s.more = "[drive B]\ntype = floppy\n";
                      }));
         m.file("d/PDOXRUN3.EXE", "MZ");
     },
     "install", {}, kTarget + "d<ENTER><SNAP path><ESC>", "", 0, kNot},
    // The backup program along PATH past an empty drive, then the scan.
    {"BackupSearchPassesAnEmptyDrive",
     [](const Machine &m) {
         single_path(m, "B:\\;C:\\UTIL", "[drive B]\ntype = floppy\n");
         m.file("c/UTIL/BACKUP.COM", "b");
         m.file("c/AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
     },
     "install", {}, kToConfig + "N<ENTER><ENTER><SNAP auto><ENTER><SNAP backup><ENTER>", "", 0, kDone},
    {"DriveScanPassesAnEmptyDrive",
     [](const Machine &m) {
         m.file("d/TOOLS/BACKUP.EXE", "b");
         single_path(m, "B:\\", "[drive B]\ntype = floppy\n[drive D]\ntype = hard\nroot = d\n");
     },
     "install", {}, kToConfig + "N<ENTER><ENTER><SNAP auto><ENTER><SNAP backup><ENTER>", "", 0, kDone},
};

class RealDosRows : public ::testing::TestWithParam<Scenario> {};

TEST_P(RealDosRows, SameDumpsStatusAndFiles) {
    FREEDOS_NEEDED();
    compare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FreeDOS, RealDosRows, ::testing::ValuesIn(kRealDos),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

class DosboxRows : public ::testing::TestWithParam<Scenario> {};

TEST_P(DosboxRows, SameDumpsStatusAndFiles) {
    FREEDOS_NEEDED();
    compare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FreeDOS, DosboxRows, ::testing::ValuesIn(scenarios::kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

} // namespace
