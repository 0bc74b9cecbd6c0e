// Failing hardware and awkward files met during an installation, as a
// table: what is asked or shown, the exit status, what is left on the
// disks.  Whatever happens, the old CONFIG.SYS and AUTOEXEC.BAT can be had
// back byte for byte, as themselves or as the .FL copies.
#include "harness.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using e2e::Dump;
using e2e::Machine;
using e2e::Result;

const std::string kConfig = "files=10\r\nbuffers=30\r\n";
const std::string kAutoexec = "@echo off\r\npath c:\\dos\r\n";
const std::string kOld = "old contents\r\n";
const std::string kBig(300000, 'z');

// Keys past the title, floppy A, target C, FL_EST (created), colour scheme
// B and disk 1.
const std::string kFresh = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>";
// The same when FL_EST is there already (no question to create it).
const std::string kAgain = "<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>";
// Yes to the replace question, then ENTER at the warning.
const std::string kReplace = "Y<ENTER>";
// Yes to CONFIG.SYS, startup drive C, and yes to AUTOEXEC.BAT.
const std::string kStartup = "<ENTER><ENTER><ENTER>";

// The run starts from the floppy, as a user's would with drive C damaged.
const std::string kStartA = "[dos]\nstart = A:\\\n";

const char *kInstalled = " FORGE LEDGER installed";
const char *kNotInstalled = "FORGE LEDGER not installed";

struct Case {
    const char *name;
    std::string drive_c;  // extra keys of [drive C]
    std::string sections; // further sections of the machine file, or in place of one
    std::function<void(const Machine &)> prepare;
    std::string keys;    // the whole run; <SNAP msg> where the message stands
    std::string message; // on the "msg" dump
    int status;
    const char *end;                           // first row at the end
    std::function<void(const Machine &)> left; // what is on the disks afterwards
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

void no_change(const Machine &) {}

void fl_est(const Machine &m) {
    m.dir("c/FL_EST/ESTIMATE");
    m.dir("c/FL_EST/FILES");
}

void read_only(const Machine &m, const std::string &rel) {
    m.file(rel, kOld);
    e2e::set_host_attr(m.at(rel), 0x21);
}

void installed_files(const Machine &m) {
    EXPECT_EQ(m.read("c/FL_EST/A.DAT"), "new a");
    EXPECT_EQ(m.read("c/FL_EST/BIG.DAT"), kBig);
    EXPECT_TRUE(m.exists("c/FL_EST/FL.BAT"));
}

// Checks a file cut by a full disk: it holds some bytes, all of them
// right, but not the whole file.
void partial(const Machine &m, const std::string &rel, const std::string &whole) {
    ASSERT_TRUE(m.exists(rel)) << rel;
    std::string got = m.read(rel);
    EXPECT_LT(got.size(), whole.size()) << rel;
    EXPECT_EQ(got, whole.substr(0, got.size())) << rel;
}

class Faults : public ::testing::TestWithParam<Case> {};

TEST_P(Faults, MessageStatusAndWhatIsLeft) {
    const Case &c = GetParam();
    Machine m;
    m.file("d1/DISKS.DAT", "SYSTEM DISK 1\r\nFLDISK1\r\n3\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("d1/SCREEN") + s + ".CFG", std::string("scheme ") + s + "\r\n");
    m.file("d1/A.DAT", "new a");
    m.file("d1/BIG.DAT", kBig);
    m.file("c/CONFIG.SYS", kConfig);
    m.file("c/AUTOEXEC.BAT", kAutoexec);
    std::string ini = "[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = d1\ninserted = 1\n"
                      "[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n" +
                      c.drive_c;
    // A section of the case takes the place of the one of that name above:
    // a machine file has each section once.
    for (size_t at = 0; at < c.sections.size(); at = c.sections.find('\n', at) + 1) {
        if (c.sections[at] != '[') continue;
        size_t from = ini.find(c.sections.substr(at, c.sections.find('\n', at) - at + 1));
        if (from == std::string::npos) continue;
        size_t to = ini.find("\n[", from);
        ini.erase(from, to == std::string::npos ? std::string::npos : to + 1 - from);
    }
    m.machine(ini + c.sections);
    c.prepare(m);

    Result r = m.run("install", c.keys);
    EXPECT_EQ(r.status, c.status) << r.err << r.dump.all();
    if (!c.message.empty()) {
        Dump d = r.snap("msg");
        ASSERT_TRUE(d.ok) << "no dump at the message";
        EXPECT_TRUE(d.contains(c.message)) << d.all();
    }
    ASSERT_TRUE(r.dump.ok) << r.err;
    EXPECT_EQ(r.dump.row(1).substr(0, strlen(c.end)), c.end) << r.dump.all();
    c.left(m);

    // The user's startup files, whatever happened.
    EXPECT_TRUE(m.read("c/CONFIG.SYS") == kConfig || m.read("c/CONFIG.FL") == kConfig);
    EXPECT_TRUE(m.read("c/AUTOEXEC.BAT") == kAutoexec || m.read("c/AUTOEXEC.FL") == kAutoexec);
}

const Case kCases[] = {
    // ---- Disk full ----
    // The record of the run in FL_EST takes the first 47 bytes.
    {"full_at_record", "capacity = 4\n", "", no_change, kFresh + "<SNAP msg><SPACE>", " Disk full error ", 0,
     kNotInstalled,
     [](const Machine &m) {
         EXPECT_FALSE(m.exists("c/FL_EST/FL_INST.$$$"));
         EXPECT_FALSE(m.exists("c/FL_EST/PDOXRUN3.$$0"));
         EXPECT_FALSE(m.exists("c/FL_EST/PDOXRUN3.CFG"));
     }},
    // PDOXRUN3.CFG is copied under a temporary name first, which stays cut.
    {"full_at_pdoxrun3_cfg", "capacity = 51\n", "", no_change, kFresh + "<SNAP msg><SPACE>",
     " Disk full error ", 0, kNotInstalled,
     [](const Machine &m) {
         partial(m, "c/FL_EST/PDOXRUN3.$$0", "scheme B\r\n");
         EXPECT_FALSE(m.exists("c/FL_EST/PDOXRUN3.CFG"));
         EXPECT_FALSE(m.exists("c/FL_EST/A.DAT"));
         EXPECT_EQ(m.read("c/CONFIG.SYS"), kConfig);
     }},
    {"full_at_first_file", "capacity = 59\n", "", no_change, kFresh + "<SNAP msg><SPACE>",
     " Disk full error ", 0, kNotInstalled,
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/PDOXRUN3.CFG"), "scheme B\r\n");
         partial(m, "c/FL_EST/A.DAT", "new a");
         EXPECT_FALSE(m.exists("c/FL_EST/BIG.DAT"));
     }},
    // ---- A write-protected target ----
    {"readonly_target", "readonly = yes\n", "", no_change,
     "<ENTER><ENTER><ENTER><ENTER>Y<SNAP msg><SPACE><ESC>", " Unable to create directory ", 0, kNotInstalled,
     [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST")); }},
    {"readonly_target_reinstall", "readonly = yes\n", "",
     [](const Machine &m) {
         fl_est(m);
         m.file("c/FL_EST/PDOXRUN3.CFG", kOld);
     },
     // The new PDOXRUN3.CFG cannot be made: no replace question comes first.
     kAgain + "<SNAP msg><SPACE>", " Unable to open output file ", 0, kNotInstalled,
     [](const Machine &m) { EXPECT_EQ(m.read("c/FL_EST/PDOXRUN3.CFG"), kOld); }},
    // ---- Read-only files where the installer replaces one ----
    // pdoxrun3.cfg is replaced without the question, a read-only one too.
    {"readonly_pdoxrun3_cfg", "", "",
     [](const Machine &m) {
         fl_est(m);
         read_only(m, "c/FL_EST/PDOXRUN3.CFG");
     },
     kAgain + kStartup, "", 0, kInstalled,
     [](const Machine &m) {
         installed_files(m);
         EXPECT_EQ(m.read("c/FL_EST/PDOXRUN3.CFG"), "scheme B\r\n");
         int attr = e2e::host_attr(m.at("c/FL_EST/PDOXRUN3.CFG"));
         EXPECT_TRUE(attr == -1 || (attr & 0x01) == 0) << attr;
     }},
    {"readonly_copied_file", "", "",
     [](const Machine &m) {
         fl_est(m);
         read_only(m, "c/FL_EST/A.DAT");
     },
     kAgain + kReplace + "<SNAP msg><SPACE>", " Unable to open output file ", 0, kNotInstalled,
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/A.DAT"), kOld);
         EXPECT_EQ(m.read("c/FL_EST/PDOXRUN3.CFG"), "scheme B\r\n");
     }},
    // DOS renames a read-only file: the old startup files become read-only
    // .FL copies and the new ones are written.
    {"readonly_startup_files", "", "",
     [](const Machine &m) {
         e2e::set_host_attr(m.at("c/CONFIG.SYS"), 0x21);
         e2e::set_host_attr(m.at("c/AUTOEXEC.BAT"), 0x21);
     },
     kFresh + kStartup, "", 0, kInstalled,
     [](const Machine &m) {
         installed_files(m);
         EXPECT_EQ(m.read("c/CONFIG.FL"), kConfig);
         EXPECT_EQ(e2e::host_attr(m.at("c/CONFIG.FL")), 0x21);
         EXPECT_EQ(m.read("c/CONFIG.SYS"), "FILES=20\r\nBUFFERS=30\r\n");
         EXPECT_EQ(m.read("c/AUTOEXEC.FL"), kAutoexec);
         EXPECT_EQ(e2e::host_attr(m.at("c/AUTOEXEC.FL")), 0x21);
         EXPECT_EQ(m.read("c/AUTOEXEC.BAT"), "@ECHO OFF\r\nPATH C:\\DOS;C:\\FL_EST;\r\n");
     }},
    // ---- The floppy taken out during a copy ----
    // The replace question is the one wait inside a copy: the disk goes
    // out there, and the next read meets DOS's own prompt.
    {"disk_out_during_copy_abort", "", "",
     [](const Machine &m) {
         fl_est(m);
         m.file("c/FL_EST/A.DAT", kOld);
     },
     kAgain + "<DISK A 0>" + kReplace + "<SNAP msg>A", "Abort, Retry, Fail?", 2,
     "", // the program ends where DOS stops it: no message of its own
     [](const Machine &m) { EXPECT_EQ(m.read("c/FL_EST/A.DAT"), kOld); }},
    {"disk_out_during_copy_fail", "", "",
     [](const Machine &m) {
         fl_est(m);
         m.file("c/FL_EST/A.DAT", kOld);
     },
     kAgain + "<DISK A 0>" + kReplace + "F<SNAP msg><SPACE>", " Unable to open input file ", 0, kNotInstalled,
     [](const Machine &m) { EXPECT_EQ(m.read("c/FL_EST/A.DAT"), kOld); }},
    {"disk_out_during_copy_retry", "", "",
     [](const Machine &m) {
         fl_est(m);
         m.file("c/FL_EST/A.DAT", kOld);
     },
     // Retry with the drive still empty asks again; with the disk back in
     // the copy goes on to the end.
     kAgain + "<DISK A 0>" + kReplace + "R<SNAP msg><DISK A 1>R" + kStartup, "Abort, Retry, Fail?", 0,
     kInstalled, installed_files},
    // After the copy the floppy is no longer read.
    {"disk_out_at_startup_questions", "", "", no_change, kFresh + "<DISK A 0>" + kStartup, "", 0, kInstalled,
     installed_files},
    // ---- A damaged FAT ----
    // DOS asks at the free-space query; failed, it leaves the drive looking
    // full, and the search for the runtime passes the drive over.
    {"fat_target_fail", "fault = fat\n", kStartA, no_change, "<ENTER><ENTER><ENTER>F<SNAP msg><SPACE>",
     " Insufficient disk space for FORGE LEDGER - delete files and rerun INSTALL ", 0, kNotInstalled,
     [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST")); }},
    {"fat_target_abort", "fault = fat\n", kStartA, no_change, "<ENTER><ENTER><ENTER><SNAP msg>A",
     "Abort, Retry, Fail?", 2, "", [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST")); }},
    {"fat_floppy", "", "[drive A]\ntype = floppy\ndisk = d1\ninserted = 1\nfault = fat\n", no_change,
     kFresh + "<SNAP msg><SPACE><ESC>", " Drive not ready ", 0, kNotInstalled,
     [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST/PDOXRUN3.CFG")); }},
    // A damaged drive in the scan for the backup program is passed over.
    {"fat_drive_in_backup_scan", "", "[drive D]\ntype = hard\nroot = d\nfault = fat\n",
     [](const Machine &m) { m.dir("d"); }, kFresh + kStartup, "", 0, kInstalled, installed_files},
    {"fat_startup_drive", "", "[drive D]\ntype = hard\nroot = d\nfault = fat\n",
     [](const Machine &m) { m.dir("d"); }, kFresh + "<ENTER>D<ENTER>FFFFFF<SNAP msg><SPACE>",
     // Each DOS call on the drive asks: change to the root, the tests for
     // the record, for CONFIG.SYS (twice) and for a free temporary name,
     // then making the record.
     " Unable to create new CONFIG.SYS ", 0, kNotInstalled,
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/CONFIG.SYS"), kConfig);
         EXPECT_TRUE(m.exists("c/FL_EST/A.DAT"));
     }},
};

INSTANTIATE_TEST_SUITE_P(Reliability, Faults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
