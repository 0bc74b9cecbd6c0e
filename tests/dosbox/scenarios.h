// The scenarios the side-by-side tables share: the machines they set up,
// the keys, the program, and where each run must end.  Included by the
// DOSBox table and the FreeDOS table.
#pragma once

#include "../e2e/harness.h"

#include <string>
#include <vector>

namespace scenarios {

using e2e::Machine;
namespace fs = std::filesystem;

// Joins lines into a DOS text file with CR LF line ends.
std::string text(std::initializer_list<const char *> lines) {
    std::string s;
    for (const char *l : lines)
        s += std::string(l) + "\r\n";
    return s;
}

std::string data(size_t n, int seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 7 + i / 251 + seed);
    return s;
}

// The distribution set in floppy A (three labelled disks), hard disks C
// (start-up files) and D (the DOS backup program for the drive scan).
struct Set {
    std::string dos = "";                 // more [dos] lines
    std::string d_free = "20000,4,512";   // drive D's free space
    std::string labels[3] = {"FLDISK1", "FLDISK2", "FLDISK3"};
    bool images = false;                  // the disks as 1.44 MB FAT images
    int inserted = 1;                     // the disk in drive A at start, 0 none
    std::string path = "C:\\DOS";         // the DOS PATH
    std::string start = "A:\\";           // the start drive and directory
    std::string more = "";                // more drive sections
};

void diskset_with(const Machine &m, const Set &set) {
    m.file("d1/DISKS.DAT", "SYSTEM DISK 1\r\n" + set.labels[0] + "\r\n4\r\nFORGE LEDGER DISK 2\r\n" + set.labels[1] +
                               "\r\n3\r\nFORGE LEDGER DISK 3\r\n" + set.labels[2] + "\r\n3\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("d1/SCREEN") + s + ".CFG", std::string("colours of scheme ") + s + "\r\n");
    m.file("d1/INSTALL.EXE", "the installer");
    m.file("d1/LEDGER.PRG", data(70000, 1));
    m.file("d1/LEDGER.HLP", text({"FORGE LEDGER help", "F1 help"}));
    m.file("d1/EMPTY.DAT", "");
    m.file("d2/RATE.LIB", data(24000, 2));
    m.file("d2/TUTOR.PRG", data(3000, 3));
    m.file("d2/ESTIMATE/SAMPLE.EST", text({"ESTIMATE 1001", "TOTAL 887.80"}));
    m.file("d3/FILES/CUSTOMER.DB", data(12000, 4));
    m.file("d3/FILES/PARTS.DB", data(2000, 5));
    m.file("d3/CONFIG.SMP", text({"FILES=20", "BUFFERS=20"}));
    m.file("c/CONFIG.SYS", text({"DEVICE=C:\\DOS\\HIMEM.SYS", "FILES=10", "BUFFERS=15"}));
    m.file("c/AUTOEXEC.BAT", text({"@ECHO OFF", "PROMPT $P$G", "PATH C:\\DOS"}));
    m.file("c/DOS/README.TXT", "dos");
    m.file("d/UTIL/BACKUP.COM", "backup");
    std::string disks;
    for (int i = 1; i <= 3; i++) {
        std::string d = "d" + std::to_string(i);
        if (set.images) {
            // Made by dosfstools and mtools, each with its own label; the
            // folder goes, so that only the image is left to compare.
            std::string img = e2e::shell_quote(m.at(d + ".img").string());
            std::string dir = e2e::shell_quote(m.at(d).string());
            std::string cmd = "mkfs.fat -C " + img + " 1440 -n " + set.labels[i - 1] +
                              " >/dev/null && MTOOLS_SKIP_CHECK=1 mcopy -s -m -i " + img + " " + dir + "/* ::";
            EXPECT_EQ(system(cmd.c_str()), 0) << cmd;
            fs::remove_all(dir);
            disks += "disk = " + d + ".img\n";
        } else {
            disks += "disk = " + d + " label=" + set.labels[i - 1] + "\n";
        }
    }
    m.machine("[dos]\nversion = 6.22\npath = " + set.path + "\nstart = " + set.start + "\n" + set.dos + "[drive A]\ntype = floppy\n" +
              disks + "inserted = " + std::to_string(set.inserted) + "\n[drive C]\ntype = hard\nroot = c\nlabel = DEMOC\nfree = 20000,4,512\n"
                      "[drive D]\ntype = hard\nroot = d\nfree = " + set.d_free + "\n" + set.more);
}

void diskset(const Machine &m) {
    diskset_with(m, Set());
}

void diskset_mono(const Machine &m) {
    Set s;
    s.dos = "video = 2\n";
    diskset_with(m, s);
}

// A one-disk set (disk 1 without a label) for the start-up file updates;
// extra goes at the end of the machine file.
void single_with(const Machine &m, const std::string &extra) {
    m.file("disk1/DISKS.DAT", "SYSTEM DISK 1\r\nDISK1\r\n2\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("disk1/SCREEN") + s + ".CFG", std::string("scheme ") + s + "\r\n");
    m.file("disk1/APP.DAT", "application");
    m.dir("c");
    m.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = disk1\ninserted = 1\n"
              "[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n" + extra);
}

// BKPREP in C:\FL_EST with plain files and stale markers.
void bkprep_tree(const Machine &m, const char *version, const char *program,
                 const std::string &path = "C:\\UTIL;C:\\DOS") {
    m.machine(std::string("[dos]\nversion = ") + version + "\npath = " + path +
              "\n[drive C]\ntype = hard\nroot = c\n");
    for (const char *f : {"RATE.LIB", "MAIN.DAT", "FILES/F1.DB", "FILES/SUB/DEEP.DB", "ESTIMATE/E1.DB",
                          "TUTOR/T1.DB", "TUTOR/FILES/T2.DB"})
        m.file(std::string("c/FL_EST/") + f, "x");
    m.file("c/OTHER.DAT", "y");
    m.file("c/FL_EST/BKPREP.TXT", "OLD");
    m.file("c/FL_EST/BKPREP.DAT", "OLD");
    if (*program) m.file(std::string("c/") + program, "MZ");
}

struct Scenario {
    const char *name;
    void (*setup)(const Machine &);
    const char *program; // install or bkprep
    std::vector<std::string> args;
    std::string keys;
    const char *cwd;
    int status;          // both runs end with it
    const char *shown;   // and their last screen shows this
};

void PrintTo(const Scenario &s, std::ostream *os) {
    *os << s.name;
}

// Keys from the title screen to each screen of a first installation.
const std::string kFloppy = "<ENTER>";
const std::string kTarget = kFloppy + "<ENTER>";
const std::string kPath = kTarget + "<ENTER>";
const std::string kCreate = kPath + "<ENTER>";
const std::string kColour = kCreate + "Y";
const std::string kDisk1 = kColour + "<ENTER>";
const std::string kClear = "<BS><BS><BS><BS><BS><BS><BS><BS><BS><BS><BS><BS>";

std::string colour_cycle() {
    std::string k = kColour + "<SNAP s0>";
    for (int i = 1; i <= 8; i++)
        k += "<SPACE><SNAP s" + std::to_string(i) + ">";
    return k + "xa1<F1><SNAP other><ENTER><SNAP next><ESC>";
}

// The keyboard tests between files show the progress of each copy.
std::string peeks(const std::string &prefix, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += "<PEEK " + prefix + std::to_string(i) + ">";
    return s;
}

const std::string kThreeDisks = kDisk1 + "<ENTER>" + peeks("a", 8) +
                                "<SNAP prompt2><DISK A 3><ENTER><SNAP wrong><SPACE><DISK A 2><ENTER>" +
                                peeks("b", 6) + "<SNAP prompt3><DISK A 3><ENTER>" + peeks("c", 6) +
                                "<SNAP config><ENTER><SNAP boot><ENTER><SNAP auto><ENTER><SNAP backup><ENTER>";

// The one-disk set up to the CONFIG.SYS question, first and second time.
const std::string kToConfig = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>";
const std::string kToConfigAgain = "<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>Y<ENTER>";

const char *kNot = "FORGE LEDGER not installed";
const char *kDone = "FORGE LEDGER installed - reboot";

const Scenario kScenarios[] = {
    // The title and ESC from every screen.
    {"TitleThenEsc", diskset, "install", {}, "<SNAP title><ESC>", "", 0, kNot},
    {"EscAtFloppyDrive", diskset, "install", {}, kFloppy + "<SNAP s><ESC>", "", 0, kNot},
    {"EscAtTargetDrive", diskset, "install", {}, kTarget + "<SNAP s><ESC>", "", 0, kNot},
    {"EscAtDirectory", diskset, "install", {}, kPath + "<SNAP s><ESC>", "", 0, kNot},
    {"EscAtCreateQuestion", diskset, "install", {}, kCreate + "<SNAP s><ESC>", "", 0, kNot},
    {"EscAtColourScheme", diskset, "install", {}, kColour + "<SNAP s><ESC>", "", 0, kNot},
    {"EscAtDisk1Prompt", diskset, "install", {}, kDisk1 + "<SNAP s><ESC>", "", 0, kNot},
    // Refused keys and bells on the drive, directory and colour screens.
    {"FloppyDriveRefusedKeys", diskset, "install", {},
     kFloppy + "<SNAP f0>cz1<F8><SNAP f1><BS><SNAP f2><ENTER><SNAP f3>b<SNAP f4>a<BS>A<SNAP f5><ENTER>"
               "<SNAP next><ESC>",
     "", 0, kNot},
    // Q: no such drive (Y and Z exist under DOSBox, docs/dosbox.md).
    {"TargetDriveRefusedKeys", diskset, "install", {},
     kTarget + "<SNAP t0>ab.<UP><SNAP t1><BS><SNAP t2><ENTER><SNAP err>x<SNAP after>q<ENTER><SNAP errq>x"
               "<SNAP afterq>a<ENTER><SNAP erra>x<SNAP aftera>d<ENTER><SNAP path><ESC>",
     "", 0, kNot},
    {"DirectoryEditing", diskset, "install", {},
     kPath + "x_9.:<SPACE>-<UP><SNAP typed><BS><BS><BS><BS><BS><BS><BS><BS><BS><SNAP empty><BS><SNAP more>"
             "<BS><BS><BS>A\\B\\C<SNAP nested><ENTER><SNAP q>N<SNAP n><ENTER>Y<SNAP colour><ESC>",
     "", 0, kNot},
    {"InvalidPathNames", diskset, "install", {},
     kPath + kClear + "\\X<ENTER><SNAP e1>x" + kClear + "FL\\\\X<ENTER><SNAP e2>x" + kClear +
         "ABCDEFGHI<ENTER><SNAP e3>x<SNAP after><ESC>",
     "", 0, kNot},
    // NUL is the device in every directory: its directory cannot be made.
    {"DeviceNameAsDirectory", diskset, "install", {},
     kPath + kClear + "NUL<ENTER><SNAP err>Y<SNAP after><ESC>", "", 0, kNot},
    {"FileInTheWay",
     [](const Machine &m) {
         diskset(m);
         m.file("c/FL_EST", "plain");
     },
     "install", {}, kPath + "<ENTER><SNAP err>x<SNAP after><ESC>", "", 0, kNot},
    {"ColourSchemes", diskset, "install", {}, colour_cycle(), "", 0, kNot},
    {"ColourSchemesBlackAndWhite", diskset_mono, "install", {}, colour_cycle(), "", 0, kNot},
    {"ColourSchemesMonochrome",
     [](const Machine &m) {
         Set s;
         s.dos = "video = 7\n";
         diskset_with(m, s);
     },
     "install", {}, colour_cycle(), "", 0, kNot},
    // The three disks with two swaps and a wrong disk, then CONFIG.SYS and
    // AUTOEXEC.BAT rewritten and the launchers written.
    {"ThreeDiskInstallation", diskset, "install", {},
     kThreeDisks,
     "", 0, kDone},
    {"ThreeDiskInstallationFromImages",
     [](const Machine &m) {
         Set s;
         s.images = true;
         diskset_with(m, s);
     },
     "install", {},
     kThreeDisks,
     "", 0, kDone},
    // Labels of eleven characters (DOSBox shows them with a dot after the
    // eighth) and one of fewer than eight.
    {"LongAndShortLabels",
     [](const Machine &m) {
         Set s;
         s.labels[0] = "FORGELEDGE1";
         s.labels[1] = "FL2";
         s.labels[2] = "FORGE_DISK3";
         diskset_with(m, s);
     },
     "install", {},
     kDisk1 + "<ENTER><SNAP prompt2><DISK A 3><ENTER><SNAP wrong><SPACE><DISK A 2><ENTER><SNAP prompt3>"
              "<DISK A 3><ENTER><SNAP config><ESC>",
     "", 0, kNot},
    // Free space on the target: short by one byte, exactly enough.
    {"TargetShortOfSpace",
     [](const Machine &m) {
         Set s;
         s.d_free = "28169,71,1";
         diskset_with(m, s);
     },
     "install", {}, kTarget + "d<ENTER><SNAP s><SPACE><SNAP again><ESC>", "", 0, kNot},
    {"TargetExactlyEnoughSpace",
     [](const Machine &m) {
         Set s;
         s.d_free = "15625,1,128";
         diskset_with(m, s);
     },
     "install", {}, kTarget + "d<ENTER><SNAP s><ESC>", "", 0, kNot},
    {"EmptyNameInstallsIntoTheRoot", diskset, "install", {}, kPath + kClear + "<ENTER><SNAP colour><ESC>", "",
     0, kNot},
    // Start-up files with lower-case host names, rewritten.
    {"LowerCaseStartupFiles",
     [](const Machine &m) {
         single_with(m, "");
         m.file("c/config.sys", "files=10\r\ndevice=c:\\dos\\himem.sys\r\n\r\nBUFFERS=30\r\n");
         m.file("c/autoexec.bat", "@echo off\r\n\r\npath c:\\dos\r\nprompt $p$g");
         m.file("c/UTIL/BACKUP.COM", "b");
     },
     "install", {}, kToConfig + "<SNAP config><ENTER><SNAP boot><ENTER><SNAP auto><ENTER><SNAP backup><ENTER>",
     "", 0, kDone},
    {"DamagedRecordNamesNoTemporaryFile",
     [](const Machine &m) {
         single_with(m, "");
         m.file("c/CONFIG.SYS", "files=30\r\n");
         m.file("c/DOS/K.$$0", "keep");
         m.file("c/FL_INST.$$$", "FORGE LEDGER INSTALL RECORD;\r\nT CONFIG.SYS;\r\nT ..\\DOS\\K.$$0;\r\n");
     },
     "install", {}, kToConfig + "<ENTER><ENTER><ENTER><ENTER><ENTER>", "", 0, kDone},
    {"SecondInstallationOverTheFirst",
     [](const Machine &m) {
         single_with(m, "");
         m.file("c/CONFIG.SYS", "FILES=20\r\nBUFFERS=20\r\n");
         m.file("c/AUTOEXEC.BAT", "PATH C:\\FL_EST;");
         m.file("c/FL_EST/FL.BAT", "older launcher\r\n");
         m.file("c/FL_EST/APP.DAT", "older application");
         m.dir("c/FL_EST/ESTIMATE");
         m.dir("c/FL_EST/FILES");
     },
     "install", {}, kToConfigAgain + "<ENTER><ENTER><ENTER>", "", 0, kDone},
    {"StartupDriveOtherThanTheTarget",
     [](const Machine &m) {
         single_with(m, "[drive D]\ntype = hard\nroot = d\n[drive E]\ntype = hard\nroot = e\n");
         m.file("d/AUTOEXEC.BAT", "PATH C:\\DOS\r\n");
         m.file("e/BACKUP.COM", "b");
         m.file("c/CONFIG.SYS", "files=5\r\n");
     },
     "install", {},
     kToConfig + "<ENTER>ab<SNAP ab><BS><SNAP empty><ENTER><SNAP nodrive><KEY 32>f<ENTER><SNAP bad><KEY 32>"
                 "<UP>d<SNAP d><ENTER><ENTER><ENTER>",
     "", 0, kDone},
    {"PathLineTooLongForDos",
     [](const Machine &m) {
         single_with(m, "");
         m.file("c/AUTOEXEC.BAT", "PATH " + std::string(118, 'P') + "\r\n");
     },
     "install", {}, kToConfig + "N<ENTER><ENTER><ENTER><SNAP long><KEY 32>", "", 0, kDone},
    // The drive scan for the DOS backup program: one copy deeper than DOS
    // can name a directory, one just within.
    {"DriveScanDepth",
     [](const Machine &m) {
         single_with(m, "[drive F]\ntype = hard\nroot = f\n");
         std::string deep = "f";
         for (int i = 0; i < 8; i++)
             deep += "/LEVEL00" + std::to_string(i);
         m.file(deep + "/BACKUP.COM", "b");
         std::string d7 = "f/A";
         for (int i = 0; i < 7; i++)
             d7 += "/LEVEL00" + std::to_string(i);
         m.file(d7 + "/BACKUP.COM", "b");
     },
     "install", {}, kToConfig + "N<ENTER><ENTER><ENTER><SNAP x><ENTER>", "", 0, kDone},
    {"ExistingDirectoryOfLowerCaseNames",
     [](const Machine &m) {
         single_with(m, "");
         m.file("c/fl_est/app.dat", "old");
         m.dir("c/fl_est/files");
     },
     "install", {}, kToConfigAgain + "<ENTER><ENTER><ENTER>", "", 0, kDone},
    // ESC pressed while the files of disk 1 are copied.
    {"EscDuringTheCopy", diskset, "install", {}, kDisk1 + "<ENTER><PEEK p0><PEEK p1><ASYNC ESC>", "", 0, kNot},
    {"KeyScriptExhausted", diskset, "install", {}, kTarget + "<SNAP t>", "", 124, "FORGE LEDGER on drive"},
    // BKPREP: markers and status under DOS 3.20 and 3.30.
    {"BkprepBackup330", [](const Machine &m) { bkprep_tree(m, "3.30", "DOS/BACKUP.COM"); }, "bkprep", {"B"},
     "", "c/FL_EST", 1, ""},
    {"BkprepBackup320", [](const Machine &m) { bkprep_tree(m, "3.20", "DOS/BACKUP.COM"); }, "bkprep", {"B"},
     "", "c/FL_EST", 1, ""},
    {"BkprepRestore330", [](const Machine &m) { bkprep_tree(m, "3.30", "UTIL/RESTORE.EXE"); }, "bkprep", {"R"},
     "", "c/FL_EST", 1, ""},
    {"BkprepRestore320", [](const Machine &m) { bkprep_tree(m, "3.20", "DOS/RESTORE.COM"); }, "bkprep", {"R"},
     "", "c/FL_EST", 1, ""},
    {"BkprepLowerCaseHostName", [](const Machine &m) { bkprep_tree(m, "3.30", "dos/backup.exe"); }, "bkprep",
     {"B"}, "", "c/FL_EST", 1, ""},
    {"BkprepRootEntryAndEmptyEntries",
     [](const Machine &m) { bkprep_tree(m, "3.30", "BACKUP.COM", "C:\\UTIL;;C:\\;"); }, "bkprep", {"B"}, "",
     "c/FL_EST", 1, ""},
    {"BkprepDirectoryIsNoProgram", [](const Machine &m) { bkprep_tree(m, "3.30", "DOS/BACKUP.COM/X"); },
     "bkprep", {"B"}, "", "c/FL_EST", 0, ""},
    {"BkprepAfterOverlongPathEntry",
     [](const Machine &m) {
         bkprep_tree(m, "3.30", "DOS/BACKUP.COM", "C:\\" + std::string(100, 'X') + ";C:\\DOS");
     },
     "bkprep", {"B"}, "", "c/FL_EST", 1, ""},
    {"BkprepNoArgument", [](const Machine &m) { bkprep_tree(m, "3.30", "DOS/BACKUP.COM"); }, "bkprep", {}, "",
     "c/FL_EST", 1, ""},
    {"BkprepBackupNotFound", [](const Machine &m) { bkprep_tree(m, "3.30", "DOS/RESTORE.COM"); }, "bkprep",
     {"B"}, "", "c/FL_EST", 0, ""},
};


} // namespace scenarios
