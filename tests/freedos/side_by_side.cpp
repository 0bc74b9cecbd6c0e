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
    {"DamagedFatOnTheFloppy", "fault"},   // FreeDOS raises no error for it
};

// Dumps that show DOS's own critical-error prompt, or what it left on the
// screen, whose words are the
// DOS's own ("Not ready reading drive A" on the host, FreeDOS's "Error
// reading from drive A") and so are not compared.
struct PromptDumps {
    const char *name, *dump;
};
const PromptDumps kPromptDumps[] = {
    {"DiskOutDuringTheCopyRetry", "after"}, // the prompt's words are left in the frame
    {"DiskOutDuringTheCopyAbort", ""},
    {"BkprepOnAWriteProtectedFloppy", ""}, // DOS's prompts, on FreeDOS only
    {"BkprepMarkerOnAWriteProtectedFloppy", ""},
};

bool prompt_dump(const char *name, const std::string &dump) {
    for (const PromptDumps &p : kPromptDumps)
        if (std::string(p.name) == name && dump == p.dump) return true;
    return false;
}

// A file a full disk cut short: DOS fills whole clusters where the host
// counts bytes (docs/freedos.md), so only its being there is compared.
struct CutShort {
    const char *name, *file;
};
const CutShort kCutShort[] = {
    {"TargetFullDuringTheCopy", "d/FL_EST/BIG2.DAT"},
};

std::string loose(const char *name, std::string tree) {
    for (const CutShort &c : kCutShort) {
        if (std::string(c.name) != name) continue;
        size_t at = tree.find(std::string("\n") + c.file + " ");
        if (at == std::string::npos) continue;
        size_t end = tree.find('\n', at + 1);
        tree.replace(at + 1, end - at - 1, std::string(c.file) + " (cut short)");
    }
    return tree;
}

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
    // Files named for a date get it, odd seconds and all.
    for (const fs::path &root : {hm.root(), dm.root()}) {
        struct Dated {
            const char *file;
            int y, mo, d, h, mi, sec;
        } dated[] = {{"disk1/OLDEST.DAT", 1980, 1, 1, 0, 0, 1}, {"disk1/NEWEST.DAT", 2107, 12, 31, 23, 59, 59}};
        for (const Dated &t : dated) {
            if (!fs::exists(root / t.file)) continue;
            struct tm tm = {};
            tm.tm_year = t.y - 1900;
            tm.tm_mon = t.mo - 1;
            tm.tm_mday = t.d;
            tm.tm_hour = t.h;
            tm.tm_min = t.mi;
            tm.tm_sec = t.sec;
            tm.tm_isdst = -1;
            struct timespec ts[2] = {{mktime(&tm), 0}, {mktime(&tm), 0}};
            utimensat(AT_FDCWD, (root / t.file).c_str(), ts, 0);
        }
    }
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
        if (it != dos.dumps.end() && !prompt_dump(s.name, name)) {
            EXPECT_EQ(it->second, d) << "dump " << (name.empty() ? "screen.txt" : name);
        }
    }
    EXPECT_EQ(loose(s.name, freedos::tree(dm.root())), loose(s.name, freedos::tree(hm.root())));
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

const std::string kAgain6 = "<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>";

// The one-disk set over an earlier installation: the replace question
// comes at APP.DAT.
void second_installation(const Machine &m) {
    single_with(m, "");
    m.file("c/CONFIG.SYS", "FILES=20\r\n");
    m.file("c/AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    m.file("c/FL_EST/APP.DAT", "older application");
    m.dir("c/FL_EST/ESTIMATE");
    m.dir("c/FL_EST/FILES");
}

void bkprep_attrs(const Machine &m, const char *version) {
    bkprep_tree(m, version, "DOS/BACKUP.COM");
    m.file("c/FL_EST/HIDDEN.DB", "h");
    m.file("c/FL_EST/FILES/SYSTEM.DB", "s");
    m.file("c/FL_EST/FILES/RDONLY.DB", "r");
    m.file("c/FL_EST/ESTIMATE/BOTH.DB", "b");
    e2e::set_host_attr(m.at("c/FL_EST/HIDDEN.DB"), 0x22);
    e2e::set_host_attr(m.at("c/FL_EST/FILES/SYSTEM.DB"), 0x04);
    e2e::set_host_attr(m.at("c/FL_EST/FILES/RDONLY.DB"), 0x21);
    e2e::set_host_attr(m.at("c/FL_EST/ESTIMATE/BOTH.DB"), 0x03);
    e2e::set_host_attr(m.at("c/FL_EST/RATE.LIB"), 0x01);
    e2e::set_host_attr(m.at("c/FL_EST/TUTOR"), 0x12);
}

// The distribution set on write-protected disks, in folders or as images.
void write_protected(const Machine &m, bool images) {
    diskset_with(m, with(images ? [](Set &s) { s.images = true; } : [](Set &) {}));
    std::string ini = m.read("machine.ini");
    ini.replace(ini.find("inserted = 1\n"), 13, "inserted = 1\nreadonly = yes\n");
    m.machine(ini);
}

// BKPREP run in a directory of a write-protected floppy, with or without
// old markers there; the backup program on C.
void bkprep_on_floppy(const Machine &m, bool markers) {
    m.machine("[dos]\nversion = 6.22\npath = C:\\DOS\nstart = A:\\FL_EST\n[drive A]\ntype = floppy\n"
              "disk = a\ninserted = 1\nreadonly = yes\n[drive C]\ntype = hard\nroot = c\n");
    for (const char *f : {"RATE.LIB", "MAIN.DAT", "FILES/F1.DB", "ESTIMATE/E1.DB", "TUTOR/T1.DB"})
        m.file(std::string("a/FL_EST/") + f, "x");
    if (markers) {
        m.file("a/FL_EST/BKPREP.TXT", "OLD");
        m.file("a/FL_EST/BKPREP.DAT", "OLD");
    }
    m.file("c/DOS/BACKUP.COM", "MZ");
}

// Every write to a write-protected floppy brings up DOS's own prompt on
// FreeDOS, where the host fails the call at once (docs/freedos.md): the
// answers are Fail, which the host never reads.
const std::string kFailEach(20, 'F');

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
    // BKPREP's attributes on a tree of hidden, system, read-only and
    // plain files and directories, under each DOS version the marker
    // depends on.
    {"BkprepAttributes320", [](const Machine &m) { bkprep_attrs(m, "3.20"); }, "bkprep", {"B"}, "", "c/FL_EST", 1,
     ""},
    {"BkprepAttributes330", [](const Machine &m) { bkprep_attrs(m, "3.30"); }, "bkprep", {"B"}, "", "c/FL_EST", 1,
     ""},
    {"BkprepAttributes622", [](const Machine &m) { bkprep_attrs(m, "6.22"); }, "bkprep", {"B"}, "", "c/FL_EST", 1,
     ""},
    // The DOS PATH at its limit of 127 characters, the backup program in
    // its last directory.
    {"BkprepPathAtTheLimit",
     [](const Machine &m) {
         std::string dirs = "C:\\" + std::string(60, 'A').replace(8, 1, "\\") + ";C:\\" +
                            std::string(53, 'B').replace(8, 1, "\\") + ";C:\\DOS";
         bkprep_tree(m, "3.30", "DOS/BACKUP.COM", dirs);
         EXPECT_EQ(dirs.size(), 127u);
     },
     "bkprep", {"B"}, "", "c/FL_EST", 1, ""},
    // Hidden, system and read-only files on the disks, and dates from
    // 1980 to 2107 with odd seconds: copies keep the source's date and the
    // archive attribute; hidden and system files are not copied.
    {"AttributesAndDatesOfTheDisks",
     [](const Machine &m) {
         single_with(m, "");
         m.file("disk1/HIDDEN.DAT", "h");
         m.file("disk1/SYSTEM.DAT", "s");
         m.file("disk1/RDONLY.DAT", "r");
         m.file("disk1/OLDEST.DAT", "1980");
         m.file("disk1/NEWEST.DAT", "2107");
         e2e::set_host_attr(m.at("disk1/HIDDEN.DAT"), 0x22);
         e2e::set_host_attr(m.at("disk1/SYSTEM.DAT"), 0x24);
         e2e::set_host_attr(m.at("disk1/RDONLY.DAT"), 0x21);
     },
     "install", {}, kToConfig + "<SNAP config><ESC>", "", 0, kNot},
    // A floppy whose file allocation table is damaged: the probe meets
    // an error that is no disk error.
    {"DamagedFatOnTheFloppy",
     [](const Machine &m) {
         single_with(m, "");
         std::string ini = m.read("machine.ini");
         ini.replace(ini.find("inserted = 1\n"), 13, "inserted = 1\nfault = fat\n");
         m.machine(ini);
     },
     "install", {}, "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><SNAP msg><SPACE><ESC>", "", 0, kNot},
    // A target that fills during the copy of disk 2: the disk holds as
    // many clusters as its free space says, and no more.
    {"TargetFullDuringTheCopy",
     [](const Machine &m) {
         diskset_with(m, with([](Set &s) { s.d_free = "1000,4,512"; }));
         m.file("d1/BIG1.DAT", data(1300000, 7));
         m.file("d2/BIG2.DAT", data(1300000, 8));
         std::string ini = m.read("machine.ini");
         ini.replace(ini.find("free = 1000,4,512\n"), 18, "free = 1000,4,512\ncapacity = 2048000\n");
         m.machine(ini);
     },
     "install", {},
     kTarget + "d<ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><SNAP full><SPACE><SNAP after><SPACE>", "", 0,
     kNot},
    // The disk taken out at the replace question, the one wait inside a
    // copy: the next read meets DOS's own prompt, which the script
    // answers.  Retry with the drive still empty asks again; with the disk
    // back the copy goes on.  Abort ends the program with status 2.
    {"DiskOutDuringTheCopyRetry", second_installation, "install", {},
     kAgain6 + "<DISK A 0>Y<ENTER>R<DISK A 1>R<SNAP after><ENTER><ENTER><ENTER>", "", 0, kDone},
    {"DiskOutDuringTheCopyAbort", second_installation, "install", {}, kAgain6 + "<DISK A 0>Y<ENTER>A",
     "", 2, ""},
    // Installed from write-protected disks: nothing is written to them.
    {"ThreeDisksWriteProtected", [](const Machine &m) { write_protected(m, false); }, "install", {}, kThreeDisks,
     "", 0, kDone},
    {"ThreeDiskImagesWriteProtected", [](const Machine &m) { write_protected(m, true); }, "install", {},
     kThreeDisks, "", 0, kDone},
    // BKPREP on a write-protected floppy, each write failed: old markers
    // stay, no new one is made, the backup program is still reported.
    {"BkprepOnAWriteProtectedFloppy", [](const Machine &m) { bkprep_on_floppy(m, true); }, "bkprep", {"B"},
     kFailEach, "", 1, ""},
    {"BkprepMarkerOnAWriteProtectedFloppy", [](const Machine &m) { bkprep_on_floppy(m, false); }, "bkprep",
     {"B"}, kFailEach, "", 1, ""},
    // Device names as the install directory: no directory is made.
    {"DeviceNamesAsDirectory", diskset, "install", {},
     kPath + kClear + "CON<ENTER><SNAP con>Y<SNAP con2>x" + kClear + "LPT1<ENTER>Y<SNAP lpt>x" + kClear +
         "AUX\\SUB<ENTER>Y<SNAP aux>x<ESC>",
     "", 0, kNot},
};

class RealDosRows : public ::testing::TestWithParam<Scenario> {};

TEST_P(RealDosRows, SameDumpsStatusAndFiles) {
    FREEDOS_NEEDED();
    compare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FreeDOS, RealDosRows, ::testing::ValuesIn(kRealDos),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

// The difference that stays: on FreeDOS a write to a write-protected
// floppy meets DOS's prompt (critical error 0), where the host fails the
// write with "access denied" and shows nothing.
TEST(WriteProtectedFloppy, DosAsksWhereTheHostRefuses) {
    FREEDOS_NEEDED();
    Machine hm, dm;
    bkprep_on_floppy(hm, true);
    bkprep_on_floppy(dm, true);
    Outcome host = dosbox::run(hm, false, "bkprep", kFailEach, {"B"});
    Outcome dos = dosbox::run(dm, true, "bkprep", kFailEach, {"B"});
    ASSERT_TRUE(host.dump.ok) << host.err;
    ASSERT_TRUE(dos.dump.ok) << dos.err;
    EXPECT_FALSE(host.dump.contains("drive A")) << host.dump.all();
    EXPECT_TRUE(dos.dump.contains("Error writing to drive A: DOS area: write-protection violation attempted"))
        << dos.dump.all();
}

class DosboxRows : public ::testing::TestWithParam<Scenario> {};

TEST_P(DosboxRows, SameDumpsStatusAndFiles) {
    FREEDOS_NEEDED();
    compare(GetParam());
}

INSTANTIATE_TEST_SUITE_P(FreeDOS, DosboxRows, ::testing::ValuesIn(scenarios::kScenarios),
                         [](const ::testing::TestParamInfo<Scenario> &i) { return i.param.name; });

} // namespace
