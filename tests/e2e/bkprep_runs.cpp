// BKPREP as the application meets it: a machine with an install directory
// as the current directory, one run, then the exit status, the marker files
// and the attribute bytes on the host.
#include "harness.h"

#include <string>
#include <vector>

namespace {

using e2e::Machine;
using e2e::Result;

const char *kDir = "c/FL_EST/";
const int NONE = -1; // no user.DOSATTRIB: the archive bit only

// A file of the install tree: attribute at the start and after a backup run.
struct Entry {
    const char *path; // below kDir (".." leaves it)
    int before, after;
};

// Plain, read-only, hidden and system files in every treated directory, a
// subdirectory that is not entered and a file outside the install directory.
const std::vector<Entry> kTree = {
    {"RATE.LIB", 0x00, 0x20},       {"MAIN.DAT", NONE, 0x00},          {"RO.DAT", 0x21, 0x01},
    {"HID.DAT", 0x22, 0x22},        {"SYS.DAT", 0x24, 0x24},           {"FILES/F1.DB", 0x00, 0x20},
    {"FILES/RO.DB", 0x01, 0x21},    {"FILES/HID.DB", 0x02, 0x02},      {"FILES/SUB/DEEP.DB", 0x00, 0x00},
    {"ESTIMATE/E1.DB", 0x00, 0x20}, {"ESTIMATE/SYS.DB", 0x04, 0x04},   {"tutor/T1.DB", NONE, 0x00},
    {"tutor/SYS.DB", 0x24, 0x24},   {"tutor/files/T2.DB", 0x20, 0x00}, {"tutor/estimate/T3.DB", 0x21, 0x01},
    {"../OTHER.DAT", NONE, NONE},
};
// Directories keep their attributes: only plain files are treated.
const std::vector<const char *> kDirs = {"FILES", "FILES/SUB",   "ESTIMATE",
                                         "tutor", "tutor/files", "tutor/estimate"};

std::string ini(const std::string &version, const std::string &path) {
    return "[dos]\nversion = " + version + "\npath = " + path + "\n[drive C]\ntype = hard\nroot = c\n";
}

// A machine whose current directory is C:\FL_EST, holding kTree (entries
// whose path starts with a skipped prefix left out) and the given programs
// (paths below c/), with stale markers from an earlier run.
struct Fixture {
    Machine m;
    std::vector<Entry> tree;

    Fixture(const std::string &version, const std::string &path, const std::vector<std::string> &programs,
            const std::vector<std::string> &skip = {}) {
        m.machine(ini(version, path));
        for (const Entry &e : kTree) {
            bool skipped = false;
            for (const std::string &s : skip)
                if (std::string(e.path).rfind(s, 0) == 0) skipped = true;
            if (skipped) continue;
            tree.push_back(e);
            m.file(kDir + std::string(e.path), "x");
            if (e.before != NONE) e2e::set_host_attr(m.at(kDir + std::string(e.path)), e.before);
        }
        for (const std::string &p : programs)
            m.file("c/" + p, "MZ");
        m.file(kDir + std::string("BKPREP.TXT"), "OLD");
        m.file(kDir + std::string("BKPREP.DAT"), "OLD");
    }

    Result run(const std::vector<std::string> &args) const { return m.run("bkprep", "", args, "c/FL_EST"); }
    std::string marker(const char *name) const {
        std::string p = kDir + std::string(name);
        return m.exists(p) ? m.read(p) : "<none>";
    }
    int attr(const std::string &rel) const { return e2e::host_attr(m.at(kDir + rel)); }

    void expect_attrs(bool treated) const {
        for (const Entry &e : tree)
            EXPECT_EQ(attr(e.path), treated ? e.after : e.before) << e.path;
        for (const char *d : kDirs)
            if (fs_exists(d)) {
                EXPECT_EQ(attr(d), NONE) << d;
            }
    }
    bool fs_exists(const char *rel) const { return m.exists(kDir + std::string(rel)); }
};

struct Case {
    const char *name;
    const char *version;
    std::string path;
    std::vector<std::string> programs; // below c/
    std::vector<std::string> args;
    int status;
    const char *txt, *dat; // marker contents afterwards, "<none>" when absent
    bool treated;          // archive attributes prepared for a backup
};

const char *N = "<none>";

const Case kCases[] = {
    {"B_330_backup_com_on_path", "3.30", "C:\\UTIL;C:\\DOS", {"DOS/BACKUP.COM"}, {"B"}, 1, "FL", N, true},
    {"B_320_gives_dat", "3.20", "C:\\DOS", {"DOS/BACKUP.COM"}, {"B"}, 1, N, "FL", true},
    {"B_400_gives_txt", "4.00", "C:\\DOS", {"DOS/BACKUP.COM"}, {"B"}, 1, "FL", N, true},
    {"B_310_gives_dat", "3.10", "C:\\DOS", {"DOS/BACKUP.COM"}, {"B"}, 1, N, "FL", true},
    {"B_only_backup_exe", "3.30", "C:\\DOS", {"DOS/BACKUP.EXE"}, {"B"}, 1, "FL", N, true},
    {"B_in_current_dir_empty_path", "3.30", "", {"FL_EST/BACKUP.COM"}, {"B"}, 1, "FL", N, true},
    {"B_in_root_entry_with_backslash", "3.30", "C:\\UTIL;;C:\\;", {"BACKUP.COM"}, {"B"}, 1, "FL", N, true},
    {"B_after_overlong_path_entry",
     "3.30",
     "C:\\" + std::string(100, 'X') + ";C:\\DOS",
     {"DOS/BACKUP.COM"},
     {"B"},
     1,
     "FL",
     N,
     true},
    {"B_lower_case_host_name", "3.30", "C:\\DOS", {"dos/backup.exe"}, {"B"}, 1, "FL", N, true},
    {"BACKUP_means_backup", "3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, {"BACKUP"}, 1, "FL", N, true},
    {"B_not_found", "3.30", "C:\\DOS", {"DOS/RESTORE.COM"}, {"B"}, 0, N, N, false},
    {"B_directory_is_no_program", "3.30", "C:\\DOS", {"DOS/BACKUP.COM/X"}, {"B"}, 0, N, N, false},
    {"B_not_on_path_elsewhere", "3.30", "C:\\UTIL", {"DOS/BACKUP.COM"}, {"B"}, 0, N, N, false},
    {"R_restore_com_found", "3.30", "C:\\DOS", {"DOS/RESTORE.COM"}, {"R"}, 1, N, "FL", false},
    {"R_only_restore_exe", "4.00", "C:\\DOS", {"DOS/RESTORE.EXE"}, {"R"}, 1, N, "FL", false},
    {"R_not_found", "3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, {"R"}, 0, N, N, false},
    {"no_argument", "3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, {}, 1, "OLD", "OLD", false},
    {"two_arguments", "3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, {"B", "B"}, 1, "OLD", "OLD", false},
    {"lower_b_is_neither", "3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, {"b"}, 0, N, N, false},
    {"empty_argument_is_neither", "3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, {""}, 0, N, N, false},
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

class BkprepRun : public ::testing::TestWithParam<Case> {};

TEST_P(BkprepRun, StatusMarkersAndAttributes) {
    const Case &c = GetParam();
    Fixture f(c.version, c.path, c.programs);
    Result r = f.run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(f.marker("BKPREP.TXT"), c.txt);
    EXPECT_EQ(f.marker("BKPREP.DAT"), c.dat);
    f.expect_attrs(c.treated);
    if (c.treated) { // the new marker is a plain file of the current directory
        EXPECT_EQ(f.attr(std::string(c.txt) == N ? "BKPREP.DAT" : "BKPREP.TXT"), 0x00);
    } else if (c.status == 1 && c.args.size() == 1) { // a restore marker is left as DOS made it
        EXPECT_EQ(f.attr("BKPREP.DAT") & 0x20, 0x20);
    }
    // Nothing on the screen or the host terminal.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    ASSERT_TRUE(r.dump.ok);
    for (int y = 1; y <= 25; y++)
        EXPECT_EQ(r.dump.row(y), std::string(80, ' ')) << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Runs, BkprepRun, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

// Missing directories are skipped; every other step is still done.
TEST(Bkprep, MissingDirectoriesAreSkipped) {
    struct {
        const char *name;
        std::vector<std::string> skip;
    } runs[] = {
        {"no estimate", {"ESTIMATE/"}},
        {"no tutorial tree", {"tutor/"}},
        {"only the tutorial root", {"tutor/files/", "tutor/estimate/", "FILES/", "ESTIMATE/"}},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.name);
        Fixture f("3.30", "C:\\DOS", {"DOS/BACKUP.COM"}, run.skip);
        Result r = f.run({"B"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(f.marker("BKPREP.TXT"), "FL");
        f.expect_attrs(true);
    }
}

// A read-only marker from an earlier run cannot be deleted and is then left
// exactly as it was (only its archive bit follows the current directory);
// the other marker is still written when the new run calls for it.
TEST(Bkprep, ReadOnlyMarkerFromEarlierRunStays) {
    struct {
        const char *version;
        const char *txt, *dat;
    } runs[] = {
        {"3.30", "OLD", N},    // the marker that would be written is the stale one
        {"3.20", "OLD", "FL"}, // both exist afterwards
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.version);
        Fixture f(run.version, "C:\\DOS", {"DOS/BACKUP.COM"});
        e2e::set_host_attr(f.m.at(kDir + std::string("BKPREP.TXT")), 0x21);
        Result r = f.run({"B"});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_EQ(f.marker("BKPREP.TXT"), run.txt);
        EXPECT_EQ(f.marker("BKPREP.DAT"), run.dat);
        EXPECT_EQ(f.attr("BKPREP.TXT"), 0x01);
        f.expect_attrs(true);
    }
}

} // namespace
