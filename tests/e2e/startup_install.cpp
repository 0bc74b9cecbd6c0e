// Whole installations up to the installed message, as a user meets them:
// the startup drive question, the CONFIG.SYS and AUTOEXEC.BAT updates, the
// launchers, and the failures on the way.
#include "harness.h"
#include "support/case_name.h"

#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using e2e::Dump;
using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

const char *kInstalled = " FORGE LEDGER installed - reboot (power off then power on) before starting    ";
const char *kNotInstalled = "FORGE LEDGER not installed";

// Keys past the title, floppy A, target C, FL_EST (created), the colour
// scheme and disk 1, up to the CONFIG.SYS question of a first installation.
const std::string kToConfig = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>";
// The same over an earlier installation: FL_EST exists, the old files are
// replaced after the question.
const std::string kToConfigAgain = "<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>Y<ENTER>";

const std::string kLauncherHead = "ECHO OFF\r\nC:\r\nCD \\FL_EST\r\n";
const std::string kFlBat = kLauncherHead + "PDOXRUN3 FL\r\n";
const std::string kFlTutorBat = kLauncherHead + "PDOXRUN3 FLTUTOR\r\n";

// A machine with the distribution set (one disk) in floppy A and hard disk
// C; extra goes at the end of the machine file (more drives, a PATH).
struct Install {
    Machine m;
    explicit Install(const std::string &extra = "", const std::string &dos = "") {
        m.file("disk1/DISKS.DAT", "SYSTEM DISK 1\r\nDISK1\r\n2\r\n");
        for (char s = 'A'; s <= 'H'; s++)
            m.file(std::string("disk1/SCREEN") + s + ".CFG", std::string("scheme ") + s + "\r\n");
        m.file("disk1/APP.DAT", "application");
        m.dir("c");
        machine(extra, dos);
    }
    void machine(const std::string &extra = "", const std::string &dos = "") const {
        m.machine("[dos]\nstart = C:\\\n" + dos +
                  "[drive A]\ntype = floppy\ndisk = disk1\ninserted = 1\n"
                  "[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n" +
                  extra);
    }
    Result run(const std::string &keys) const { return m.run("install", keys); }
};

// Expects the output window to show text at (x, y).
void expect_at(const Dump &d, int x, int y, const std::string &text) {
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.wtext(x, y, (int)text.size()), text) << "at (" << x << ", " << y << ")";
}

void expect_installed(const Result &r) {
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.dump.ok) << r.err;
    EXPECT_EQ(r.dump.row(1), std::string(kInstalled) + "  ");
    std::string bar, grey;
    for (int i = 0; i < 78; i++)
        bar += "4f";
    for (int i = 0; i < 80; i++)
        grey += "07";
    EXPECT_EQ(r.dump.attrs[0], bar + "0707");
    for (int y = 2; y <= 25; y++) {
        EXPECT_EQ(r.dump.row(y), std::string(80, ' ')) << "row " << y;
        EXPECT_EQ(r.dump.attrs[y - 1], grey) << "row " << y;
    }
    // The line feed moves one row down and keeps the column.
    EXPECT_EQ(r.dump.cursor_x, 79);
    EXPECT_EQ(r.dump.cursor_y, 2);
    EXPECT_EQ(r.dump.win[0], 1);
    EXPECT_EQ(r.dump.win[1], 1);
    EXPECT_EQ(r.dump.win[2], 80);
    EXPECT_EQ(r.dump.win[3], 25);
}

// The cells where error_message puts its bar for message: centred on
// window row 19 (screen row 20).
std::string message_bar(const Dump &d, const std::string &message) {
    if (!d.ok) return "no dump";
    return d.wtext(39 - (int)message.size() / 2, 19, (int)message.size() + 2);
}

void expect_failed(const Result &r, const Dump &at_message, const std::string &message) {
    EXPECT_EQ(message_bar(at_message, message), " " + message + " ");
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.dump.ok) << r.err;
    EXPECT_EQ(r.dump.row(1).substr(0, 26), kNotInstalled);
}

// ---- A whole installation ------------------------------------------------

TEST(StartupInstall, EveryFileItLeavesAndTheInstalledMessage) {
    Install in;
    const std::string config = "files=10\r\ndevice=c:\\dos\\himem.sys\r\n\r\nBUFFERS=30\r\n";
    const std::string autoexec = "@echo off\r\n\r\npath c:\\dos\r\nprompt $p$g";
    in.m.file("c/CONFIG.SYS", config);
    in.m.file("c/AUTOEXEC.BAT", autoexec);
    in.m.file("c/UTIL/BACKUP.COM", "b");
    // Yes to CONFIG.SYS with startup drive C, and yes to both AUTOEXEC.BAT
    // entries.
    Result r =
        in.run(kToConfig + "<SNAP config><ENTER><SNAP boot><ENTER><SNAP auto><ENTER><SNAP backup><ENTER>");
    expect_installed(r);

    expect_at(r.snap("config"), 25, 18, "Automatic update (Y/N)? Y");
    expect_at(r.snap("config"), 5, 6,
              "(A sample CONFIG.SYS file can be viewed in the \"C:\\FL_EST\\\" directory.)");
    Dump boot = r.snap("boot");
    expect_at(boot, 10, 4, "In order to change the CONFIG.SYS file, INSTALL needs to");
    expect_at(boot, 20, 15, "Startup drive: C");
    Dump first = r.snap("auto");
    expect_at(first, 10, 5, "file must contain the directory \"C:\\FL_EST\\\", where FORGE LEDGER");
    expect_at(first, 15, 17, "Add FORGE LEDGER to the AUTOEXEC.BAT (Y/N)? Y");
    expect_at(r.snap("backup"), 15, 14, "Add \"Backup\" to the AUTOEXEC.BAT file (Y/N)? Y");

    EXPECT_EQ(in.m.read("c/FL_EST/FL.BAT"), kFlBat);
    EXPECT_EQ(in.m.read("c/FL_EST/FLTUTOR.BAT"), kFlTutorBat);
    EXPECT_EQ(in.m.read("c/FL_EST/PDOXRUN3.CFG"), "scheme B\r\n");
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=20\r\nDEVICE=C:\\DOS\\HIMEM.SYS\r\n\r\nBUFFERS=30\r\n");
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), config);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"),
              "@ECHO OFF\r\nPATH C:\\DOS;C:\\FL_EST;C:\\UTIL;\r\nPROMPT $P$G\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), autoexec);
}

TEST(StartupInstall, SecondRunOverTheFirstRunsResult) {
    Install in;
    // No startup files at all: both are made from nothing.
    Result first = in.run(kToConfig + "<ENTER><ENTER><ENTER>");
    expect_installed(first);
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=20\r\nBUFFERS=20\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;");
    EXPECT_FALSE(in.m.exists("c/CONFIG.FL"));
    EXPECT_FALSE(in.m.exists("c/AUTOEXEC.FL"));
    in.m.file("c/FL_EST/FL.BAT", "older launcher\r\n");

    Result second = in.run(kToConfigAgain + "<ENTER><ENTER><ENTER>");
    expect_installed(second);
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=20\r\nBUFFERS=20\r\n");
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), "FILES=20\r\nBUFFERS=20\r\n");
    // The last line without its end is found again, the entry in it, and
    // it is written back with a line end.
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), "PATH C:\\FL_EST;");
    EXPECT_EQ(in.m.read("c/FL_EST/FL.BAT"), kFlBat);
    EXPECT_EQ(in.m.read("c/FL_EST/FLTUTOR.BAT"), kFlTutorBat);
}

// ---- Each update on its own ------------------------------------------------

struct AnswerCase {
    const char *what;
    const char *keys; // after the CONFIG.SYS question has come up
    bool config_changed, autoexec_changed;
    const char *boot_names; // the file the startup drive screen names, "" when not shown
};

void PrintTo(const AnswerCase &c, std::ostream *os) {
    *os << c.what;
}

class Answers : public ::testing::TestWithParam<AnswerCase> {};

TEST_P(Answers, OnlyTheAcceptedFileChanges) {
    const AnswerCase c = GetParam();
    Install in;
    in.m.file("c/CONFIG.SYS", "files=5\r\n");
    in.m.file("c/AUTOEXEC.BAT", "path c:\\dos\r\n");
    Result r = in.run(kToConfig + c.keys);
    expect_installed(r);
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), c.config_changed ? "FILES=20\r\nBUFFERS=20\r\n" : "files=5\r\n");
    EXPECT_EQ(in.m.exists("c/CONFIG.FL"), c.config_changed);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"),
              c.autoexec_changed ? "PATH C:\\DOS;C:\\FL_EST;\r\n" : "path c:\\dos\r\n");
    EXPECT_EQ(in.m.exists("c/AUTOEXEC.FL"), c.autoexec_changed);
    if (*c.boot_names) {
        expect_at(r.snap("boot"), 10, 4, std::string("In order to change the ") + c.boot_names);
    } else {
        EXPECT_FALSE(fs::exists(r.dir / "screen.txt.boot"));
    }
    EXPECT_EQ(in.m.read("c/FL_EST/FL.BAT"), kFlBat);
}

INSTANTIATE_TEST_SUITE_P(
    StartupInstall, Answers,
    ::testing::Values(
        AnswerCase{"config only", "<ENTER><SNAP boot><ENTER>N<ENTER>", true, false, "CONFIG.SYS"},
        AnswerCase{"autoexec only, the startup drive asked there", "N<ENTER><ENTER><SNAP boot><ENTER>", false,
                   true, "AUTOEXEC.BAT"},
        AnswerCase{"neither, and no startup drive question", "N<ENTER>N<ENTER>", false, false, ""},
        // BACKSPACE empties the answer and ENTER then waits for Y or N.
        AnswerCase{"an empty answer is no answer", "<BS><ENTER>n<ENTER><BS><ENTER>N<ENTER>", false, false,
                   ""}),
    fltest::ByWhat());

// ---- The startup drive -----------------------------------------------------

TEST(StartupInstall, StartupDriveOtherThanTheTarget) {
    // D is the startup drive; F does not exist.  The drive scan ends on E,
    // where the backup command lies in the root.
    Install in("[drive D]\ntype = hard\nroot = d\n[drive E]\ntype = hard\nroot = e\n");
    in.m.dir("d");
    in.m.file("d/AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
    in.m.file("e/BACKUP.COM", "b");
    in.m.file("c/CONFIG.SYS", "files=5\r\n");
    Result r =
        in.run(kToConfig + "<ENTER>" + "ab<SNAP ab>" + "<BS><SNAP empty><ENTER><SNAP nodrive><KEY 32>" +
               "f<ENTER><SNAP bad><KEY 32>" + "<UP>" + "d<SNAP d><ENTER>" + "<ENTER><ENTER>");
    expect_installed(r);

    Dump ab = r.snap("ab"), empty = r.snap("empty"), bad = r.snap("bad"), d = r.snap("d");
    expect_at(ab, 20, 15, "Startup drive: C");
    expect_at(empty, 20, 15, "Startup drive:  ");
    EXPECT_EQ(message_bar(r.snap("nodrive"), "Invalid drive letter"), " Invalid drive letter ");
    EXPECT_EQ(message_bar(bad, "Invalid drive letter"), " Invalid drive letter ");
    expect_at(bad, 20, 15, "Startup drive: F");
    // The up arrow is one key: a bell, and its scan code is no drive letter.
    expect_at(d, 20, 15, "Startup drive: D");
    EXPECT_EQ(d.bells, bad.bells + 1);

    // Both files of drive D; drive C's CONFIG.SYS is untouched.
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "files=5\r\n");
    EXPECT_EQ(in.m.read("d/CONFIG.SYS"), "FILES=20\r\nBUFFERS=20\r\n");
    EXPECT_FALSE(in.m.exists("d/CONFIG.FL"));
    EXPECT_EQ(in.m.read("d/AUTOEXEC.BAT"), "PATH C:\\DOS;C:\\FL_EST;E:\\;\r\n");
    EXPECT_EQ(in.m.read("c/FL_EST/FL.BAT"), kFlBat);
}

TEST(StartupInstall, BackupAlongThePathNeedsNoScan) {
    // backup.exe along the PATH; the backup.com on D is never looked for.
    Install in("[drive D]\ntype = hard\nroot = d\n", "path = C:\\DOS\n");
    in.m.dir("d");
    in.m.file("c/DOS/BACKUP.EXE", "b");
    in.m.file("d/BACKUP.COM", "b");
    Result r = in.run(kToConfig + "N<ENTER><ENTER><ENTER>");
    expect_installed(r);
    // No second screen: its ENTER would have been the last key.
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;");
}

TEST(StartupInstall, DriveScanPassesOverEmptyAndTooDeepDrives) {
    // E is an empty floppy drive; F holds backup.com only deeper than DOS
    // can name a directory.  Nothing is found and no DOS prompt comes up.
    Install in("[drive E]\ntype = floppy\n[drive F]\ntype = hard\nroot = f\n");
    std::string deep = "f";
    for (int i = 0; i < 8; i++)
        deep += "/LEVEL00" + std::to_string(i);
    in.m.file(deep + "/BACKUP.COM", "b");
    Result r = in.run(kToConfig + "N<ENTER><ENTER><ENTER>");
    expect_installed(r);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;");
    EXPECT_FALSE(r.dump.contains("Not ready"));
}

TEST(StartupInstall, PathLineTooLongForDos) {
    Install in;
    const std::string path = "PATH " + std::string(118, 'P') + "\r\n";
    in.m.file("c/AUTOEXEC.BAT", path);
    Result r = in.run(kToConfig + "N<ENTER><ENTER><ENTER><SNAP long><KEY 32>");
    expect_installed(r);
    const std::string msg = "PATH too long - directory not added to AUTOEXEC.BAT";
    EXPECT_EQ(message_bar(r.snap("long"), msg), " " + msg + " ");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), path);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), path);
}

// ---- Failures --------------------------------------------------------------

struct FailCase {
    const char *what;
    const char *d_options;                          // drive D, the startup drive
    std::vector<std::pair<std::string, int>> files; // on D, with DOS attributes (-1: none)
    const char *keys;                               // from the CONFIG.SYS question, to the message
    const char *message;
    std::vector<std::pair<std::string, std::string>> left; // files on D afterwards ("" = absent)
};

const std::string kOld = "old\r\n";

void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.what;
}

class Failures : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failures, MessageThenNotInstalled) {
    const FailCase &c = GetParam();
    Install in(std::string("[drive D]\ntype = hard\nroot = d\n") + c.d_options);
    in.m.dir("d");
    for (const auto &f : c.files) {
        in.m.file("d/" + f.first, kOld);
        if (f.second >= 0) e2e::set_host_attr(in.m.at("d/" + f.first), f.second);
    }
    Result r = in.run(kToConfig + c.keys + "<SNAP msg><KEY 32>");
    expect_failed(r, r.snap("msg"), c.message);
    for (const auto &f : c.left) {
        SCOPED_TRACE(f.first);
        EXPECT_EQ(in.m.exists("d/" + f.first), !f.second.empty());
        if (!f.second.empty()) {
            EXPECT_EQ(in.m.read("d/" + f.first), f.second);
        }
    }
    EXPECT_FALSE(in.m.exists("c/FL_EST/FL.BAT"));
}

const char *kConfigD = "<ENTER>d<ENTER>";
const char *kAutoD = "N<ENTER><ENTER>d<ENTER>";

INSTANTIATE_TEST_SUITE_P(StartupInstall, Failures,
                         ::testing::Values(FailCase{"read-only CONFIG.FL",
                                                    "",
                                                    {{"CONFIG.FL", 0x21}, {"CONFIG.SYS", -1}},
                                                    kConfigD,
                                                    "Unable to overwrite CONFIG.FL",
                                                    {{"CONFIG.FL", kOld}, {"CONFIG.SYS", kOld}}},
                                           // The new file cannot be made beside the old one.
                                           FailCase{"CONFIG.SYS on a read-only drive",
                                                    "readonly = yes\n",
                                                    {{"CONFIG.SYS", -1}},
                                                    kConfigD,
                                                    "Unable to open file for read/write",
                                                    {{"CONFIG.SYS", kOld}, {"CONFIG.FL", ""}, {"CONFIG.$$0", ""}}},
                                           FailCase{"no CONFIG.SYS on a read-only drive",
                                                    "readonly = yes\n",
                                                    {},
                                                    kConfigD,
                                                    "Unable to create new CONFIG.SYS",
                                                    {{"CONFIG.SYS", ""}}},
                                           FailCase{"new CONFIG.SYS does not fit",
                                                    "capacity = 10\n",
                                                    {{"CONFIG.SYS", -1}},
                                                    kConfigD,
                                                    "Unable to write new CONFIG.SYS",
                                                    // The cut new file goes, the old one stays.
                                                    {{"CONFIG.SYS", kOld}, {"CONFIG.FL", ""}, {"CONFIG.$$0", ""}}},
                                           FailCase{"read-only AUTOEXEC.FL",
                                                    "",
                                                    {{"AUTOEXEC.FL", 0x21}, {"AUTOEXEC.BAT", -1}},
                                                    kAutoD,
                                                    "Unable to overwrite AUTOEXEC.FL",
                                                    {{"AUTOEXEC.FL", kOld}, {"AUTOEXEC.BAT", kOld}}},
                                           // The new file cannot be made beside the old one.
                                           FailCase{"AUTOEXEC.BAT on a read-only drive",
                                                    "readonly = yes\n",
                                                    {{"AUTOEXEC.BAT", -1}},
                                                    kAutoD,
                                                    "Unable to open file for read/write",
                                                    {{"AUTOEXEC.BAT", kOld}, {"AUTOEXEC.FL", ""}, {"AUTOEXEC.$$0", ""}}},
                                           FailCase{"no AUTOEXEC.BAT on a read-only drive",
                                                    "readonly = yes\n",
                                                    {},
                                                    kAutoD,
                                                    "Unable to create new AUTOEXEC.BAT",
                                                    {{"AUTOEXEC.BAT", ""}}},
                                           FailCase{"new AUTOEXEC.BAT does not fit",
                                                    "capacity = 10\n",
                                                    {{"AUTOEXEC.BAT", -1}},
                                                    kAutoD,
                                                    "Unable to write new AUTOEXEC.BAT",
                                                    // The cut new file goes, the old one stays.
                                                    {{"AUTOEXEC.BAT", kOld}, {"AUTOEXEC.FL", ""}, {"AUTOEXEC.$$0", ""}}}),
                         fltest::ByWhat());

TEST(StartupInstall, ReadOnlyLaunchers) {
    struct Case {
        const char *file;
        const char *message;
        bool fl_written;
    };
    const Case cases[] = {
        {"FL.BAT", "Unable to update FL.SC", false},
        {"FLTUTOR.BAT", "Unable to update FLTUTOR.SC", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        Install in;
        in.m.file(std::string("c/FL_EST/") + c.file, kOld);
        e2e::set_host_attr(in.m.at(std::string("c/FL_EST/") + c.file), 0x21);
        in.m.dir("c/FL_EST/ESTIMATE");
        in.m.dir("c/FL_EST/FILES");
        // FL_EST exists: no question; then neither update.
        Result r = in.run("<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>N<ENTER>N<ENTER><SNAP msg><KEY 32>");
        expect_failed(r, r.snap("msg"), c.message);
        EXPECT_EQ(in.m.read(std::string("c/FL_EST/") + c.file), kOld);
        if (c.fl_written) {
            EXPECT_EQ(in.m.read("c/FL_EST/FL.BAT"), kFlBat);
        } else {
            EXPECT_FALSE(in.m.exists("c/FL_EST/FLTUTOR.BAT"));
        }
    }
}

TEST(StartupInstall, LauncherThatDoesNotFit) {
    // Room for the copied files (21 bytes), the record in FL_EST (47, and
    // 11 for FL.BAT's line) but not for FL.BAT: no cut launcher stays
    // behind an installed message.
    Install in;
    in.m.machine(in.m.read("machine.ini") + "capacity = 89\n");
    Result r = in.run(kToConfig + "N<ENTER>N<ENTER><SNAP msg><KEY 32>");
    expect_failed(r, r.snap("msg"), "Unable to write FL.BAT");
    EXPECT_EQ(in.m.read("c/FL_EST/APP.DAT"), "application");
    EXPECT_FALSE(in.m.exists("c/FL_EST/FL.BAT"));
    EXPECT_FALSE(in.m.exists("c/FL_EST/FLTUTOR.BAT"));
}

// ---- Stops at every point, then a rerun ------------------------------------
//
// The user's own startup files, with bytes a careless rewrite would lose:
// a tab, a lone CR, a byte above 127, no line end at the last line, and
// what follows a Ctrl-Z.
const std::string kUserConfig = "rem the user's own\r\nfiles=10\r\n\tdevice=c:\\dos\\himem.sys /x\rz\r\n"
                                "buffers = 30\r\nshell=c:\\command.com \xe9\x1a tail";
const std::string kUserAutoexec = "@echo off\r\nset path=c:\\dos;c:\\windows\r\n\r\nprompt $p$g\r\nrem \xff";
// The first run's result, and the second run's over it.
const std::string kConfig1 = "REM THE USER'S OWN\r\nFILES=20\r\n\tDEVICE=C:\\DOS\\HIMEM.SYS /XZ\r\n"
                             "BUFFERS = 30\r\nSHELL=C:\\COMMAND.COM \xe9\r\n";
const std::string kAutoexec1 =
    "@ECHO OFF\r\nSET PATH=C:\\DOS;C:\\WINDOWS;C:\\FL_EST;\r\nPROMPT $P$G\r\nREM \xff\r\n";
// An AUTOEXEC.BAT without a PATH line: the new one ends in a PATH line
// without a line end, which a rewrite of it would give one.
const std::string kNoPathLine = "@ECHO OFF\r\nPROMPT $P$G\r\n";
const std::string kEmpty;

// The keys of a whole run into drive:\dir (both updates, startup drive C)
// over what the machine holds now: the directory question only when the
// directory is missing, the replace question only when a copied file is
// there.
std::string run_keys(const Machine &m, char drive, const std::string &dir) {
    std::string keys = "<ENTER><ENTER>";
    keys += drive == 'C' ? "<ENTER>" : std::string(1, drive) + "<ENTER>";
    keys += dir == "FL_EST" ? "<ENTER>" : "<BS><BS><BS><BS><BS><BS>" + dir + "<ENTER>";
    const std::string at = std::string(1, (char)(drive - 'A' + 'a')) + "/" + dir;
    if (!m.exists(at)) keys += "Y";
    keys += "<ENTER><ENTER>";
    if (m.exists(at + "/APP.DAT")) keys += "Y<ENTER>";
    return keys + "<ENTER><ENTER><ENTER>";
}
std::string rerun_keys(const Machine &m) {
    return run_keys(m, 'C', "FL_EST");
}
const std::string kWhole = kToConfig + "<ENTER><ENTER><ENTER>";

// The user's startup files (nullptr: none) and where the rerun installs.
struct StopCase {
    const char *what;
    const std::string *config, *autoexec;
    char drive;
    const char *dir;
};

void PrintTo(const StopCase &c, std::ostream *os) {
    *os << c.what;
}

const char *kDriveD = "[drive D]\ntype = hard\nroot = d\nfree = 20000,4,512\n";

// A machine with drive D and the case's startup files.
struct StopMachine : Install {
    StopMachine(const StopCase &c, const std::string &dos = "") : Install(kDriveD, dos) {
        m.dir("d");
        if (c.config) m.file("c/CONFIG.SYS", *c.config);
        if (c.autoexec) m.file("c/AUTOEXEC.BAT", *c.autoexec);
    }
};

bool installed(const Result &r) {
    return r.status == 0 && r.dump.ok && r.dump.row(1).rfind(kInstalled, 0) == 0;
}

// What an installation leaves: the startup files, their .FL copies and
// the install directory's files ("(none)" for a file that is not there).
std::map<std::string, std::string> outcome(const Machine &m, char drive, const std::string &dir) {
    const std::string at = std::string(1, (char)(drive - 'A' + 'a')) + "/" + dir + "/";
    std::map<std::string, std::string> files;
    for (const std::string &rel : {std::string("c/CONFIG.SYS"), std::string("c/CONFIG.FL"),
                                  std::string("c/AUTOEXEC.BAT"), std::string("c/AUTOEXEC.FL"), at + "FL.BAT",
                                  at + "FLTUTOR.BAT", at + "PDOXRUN3.CFG", at + "APP.DAT"})
        files[rel] = m.exists(rel) ? m.read(rel) : "(none)";
    return files;
}

// The outcome of an unbroken run from the case's files.
std::map<std::string, std::string> unbroken(const StopCase &c, char drive, const std::string &dir) {
    StopMachine in(c);
    Result r = in.run(run_keys(in.m, drive, dir));
    EXPECT_TRUE(installed(r)) << r.dump.all();
    return outcome(in.m, drive, dir);
}

// Expects a directory to hold nothing but the names given.
void only(const Machine &m, const std::string &rel, const std::set<std::string> &names) {
    if (!m.exists(rel)) return;
    for (const auto &e : fs::directory_iterator(m.at(rel)))
        EXPECT_TRUE(names.count(e.path().filename().string())) << e.path();
}
const std::set<std::string> kInstallFiles = {"APP.DAT", "PDOXRUN3.CFG", "FL.BAT", "FLTUTOR.BAT", "ESTIMATE",
                                             "FILES"};

// After a stopped run: each original there byte for byte as itself or as
// its .FL copy; the startup file itself the old one, the whole new one,
// or (between the two renames) not there.
void check_stopped(const Machine &m, const StopCase &c, const std::map<std::string, std::string> &first) {
    const struct {
        const char *name, *keep;
        const std::string *user;
    } files[] = {{"c/CONFIG.SYS", "c/CONFIG.FL", c.config}, {"c/AUTOEXEC.BAT", "c/AUTOEXEC.FL", c.autoexec}};
    for (const auto &f : files) {
        SCOPED_TRACE(f.name);
        std::string now = m.exists(f.name) ? m.read(f.name) : "(none)";
        if (f.user) {
            EXPECT_TRUE(now == *f.user || (m.exists(f.keep) && m.read(f.keep) == *f.user)) << "lost";
            EXPECT_TRUE(now == *f.user || now == first.at(f.name) || now == "(none)") << now;
        } else {
            EXPECT_FALSE(m.exists(f.keep));
            EXPECT_TRUE(now == first.at(f.name) || now == "(none)") << now;
        }
    }
}

// A stopped run into C:\FL_EST (stop: the [dos] key and its count), then
// a rerun into the case's directory.  The rerun must end exactly as an
// unbroken run there would, and leave nothing of the stopped run behind.
// Returns whether the stopped run got through (the stop point lay past
// its last change).
bool stop_then_rerun(const StopCase &c, const std::string &stop, const std::string &extra,
                     const std::map<std::string, std::string> &first,
                     const std::map<std::string, std::string> &expect) {
    StopMachine in(c, stop);
    if (!extra.empty()) in.machine(extra + kDriveD, stop);
    Result stopped = in.run(run_keys(in.m, 'C', "FL_EST"));
    bool completed = installed(stopped);
    check_stopped(in.m, c, first);
    if (completed) {
        EXPECT_EQ(outcome(in.m, 'C', "FL_EST"), first);
        return true;
    }
    if (stop.rfind("kill_after", 0) == 0) {
        EXPECT_EQ(stopped.status, 128 + 9);
        EXPECT_FALSE(stopped.dump.ok);
    } else if (stop.rfind("term_after", 0) == 0) {
        EXPECT_EQ(stopped.status, 128 + 15);
        EXPECT_TRUE(stopped.dump.ok);
    }

    in.machine(kDriveD);
    Result again = in.run(run_keys(in.m, c.drive, c.dir));
    expect_installed(again);
    EXPECT_EQ(outcome(in.m, c.drive, c.dir), expect);
    // Nothing left but the installation's own files: the stopped run's
    // temporary files and its record are gone.
    std::set<std::string> root = {"CONFIG.SYS", "CONFIG.FL", "AUTOEXEC.BAT", "AUTOEXEC.FL", "FL_EST", c.dir};
    only(in.m, "c", root);
    only(in.m, "d", {c.dir});
    only(in.m, std::string(1, (char)(c.drive - 'A' + 'a')) + "/" + c.dir, kInstallFiles);
    return false;
}

// Every changing DOS call of a whole run (directories, copies, the
// record, the startup files, the launchers) in turn: the run is killed as
// by a power cut, ended by SIGTERM, or the call fails, just as it begins.
class StopAtEveryStep : public ::testing::TestWithParam<std::tuple<StopCase, const char *>> {};

// The number of changing DOS calls a run makes: the least N for which a
// kill at the Nth gets through (completes(N) says whether it does).
template <class Fn> int changing_calls(Fn completes) {
    int lo = 0, hi = 400;
    while (lo < hi) {
        int mid = (lo + hi) / 2;
        if (completes(mid))
            hi = mid;
        else
            lo = mid + 1;
    }
    return lo;
}

TEST_P(StopAtEveryStep, OriginalsSurviveAndARerunEndsAsAnUnbrokenRun) {
    const StopCase c = std::get<0>(GetParam());
    const std::string kind = std::get<1>(GetParam());
    const auto first = unbroken(c, 'C', "FL_EST");
    const auto expect = unbroken(c, c.drive, c.dir);
    const int steps = changing_calls([&](int n) {
        StopMachine in(c, "kill_after = " + std::to_string(n) + "\n");
        return installed(in.run(kWhole));
    });
    EXPECT_GT(steps, 30);
    for (int n = 0; n <= steps; n++) {
        SCOPED_TRACE(kind + " = " + std::to_string(n));
        bool completed = stop_then_rerun(c, kind + " = " + std::to_string(n) + "\n", "", first, expect);
        // Every stop is noticed: no run says installed before all of its
        // changes went through.  A failed call may be one whose failure
        // costs nothing (a stopped run's leftover that could not go yet).
        if (kind != "fail_after" || n == steps) {
            EXPECT_EQ(completed, n == steps);
        }
        if (::testing::Test::HasFailure()) break;
    }
}

const StopCase kStopCases[] = {
    {"odd bytes", &kUserConfig, &kUserAutoexec, 'C', "FL_EST"},
    {"no PATH line", &kUserConfig, &kNoPathLine, 'C', "FL_EST"},
    {"no PATH line, rerun into another directory", &kUserConfig, &kNoPathLine, 'C', "OTHER"},
    {"no PATH line, rerun onto another drive", &kUserConfig, &kNoPathLine, 'D', "FL_EST"},
    {"odd bytes, rerun into another directory", &kUserConfig, &kUserAutoexec, 'C', "OTHER"},
    {"empty files", &kEmpty, &kEmpty, 'C', "FL_EST"},
    {"no startup files", nullptr, nullptr, 'C', "FL_EST"},
};

INSTANTIATE_TEST_SUITE_P(StartupStops, StopAtEveryStep,
                         ::testing::Combine(::testing::ValuesIn(kStopCases),
                                            ::testing::Values("kill_after", "term_after", "fail_after")),
                         [](const ::testing::TestParamInfo<std::tuple<StopCase, const char *>> &i) {
                             return fltest::case_name(std::string(std::get<0>(i.param).what) + " " +
                                                      std::get<1>(i.param));
                         });

TEST(StartupStops, AnUnbrokenRunAndItsSecond) {
    Install in;
    in.m.file("c/CONFIG.SYS", kUserConfig);
    in.m.file("c/AUTOEXEC.BAT", kUserAutoexec);
    expect_installed(in.run(kWhole));
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), kConfig1);
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), kUserConfig);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), kAutoexec1);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), kUserAutoexec);
    only(in.m, "c", {"CONFIG.SYS", "CONFIG.FL", "AUTOEXEC.BAT", "AUTOEXEC.FL", "FL_EST"});
    only(in.m, "c/FL_EST", kInstallFiles);
    expect_installed(in.run(rerun_keys(in.m)));
    // The second run writes what is there already: nothing changes, and
    // the .FL copies still hold the user's own files.
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), kConfig1);
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), kUserConfig);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), kAutoexec1);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), kUserAutoexec);
    only(in.m, "c", {"CONFIG.SYS", "CONFIG.FL", "AUTOEXEC.BAT", "AUTOEXEC.FL", "FL_EST"});
    only(in.m, "c/FL_EST", kInstallFiles);
}

// A run killed between the two renames of a startup file, then a second
// run stopped at every point, then a third to the end: the .FL copies
// still hold the originals, and the end is that of an unbroken run.
class StopAgainAfterAnInterruptedUpdate : public ::testing::TestWithParam<const char *> {};

TEST_P(StopAgainAfterAnInterruptedUpdate, OriginalsSurviveAndARerunEndsAsAnUnbrokenRun) {
    const StopCase c = kStopCases[1];
    const auto expect = unbroken(c, 'C', "FL_EST");
    // The first kill that leaves AUTOEXEC.BAT missing: its user's file is
    // AUTOEXEC.FL now, the complete new one still under its temporary name.
    int between = -1;
    for (int n = 0; n < 200 && between < 0; n++) {
        StopMachine in(c, "kill_after = " + std::to_string(n) + "\n");
        if (installed(in.run(kWhole))) break;
        if (!in.m.exists("c/AUTOEXEC.BAT") && in.m.exists("c/AUTOEXEC.FL")) between = n;
    }
    ASSERT_GE(between, 0);
    const int steps = changing_calls([&](int n) {
        StopMachine in(c, "kill_after = " + std::to_string(between) + "\n");
        in.run(kWhole);
        in.machine(kDriveD, "kill_after = " + std::to_string(n) + "\n");
        return installed(in.run(rerun_keys(in.m)));
    });
    EXPECT_GT(steps, 20);
    for (int n = 0; n <= steps; n++) {
        SCOPED_TRACE(std::string(GetParam()) + " = " + std::to_string(n));
        StopMachine in(c, "kill_after = " + std::to_string(between) + "\n");
        in.run(kWhole);
        in.machine(kDriveD, std::string(GetParam()) + " = " + std::to_string(n) + "\n");
        bool completed = installed(in.run(rerun_keys(in.m)));
        if (std::string(GetParam()) != "fail_after" || n == steps) {
            EXPECT_EQ(completed, n == steps);
        }
        EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), kNoPathLine);
        EXPECT_EQ(in.m.read("c/CONFIG.FL"), kUserConfig);
        if (!completed) {
            in.machine(kDriveD);
            expect_installed(in.run(rerun_keys(in.m)));
        }
        EXPECT_EQ(outcome(in.m, 'C', "FL_EST"), expect);
        // A record whose removal failed stays for the next run, harmless.
        std::set<std::string> root = {"CONFIG.SYS", "CONFIG.FL", "AUTOEXEC.BAT", "AUTOEXEC.FL", "FL_EST"};
        std::set<std::string> dir = kInstallFiles;
        if (completed && n < steps) root.insert("FL_INST.$$$"), dir.insert("FL_INST.$$$");
        only(in.m, "c", root);
        only(in.m, "c/FL_EST", dir);
        if (::testing::Test::HasFailure()) break;
    }
}

INSTANTIATE_TEST_SUITE_P(StartupStops, StopAgainAfterAnInterruptedUpdate,
                         ::testing::Values("kill_after", "term_after", "fail_after"), fltest::ByString());

// A long CONFIG.SYS (1,300 lines, many writes of the stream) and a disk
// that fills in the middle of the new one; then a rerun once there is room.
TEST(StartupStops, LongConfigSysOnAFullDiskThenARerun) {
    std::string config;
    for (int i = 0; i < 1300; i++)
        config += "device=c:\\drivers\\d" + std::to_string(i) + ".sys\r\n";
    Install in("capacity = 20000\n");
    in.m.file("c/CONFIG.SYS", config);
    Result full = in.run(kToConfig + "<ENTER><ENTER><SNAP msg><KEY 32>");
    expect_failed(full, full.snap("msg"), "Unable to write new CONFIG.SYS");
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), config);
    EXPECT_FALSE(in.m.exists("c/CONFIG.FL"));
    EXPECT_FALSE(in.m.exists("c/CONFIG.$$0"));

    in.machine();
    expect_installed(in.run(rerun_keys(in.m)));
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), config);
    std::string up = config;
    for (char &c : up)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), up + "FILES=20\r\nBUFFERS=20\r\n");
}

// The disk full at every byte of what the run writes after the copied
// files (21 bytes): the startup files, the launchers and the records.  The
// bytes are shared out among parts that run side by side: part k takes
// every kParts-th capacity from 21 + k, up to the first at which the run
// completes (past it, every run has room enough).
const int kParts = 4;
class DiskFullAtEveryByte : public ::testing::TestWithParam<std::tuple<StopCase, int>> {};

TEST_P(DiskFullAtEveryByte, OriginalsSurviveAndARerunEndsAsAnUnbrokenRun) {
    const StopCase c = std::get<0>(GetParam());
    const int part = std::get<1>(GetParam());
    const auto expect = unbroken(c, 'C', "FL_EST");
    size_t cap = 21 + (size_t)part;
    for (; cap < 3000; cap += kParts) {
        SCOPED_TRACE("capacity = " + std::to_string(cap));
        bool completed = stop_then_rerun(c, "", "capacity = " + std::to_string(cap) + "\n", expect, expect);
        if (::testing::Test::HasFailure() || completed) break;
    }
    EXPECT_GT(cap, 21u + 300u);
    EXPECT_LT(cap, 3000u);
}

INSTANTIATE_TEST_SUITE_P(StartupStops, DiskFullAtEveryByte,
                         ::testing::Combine(::testing::Values(kStopCases[0], kStopCases[1]),
                                            ::testing::Range(0, kParts)),
                         [](const ::testing::TestParamInfo<std::tuple<StopCase, int>> &i) {
                             return fltest::case_name(std::string(std::get<0>(i.param).what) + " part " +
                                                      std::to_string(std::get<1>(i.param) + 1) + " of " +
                                                      std::to_string(kParts));
                         });


} // namespace

namespace {

// ---- Mends -----------------------------------------------------------------

TEST(StartupInstall, RootOfTheTargetDriveOnTheStartupScreens) {
    Install in;
    in.m.dir("c/ESTIMATE");
    in.m.dir("c/FILES");
    // The directory field emptied: the root itself.
    Result r = in.run("<ENTER><ENTER><ENTER><BS><BS><BS><BS><BS><BS><ENTER><ENTER><ENTER>"
                      "<SNAP config><ENTER><ENTER><SNAP auto><ENTER>");
    expect_installed(r);
    expect_at(r.snap("config"), 5, 6, "(A sample CONFIG.SYS file can be viewed in the \"C:\\\" directory.)");
    Dump aut = r.snap("auto");
    expect_at(aut, 10, 5, "file must contain the directory \"C:\\\", where FORGE LEDGER");
    expect_at(aut, 10, 7, "\"C:\\\" directory.)");
    // The root keeps its backslash on the PATH: "C:" alone would name the
    // drive's current directory.
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\;");
    EXPECT_EQ(in.m.read("c/FL.BAT"), "ECHO OFF\r\nC:\r\nCD \\\r\nPDOXRUN3 FL\r\n");
}

TEST(StartupInstall, PathAndSettingsInTheirOtherForms) {
    struct Case {
        const char *config, *config_new, *autoexec, *autoexec_new;
    };
    const Case cases[] = {
        {"FILES = 40\r\nBUFFERS =40\r\n", "FILES = 40\r\nBUFFERS =40\r\n", "set path=c:\\dos;c:\\windows\r\n",
         "SET PATH=C:\\DOS;C:\\WINDOWS;C:\\FL_EST;\r\n"},
        {"files =10\r\n  buffers= 30\r\n", "FILES=20\r\n  BUFFERS= 30\r\n", "@echo off\r\n@path c:\\dos\r\n",
         "@ECHO OFF\r\n@PATH C:\\DOS;C:\\FL_EST;\r\n"},
        {"buffers = 5\r\n", "BUFFERS=20\r\nFILES=20\r\n", " path c:\\dos;\r\n",
         " PATH C:\\DOS;C:\\FL_EST;\r\n"},
        // A program whose name begins with PATH is no PATH line.
        {"files=30\r\n", "FILES=30\r\nBUFFERS=20\r\n", "pathedit.exe /x\r\npath c:\\dos\r\n",
         "PATHEDIT.EXE /X\r\nPATH C:\\DOS;C:\\FL_EST;\r\n"},
        {"files=30\r\n", "FILES=30\r\nBUFFERS=20\r\n", "set path = c:\\dos\r\n",
         "SET PATH = C:\\DOS;C:\\FL_EST;\r\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.autoexec);
        Install in;
        in.m.file("c/CONFIG.SYS", c.config);
        in.m.file("c/AUTOEXEC.BAT", c.autoexec);
        expect_installed(in.run(kWhole));
        EXPECT_EQ(in.m.read("c/CONFIG.SYS"), c.config_new);
        EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), c.autoexec_new);
    }
}

TEST(StartupInstall, EmptyFloppyOnThePathIsPassedOver) {
    // Drive C is short of room, so the runtime is looked for along the
    // PATH, which names the empty drive B first; later the search for the
    // DOS backup command goes along it again.
    Install in;
    in.m.machine("[dos]\nstart = C:\\\npath = B:\\;C:\\RUN\n"
                 "[drive A]\ntype = floppy\ndisk = disk1\ninserted = 1\n[drive B]\ntype = floppy\n"
                 "[drive C]\ntype = hard\nroot = c\nfree = 100,1,512\n");
    in.m.file("c/RUN/PDOXRUN3.EXE", "runtime");
    in.m.file("c/RUN/BACKUP.EXE", "b");
    Result r =
        in.run("<ENTER><ENTER><ENTER><SNAP dir><ENTER>Y<ENTER><ENTER><ENTER><ENTER><SNAP auto><ENTER>");
    expect_installed(r);
    for (const char *snap : {"dir", "auto"}) {
        SCOPED_TRACE(snap);
        Dump d = r.snap(snap);
        EXPECT_FALSE(d.contains("Not ready")) << d.all();
        EXPECT_FALSE(d.contains("Abort, Retry, Fail?")) << d.all();
    }
    expect_at(r.snap("dir"), 10, 4, "Now INSTALL needs to know which directory to use.");
    // backup.exe was found along the PATH: no second AUTOEXEC.BAT screen.
    expect_at(r.snap("auto"), 15, 17, "Add FORGE LEDGER to the AUTOEXEC.BAT (Y/N)? Y");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;");
}

TEST(StartupInstall, UserFilesUnderTheTemporaryNamesStay) {
    // Files of the user's (or of an older installer, which no record
    // names) under all ten first temporary names: none is touched, and
    // the run takes the next free name.
    const char *bases[] = {"c/CONFIG", "c/AUTOEXEC", "c/FL_EST/FL", "c/FL_EST/FLTUTOR", "c/FL_EST/PDOXRUN3"};
    Install in;
    in.m.file("c/CONFIG.SYS", "files=30\r\n");
    for (const char *b : bases)
        for (char d = '0'; d <= '9'; d++)
            in.m.file(std::string(b) + ".$$" + d, "the user's");
    expect_installed(in.run("<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>"));
    for (const char *b : bases) {
        for (char d = '0'; d <= '9'; d++)
            EXPECT_EQ(in.m.read(std::string(b) + ".$$" + d), "the user's") << b << d;
        EXPECT_FALSE(in.m.exists(std::string(b) + ".$$A")) << b;
    }
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), "files=30\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;");
    EXPECT_EQ(in.m.read("c/FL_EST/FL.BAT"), kFlBat);
    EXPECT_EQ(in.m.read("c/FL_EST/FLTUTOR.BAT"), kFlTutorBat);
    EXPECT_EQ(in.m.read("c/FL_EST/PDOXRUN3.CFG"), "scheme B\r\n");
    EXPECT_FALSE(in.m.exists("c/FL_INST.$$$"));
    EXPECT_FALSE(in.m.exists("c/FL_EST/FL_INST.$$$"));
}

} // namespace

namespace {

// The backup program counts as reachable only along PATH: the root of
// the drive the search starts in is on no search path at boot, nor when
// the application runs the pre-check from its own directory.
TEST(StartupInstall, BackupOnlyInTheRootIsNotReachable) {
    struct Case {
        const char *what, *path;
        bool second_screen;
        const char *autoexec;
    };
    const Case cases[] = {
        {"only in the root: found by the scan, offered", "", true, "PATH C:\\FL_EST;C:\\;"},
        {"the root on PATH: reachable", "path = C:\\\n", false, "PATH C:\\FL_EST;"},

    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install in("", c.path);
        in.m.file("c/BACKUP.COM", "b");
        // CONFIG.SYS declined: the search starts in the target drive's root.
        Result r = in.run(kToConfig + "N<ENTER><ENTER>" + (c.second_screen ? "<SNAP backup><ENTER>" : "") +
                          "<ENTER>");
        expect_installed(r);
        if (c.second_screen) {
            expect_at(r.snap("backup"), 15, 14, "Add \"Backup\" to the AUTOEXEC.BAT file (Y/N)? Y");
        }
        EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), c.autoexec);
    }
}

} // namespace

namespace {

// Runs killed again and again while their new CONFIG.SYS is half written
// (more often than there are first temporary names): each cleans up after
// the one before, and the run that gets through leaves nothing behind.
TEST(StartupStops, TemporaryFilesOfManyKilledRuns) {
    Install in;
    in.m.file("c/CONFIG.SYS", "files=30\r\n");
    in.m.file("c/AUTOEXEC.BAT", "path c:\\dos\r\n");
    int at = -1;
    for (int n = 0; n < 200 && at < 0; n++) {
        Install probe;
        probe.m.file("c/CONFIG.SYS", "files=30\r\n");
        probe.machine("", "kill_after = " + std::to_string(n) + "\n");
        probe.run(kWhole);
        if (probe.m.exists("c/CONFIG.$$0")) at = n;
    }
    ASSERT_GE(at, 0);
    for (int i = 0; i < 12; i++) {
        SCOPED_TRACE(i);
        in.machine("", "kill_after = " + std::to_string(at) + "\n");
        Result r = in.run(rerun_keys(in.m));
        EXPECT_EQ(r.status, 128 + 9);
        EXPECT_TRUE(in.m.exists("c/CONFIG.$$0"));
        EXPECT_FALSE(in.m.exists("c/CONFIG.$$1"));
    }
    in.machine();
    expect_installed(in.run(rerun_keys(in.m)));
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), "files=30\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), "path c:\\dos\r\n");
    only(in.m, "c", {"CONFIG.SYS", "CONFIG.FL", "AUTOEXEC.BAT", "AUTOEXEC.FL", "FL_EST"});
    only(in.m, "c/FL_EST", kInstallFiles);
}

} // namespace

namespace {

// A CONFIG.FL or AUTOEXEC.FL beside no CONFIG.SYS or AUTOEXEC.BAT, that no
// stopped run left, is an old copy and not the file in force: the new
// files are made as from nothing, and the old copies stay as they are.
TEST(StartupInstall, StaleCopiesAreNotTakenForTheStartupFiles) {
    Install in;
    in.m.file("c/CONFIG.FL", "device=c:\\old\\emm386.exe\r\n");
    in.m.file("c/AUTOEXEC.FL", "c:\\old\\tsr.com\r\npath c:\\old\r\n");
    expect_installed(in.run(kWhole));
    EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=20\r\nBUFFERS=20\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PATH C:\\FL_EST;");
    EXPECT_EQ(in.m.read("c/CONFIG.FL"), "device=c:\\old\\emm386.exe\r\n");
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), "c:\\old\\tsr.com\r\npath c:\\old\r\n");
}

// The chosen scheme's file missing from disk 1 (a damaged disk): the
// user's tuned PDOXRUN3.CFG of an earlier installation stays.
TEST(StartupInstall, TunedRuntimeConfigurationStaysWhenTheNewOneCannotBeRead) {
    Install in;
    in.m.file("c/FL_EST/PDOXRUN3.CFG", "tuned by the user\r\n");
    in.m.dir("c/FL_EST/ESTIMATE");
    in.m.dir("c/FL_EST/FILES");
    fs::remove(in.m.at("disk1/SCREENB.CFG"));
    Result r = in.run("<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER><SNAP msg><KEY 32>");
    expect_failed(r, r.snap("msg"), "Unable to open input file");
    EXPECT_EQ(in.m.read("c/FL_EST/PDOXRUN3.CFG"), "tuned by the user\r\n");
    EXPECT_FALSE(in.m.exists("c/FL_EST/PDOXRUN3.$$0"));
}

} // namespace

namespace {

// Two runs at once on one drive C, into different directories: the second
// is refused while the first one runs (it waits here for keys that come
// through a pipe), and nothing of the drive is touched by it.
TEST(StartupInstall, SecondRunOnADriveInUseIsRefused) {
    Install first;
    first.m.file("c/AUTOEXEC.BAT", "@echo off\r\n");
    const fs::path fifo = first.m.at("keys.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Result a;
    std::thread run([&] { a = first.m.run("install", "", {}, "", {"DOS_KEYS=" + fifo.string()}); });
    // Open once the first run reads its keys: by then it holds its drives.
    int w = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(w, 0);

    Machine second;
    second.file("disk1/DISKS.DAT", "SYSTEM DISK 1\r\nDISK1\r\n2\r\n");
    second.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = disk1\ninserted = 1\n"
                   "[drive C]\ntype = hard\nroot = " +
                   first.m.at("c").string() + "\nfree = 20000,4,512\n");
    Result b = second.run("install", "<ENTER><ENTER><ENTER><BS><BS><BS><BS><BS><BS>OTHER<ENTER>Y<ENTER><ENTER>");
    EXPECT_EQ(b.status, 125);
    EXPECT_EQ(b.err, "drive C: (" + first.m.at("c").string() + ") is in use by another run; try again when it "
                     "has ended\n");
    EXPECT_FALSE(first.m.exists("c/OTHER"));

    // The first run goes on and ends as usual.
    const std::string keys = kWhole;
    EXPECT_EQ(write(w, keys.data(), keys.size()), (ssize_t)keys.size());
    close(w);
    run.join();
    expect_installed(a);
    EXPECT_EQ(first.m.read("c/AUTOEXEC.FL"), "@echo off\r\n");

    // Once it has ended the drive is free again.
    Result c = second.run("install", "<ESC>");
    EXPECT_EQ(c.status, 0) << c.err;
}

} // namespace

namespace {

// A file under the record's name: the installer's own when it is a record
// or the start of one (a stop while its first line was written); anyone
// else's is never touched, and the update stops before any change.
TEST(StartupInstall, FileUnderTheRecordsName) {
    struct Case {
        const char *what, *record;
        bool ours;
    };
    const Case cases[] = {
        {"someone else's", "my notes\r\n", false},
        {"empty", "", true},
        {"a record cut in its first line", "FORGE LEDGER INS", true},
        {"a record whose last line was cut", "FORGE LEDGER INSTALL RECORD;\r\nT CONFIG.$$0;\r\nR CONFIG.SYS CON",
         true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Install in;
        in.m.file("c/CONFIG.SYS", "files=30\r\n");
        in.m.file("c/FL_INST.$$$", c.record);
        Result r = in.run(kToConfig + "<ENTER><ENTER><SNAP msg><ENTER><ENTER>");
        if (c.ours) {
            expect_installed(r);
            EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
            EXPECT_EQ(in.m.read("c/CONFIG.FL"), "files=30\r\n");
            EXPECT_FALSE(in.m.exists("c/FL_INST.$$$"));
        } else {
            expect_failed(r, r.snap("msg"), "Unable to open file for read/write");
            EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "files=30\r\n");
            EXPECT_EQ(in.m.read("c/FL_INST.$$$"), c.record);
            EXPECT_FALSE(in.m.exists("c/CONFIG.FL"));
            EXPECT_FALSE(in.m.exists("c/CONFIG.$$0"));
        }
    }
}

// A damaged record whose lines name, as temporary files, files that are no
// temporary names of the installer's, or that lie in another directory:
// none of them is deleted, and the run ends as one without the record.
TEST(StartupInstall, RecordLinesNamingNoTemporaryFileDeleteNothing) {
    const char *lines[] = {
        "T CONFIG.SYS;", "T AUTOEXEC.BAT;", "T ..\\DOS\\K.$$0;", "T \\DOS\\K.$$0;", "T C:K.$$0;",
        "R CONFIG.SYS ..\\DOS\\K.$$0;", "T DOS;", "T KEEP.$$00;", "T *.$$0;", "T FL_INST.$$$;",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        Install in;
        in.m.file("c/CONFIG.SYS", "files=30\r\n");
        in.m.file("c/AUTOEXEC.BAT", "PROMPT $P$G\r\n");
        in.m.file("c/DOS/K.$$0", "keep");
        in.m.file("c/KEEP.$$00", "keep");
        in.m.file("c/K.$$0", "keep");
        in.m.file("c/FL_INST.$$$", std::string("FORGE LEDGER INSTALL RECORD;\r\n") + line + "\r\n");
        Result r = in.run(kToConfig + "<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>");
        expect_installed(r);
        EXPECT_EQ(in.m.read("c/CONFIG.SYS"), "FILES=30\r\nBUFFERS=20\r\n");
        EXPECT_EQ(in.m.read("c/CONFIG.FL"), "files=30\r\n");
        EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), "PROMPT $P$G\r\n");
        EXPECT_EQ(in.m.read("c/AUTOEXEC.BAT"), "PROMPT $P$G\r\nPATH C:\\FL_EST;");
        EXPECT_EQ(in.m.read("c/DOS/K.$$0"), "keep");
        EXPECT_EQ(in.m.read("c/KEEP.$$00"), "keep");
        EXPECT_EQ(in.m.read("c/K.$$0"), "keep");
        EXPECT_TRUE(in.m.exists("c/DOS"));
    }
}

} // namespace

namespace {

// A run stopped after its new AUTOEXEC.BAT was in place, then a run that
// declines the AUTOEXEC.BAT update: the record stays (AUTOEXEC.BAT is
// still the stopped run's), and the next run that makes the update starts
// from the user's AUTOEXEC.FL, as an unbroken run would.
TEST(StartupStops, DeclinedUpdateKeepsTheRecordForTheNextRun) {
    const StopCase c = {"no PATH line", &kUserConfig, &kNoPathLine, 'C', "FL_EST"};
    const auto expect = unbroken(c, 'C', "FL_EST");
    // The first kill in the launcher stage: FL_EST's record names FL.$$0.
    int at = -1;
    for (int n = 0; n < 200 && at < 0; n++) {
        StopMachine probe(c, "kill_after = " + std::to_string(n) + "\n");
        if (installed(probe.run(kWhole))) break;
        if (probe.m.exists("c/FL_EST/FL.$$0")) at = n;
    }
    ASSERT_GE(at, 0);
    StopMachine in(c, "kill_after = " + std::to_string(at) + "\n");
    in.run(kWhole);
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), kNoPathLine);

    // CONFIG.SYS yes, AUTOEXEC.BAT no.
    in.machine(kDriveD);
    std::string keys = rerun_keys(in.m);
    keys.replace(keys.size() - std::string("<ENTER>").size(), std::string::npos, "N<ENTER>");
    expect_installed(in.run(keys));
    EXPECT_EQ(in.m.read("c/AUTOEXEC.FL"), kNoPathLine);
    EXPECT_TRUE(in.m.exists("c/FL_INST.$$$"));
    EXPECT_FALSE(in.m.exists("c/FL_EST/FL_INST.$$$"));
    EXPECT_FALSE(in.m.exists("c/FL_EST/FL.$$0"));

    expect_installed(in.run(rerun_keys(in.m)));
    EXPECT_EQ(outcome(in.m, 'C', "FL_EST"), expect);
    only(in.m, "c", {"CONFIG.SYS", "CONFIG.FL", "AUTOEXEC.BAT", "AUTOEXEC.FL", "FL_EST"});
    only(in.m, "c/FL_EST", kInstallFiles);
}

} // namespace
