// Installing the distribution set, as a user meets it: disks in floppy A
// swapped by the key script, the progress lines seen at the keyboard
// tests between files, then the files on hard disk C.
#include "harness.h"

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

using e2e::Dump;
using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

const char *kNotInstalled = "FORGE LEDGER not installed";

// Keys past the title, floppy A, target C, FL_EST (already there) and
// colour scheme B, up to the disk 1 prompt.  ENTER there starts the copy.
const std::string kToDisk1 = "<ENTER><ENTER><ENTER><ENTER><ENTER>";
const std::string kDisk1 = kToDisk1 + "<ENTER>";

const long kStamp = 760000000; // an even second in 1994

std::string peeks(const std::string &prefix, int n) {
    std::string s;
    for (int i = 0; i < n; i++)
        s += "<PEEK " + prefix + std::to_string(i) + ">";
    return s;
}

void set_mtime(const fs::path &p, long t) {
    struct timeval tv[2] = {{t, 0}, {t, 0}};
    utimes(p.c_str(), tv);
}

long mtime(const fs::path &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 ? (long)st.st_mtime : -1;
}

// The distribution set: disks d1..d3 in floppy A (d2, d3 labelled), hard
// disk C with FL_EST, ESTIMATE and FILES as the directory screen leaves
// them.  extra_c is added to drive C's section.
struct Set {
    Machine m;
    explicit Set(const std::string &list, const std::string &extra_c = "", int inserted = 1,
                 const std::string &d1_label = "") {
        m.file("d1/DISKS.DAT", list);
        for (char s = 'A'; s <= 'H'; s++)
            m.file(std::string("d1/SCREEN") + s + ".CFG", std::string("colours of scheme ") + s + "\r\n");
        m.file("d1/INSTALL.EXE", "the installer");
        m.dir("d2");
        m.dir("d3");
        m.dir("c/FL_EST/ESTIMATE");
        m.dir("c/FL_EST/FILES");
        m.machine(
            "[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = d1" +
            (d1_label.empty() ? "" : " label=" + d1_label) +
            "\ndisk = d2 label=FLDISK2\ndisk = d3 label=FLDISK3\ninserted = " + std::to_string(inserted) +
            "\n[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n" + extra_c);
    }
    Result run(const std::string &keys) const { return m.run("install", keys); }
    std::string target(const std::string &name) const { return m.read("c/FL_EST/" + name); }
    bool has(const std::string &name) const { return m.exists("c/FL_EST/" + name); }
};

// The progress lines (window rows 20 and 21) of each dump taken while a
// file was being copied, in order, each state once.
std::vector<std::string> progress(const Result &r, const std::string &prefix, int n) {
    std::vector<std::string> seen;
    for (int i = 0; i < n; i++) {
        Dump d = r.snap(prefix + std::to_string(i));
        if (!d.ok) continue;
        std::string copying = d.wtext(2, 20, 60), file = d.wtext(2, 21, 20);
        if (copying.rfind("COPYING: ", 0) != 0) continue;
        std::string line = copying.substr(0, copying.find_last_not_of(' ') + 1) + " | " +
                           file.substr(0, file.find_last_not_of(' ') + 1);
        if (seen.empty() || seen.back() != line) seen.push_back(line);
    }
    return seen;
}

void expect_not_installed(const Result &r) {
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.dump.ok) << r.err;
    EXPECT_EQ(r.dump.row(1).substr(0, 26), kNotInstalled);
}

// ---- The whole set -------------------------------------------------------

TEST(DiskSet, ThreeDisksInOrderWithProgressAndTimes) {
    // Disk 2's title ends in blanks; disk 1 expects fewer files than it has.
    Set s("SYSTEM DISK 1\r\nFLDISK1\r\n4\r\n\r\nDISK 2   \r\nFLDISK2\r\n3\r\n\r\n"
          "LEDGER DISK 3\r\nFLDISK3\r\n2\r\n");
    std::string big(70000, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 7 + i / 251);
    s.m.file("d1/LEDGER.PRG", big);
    s.m.file("d1/EMPTY.DAT", "");
    s.m.file("d1/README.TXT", "read me\r\n\x1a");
    s.m.file("d1/XINSTALL.EXE", "left out: holds a listed name");
    s.m.file("d1/ESTIMATE/SAMPLE.EST", "estimate");
    s.m.file("d1/ESTIMATE/DISKS.DAT", "left out in a subdirectory too");
    s.m.file("d1/FILES/CUST.DB", "customers");
    s.m.dir("d1/EMPTYDIR/DEEPER"); // no counterpart, but nothing to copy
    s.m.file("d2/rate.lib", "rates");
    s.m.file("d2/FILES/PARTS.DB", "parts");
    s.m.file("d3/NOTES.TXT", "notes");
    s.m.file("d3/FILES/INDEX.IDX", "index");
    for (const char *f :
         {"d1/LEDGER.PRG", "d1/EMPTY.DAT", "d1/SCREENB.CFG", "d2/rate.lib", "d3/FILES/INDEX.IDX"})
        set_mtime(s.m.at(f), kStamp);

    Result r = s.run(kDisk1 + peeks("a", 24) + "<SNAP prompt2><DISK A 2><ENTER>" + peeks("b", 8) +
                     "<SNAP prompt3><DISK A 3><ENTER>" + peeks("c", 8) + "<SNAP after><ESC>");
    expect_not_installed(r); // ESC at the CONFIG.SYS question, after the copy

    EXPECT_EQ(progress(r, "a", 24), (std::vector<std::string>{
                                        "COPYING: A:\\SCREENB.CFG | FILE 1 OF 4",
                                        "COPYING: A:\\EMPTY.DAT | FILE 2 OF 4",
                                        "COPYING: A:\\LEDGER.PRG | FILE 3 OF 4",
                                        "COPYING: A:\\README.TXT | FILE 4 OF 4",
                                        "COPYING: A:\\ESTIMATE\\SAMPLE.EST | FILE 5 OF 5",
                                        "COPYING: A:\\FILES\\CUST.DB | FILE 6 OF 6",
                                    }));
    EXPECT_EQ(progress(r, "b", 8), (std::vector<std::string>{
                                       "COPYING: A:\\RATE.LIB | FILE 1 OF 3",
                                       "COPYING: A:\\FILES\\PARTS.DB | FILE 2 OF 3",
                                   }));
    EXPECT_EQ(progress(r, "c", 8), (std::vector<std::string>{
                                       "COPYING: A:\\NOTES.TXT | FILE 1 OF 2",
                                       "COPYING: A:\\FILES\\INDEX.IDX | FILE 2 OF 2",
                                   }));

    // The prompts, centred on the title with its blanks.
    Dump p2 = r.snap("prompt2");
    ASSERT_TRUE(p2.ok);
    EXPECT_EQ(p2.wtext(1, 6, 78), std::string(14, ' ') +
                                      "Please insert DISK 2    and press ENTER to continue" +
                                      std::string(13, ' '));
    EXPECT_EQ(p2.wtext(32, 9, 15), " Disk Complete ");
    EXPECT_EQ(p2.attr(33, 10), 0x4f);
    EXPECT_EQ(p2.attr(32, 10), 0x1f);
    EXPECT_EQ(p2.wtext(1, 20, 78), std::string(78, ' '));
    EXPECT_EQ(p2.wtext(1, 21, 78), std::string(78, ' '));
    Dump p3 = r.snap("prompt3");
    ASSERT_TRUE(p3.ok);
    EXPECT_EQ(p3.wtext(12, 6, 15), " Please insert ");
    Dump b0 = r.snap("b0");
    ASSERT_TRUE(b0.ok);
    EXPECT_EQ(b0.wtext(1, 6, 78), std::string(29, ' ') + "Installing DISK 2   " + std::string(29, ' '));
    EXPECT_EQ(b0.wtext(1, 9, 78), std::string(78, ' '));
    Dump c0 = r.snap("c0");
    ASSERT_TRUE(c0.ok);
    EXPECT_EQ(c0.wtext(27, 6, 26), " Installing LEDGER DISK 3 ");

    // The chosen scheme arrives as pdoxrun3.cfg and the rest under their
    // names, byte for byte with their times; the installer's own files are
    // left out.
    EXPECT_EQ(s.target("PDOXRUN3.CFG"), "colours of scheme B\r\n");
    EXPECT_EQ(s.target("LEDGER.PRG"), big);
    EXPECT_EQ(s.target("EMPTY.DAT"), "");
    EXPECT_TRUE(s.has("EMPTY.DAT"));
    EXPECT_EQ(s.target("README.TXT"), "read me\r\n\x1a");
    EXPECT_EQ(s.target("ESTIMATE/SAMPLE.EST"), "estimate");
    EXPECT_EQ(s.target("FILES/CUST.DB"), "customers");
    EXPECT_EQ(s.target("RATE.LIB"), "rates");
    EXPECT_EQ(s.target("FILES/PARTS.DB"), "parts");
    EXPECT_EQ(s.target("NOTES.TXT"), "notes");
    EXPECT_EQ(s.target("FILES/INDEX.IDX"), "index");
    for (const char *f : {"LEDGER.PRG", "EMPTY.DAT", "PDOXRUN3.CFG", "RATE.LIB", "FILES/INDEX.IDX"})
        EXPECT_EQ(mtime(s.m.at(std::string("c/FL_EST/") + f)), kStamp) << f;
    for (const char *f : {"DISKS.DAT", "INSTALL.EXE", "XINSTALL.EXE", "SCREENA.CFG", "SCREENB.CFG",
                          "ESTIMATE/DISKS.DAT", "EMPTYDIR"})
        EXPECT_FALSE(s.has(f)) << f;
}

// ---- Disk prompts --------------------------------------------------------

TEST(DiskSet, WrongDiskAndNotReadyAtBothChecks) {
    // Drive A starts empty; disk 1 carries no label, disk 3 the wrong one.
    Set s("SYSTEM DISK 1\nFLDISK1\n1\nDISK 2\nFLDISK2\n1\n", "", 0);
    s.m.file("d2/TWO.DAT", "two");
    Result r = s.run(kToDisk1 + "<ENTER><SNAP nr1><SPACE>"   // not ready at the disk 1 check
                     + "<DISK A 2><ENTER><SNAP inc1><SPACE>" // no disk list: not disk 1
                     + "<DISK A 1><ENTER>"                   // disk 1
                     + "<SNAP ask><ENTER><SNAP inc2><SPACE>" // disk 1 again: no label
                     + "<DISK A 3><ENTER><SNAP inc3><SPACE>" // wrong label
                     + "<DISK A 0><ENTER><SNAP nr2><SPACE>"  // not ready
                     + "<SNAP again><DISK A 2><ENTER><SNAP after><ESC>");
    expect_not_installed(r);

    struct Step {
        const char *snap, *message;
    };
    for (Step st :
         {Step{"nr1", "Drive not ready"}, Step{"inc1", "INCORRECT DISK"}, Step{"inc2", "INCORRECT DISK"},
          Step{"inc3", "INCORRECT DISK"}, Step{"nr2", "Drive not ready"}}) {
        Dump d = r.snap(st.snap);
        ASSERT_TRUE(d.ok) << st.snap;
        std::string m = std::string(" ") + st.message + " ";
        EXPECT_EQ(d.wtext(39 - (int)strlen(st.message) / 2, 19, (int)m.size()), m) << st.snap;
        EXPECT_EQ(d.wtext(28, 21, 25), "Press any key to continue") << st.snap;
    }
    // Before the first key at a prompt no message; after "Drive not ready"
    // the prompt comes back with only the bell.
    Dump ask = r.snap("ask"), again = r.snap("again"), nr2 = r.snap("nr2");
    EXPECT_EQ(ask.wtext(1, 19, 78), std::string(78, ' '));
    EXPECT_EQ(again.wtext(1, 19, 78), std::string(78, ' '));
    const std::string prompt = "Please insert DISK 2 and press ENTER to continue";
    EXPECT_EQ(again.wtext(16, 6, (int)prompt.size()), prompt);
    EXPECT_EQ(again.bells, nr2.bells + 1);
    EXPECT_EQ(r.snap("inc1").wtext(12, 6, 20), "Make sure SYSTEM DIS");
    // Disk 2 was accepted and copied only at the end.
    EXPECT_EQ(s.target("TWO.DAT"), "two");
}

// ---- Short lists, attributes ---------------------------------------------

struct ListCase {
    const char *name, *list;
    const char *second_line; // FILE line of the first disk file after the cfg
};

void PrintTo(const ListCase &c, std::ostream *os) {
    *os << c.name;
}

class ShortList : public ::testing::TestWithParam<ListCase> {};

TEST_P(ShortList, OnlyDiskOneAndItsAttributes) {
    const ListCase c = GetParam();
    Set s(c.list);
    s.m.file("d1/PLAIN.DAT", "plain");
    s.m.file("d1/RDONLY.DAT", "read-only");
    s.m.file("d1/SECRET.DAT", "hidden");
    s.m.file("d1/SYSFILE.DAT", "system");
    e2e::set_host_attr(s.m.at("d1/RDONLY.DAT"), 0x21);
    e2e::set_host_attr(s.m.at("d1/SECRET.DAT"), 0x22);
    e2e::set_host_attr(s.m.at("d1/SYSFILE.DAT"), 0x24);
    Result r = s.run(kDisk1 + peeks("a", 16) + "<SNAP next><ESC>");
    expect_not_installed(r);
    std::vector<std::string> seen = progress(r, "a", 16);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[1], std::string("COPYING: A:\\PLAIN.DAT | ") + c.second_line);
    EXPECT_EQ(seen[2].substr(0, 22), "COPYING: A:\\RDONLY.DAT");
    // No further disk asked for: the next screen follows disk 1.
    Dump next = r.snap("next");
    ASSERT_TRUE(next.ok);
    EXPECT_FALSE(next.contains("Please insert"));
    EXPECT_FALSE(next.contains("Disk Complete"));

    EXPECT_EQ(s.target("PLAIN.DAT"), "plain");
    EXPECT_EQ(s.target("RDONLY.DAT"), "read-only");
    int attr = e2e::host_attr(s.m.at("c/FL_EST/RDONLY.DAT"));
    EXPECT_TRUE(attr == -1 || (attr & 0x07) == 0) << attr;
    struct stat st;
    ASSERT_EQ(stat(s.m.at("c/FL_EST/RDONLY.DAT").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IWUSR);
    EXPECT_FALSE(s.has("SECRET.DAT"));
    EXPECT_FALSE(s.has("SYSFILE.DAT"));
}

INSTANTIATE_TEST_SUITE_P(
    DiskSet, ShortList,
    ::testing::Values(ListCase{"one_record", "SYSTEM DISK 1\nFLDISK1\n9\n", "FILE 2 OF 9"},
                      // No complete record: totals follow the running number.
                      ListCase{"no_record", "SYSTEM DISK 1\nFLDISK1\n", "FILE 2 OF 2"}),
    [](const ::testing::TestParamInfo<ListCase> &i) { return std::string(i.param.name); });

// ---- The replace question ------------------------------------------------

struct ReplaceCase {
    const char *name, *keys;
    bool replaced;
};

void PrintTo(const ReplaceCase &c, std::ostream *os) {
    *os << c.name;
}

class Replace : public ::testing::TestWithParam<ReplaceCase> {};

TEST_P(Replace, AskedOnceAtTheFirstExistingFile) {
    const ReplaceCase c = GetParam();
    Set s("SYSTEM DISK 1\nFLDISK1\n3\nDISK 2\nFLDISK2\n1\n");
    s.m.file("d1/A.DAT", "new a");
    s.m.file("d1/B.DAT", "new b");
    s.m.file("d2/C.DAT", "new c");
    s.m.file("c/FL_EST/PDOXRUN3.CFG", "old cfg");
    s.m.file("c/FL_EST/B.DAT", "old b");
    s.m.file("c/FL_EST/C.DAT", "old c");
    Result r = s.run(kDisk1 + "<SNAP question>" + c.keys + "<DISK A 2><ENTER><SNAP end><ESC>");
    expect_not_installed(r);
    Dump q = r.snap("question");
    ASSERT_TRUE(q.ok);
    // The old configuration file went without a question; B.DAT brought it.
    EXPECT_EQ(q.wtext(12, 18, 52), " FORGE LEDGER already exists.  Replace files (Y/N)? ");
    EXPECT_EQ(q.attr(13, 19), 0x4f);
    EXPECT_EQ(q.wtext(1, 20, 78), std::string(78, ' '));
    EXPECT_EQ(s.target("PDOXRUN3.CFG"), "colours of scheme B\r\n");
    EXPECT_EQ(s.target("A.DAT"), "new a");
    EXPECT_EQ(s.target("B.DAT"), c.replaced ? "new b" : "old b");
    EXPECT_EQ(s.target("C.DAT"), c.replaced ? "new c" : "old c");
    if (c.replaced) {
        Dump w = r.snap("warn");
        ASSERT_TRUE(w.ok);
        EXPECT_EQ(w.wtext(11, 15, 56), " WARNING: Replacing files will erase all previous data. ");
        EXPECT_EQ(w.wtext(8, 18, 63), "Press ENTER to replace files and continue, Press ESC to cancel.");
        // C.DAT on disk 2 came without a second question.
        EXPECT_FALSE(r.snap("end").contains("Replace files"));
    }
}

INSTANTIATE_TEST_SUITE_P(DiskSet, Replace,
                         ::testing::Values(
                             // Other keys only ring; "y" counts as "Y".
                             ReplaceCase{"yes", "x<ENTER>y<SNAP warn><ENTER>", true},
                             ReplaceCase{"no", "N", false}, ReplaceCase{"escape", "<ESC>", false},
                             ReplaceCase{"escape_at_confirmation", "Y<SNAP warn><ESC>", false}),
                         [](const ::testing::TestParamInfo<ReplaceCase> &i) {
                             return std::string(i.param.name);
                         });

// ---- Failures and cancelling ---------------------------------------------

TEST(DiskSet, EscapeBetweenFilesAfterTheFileInHand) {
    Set s("SYSTEM DISK 1\nFLDISK1\n3\n");
    s.m.file("d1/A.DAT", std::string(200000, 'a'));
    s.m.file("d1/B.DAT", "b");
    set_mtime(s.m.at("d1/A.DAT"), kStamp);
    // A key typed during the copy vanishes; ESC ends after A.DAT.
    Result r = s.run(kDisk1 + "<ASYNC X><ASYNC ESC>");
    expect_not_installed(r);
    EXPECT_EQ(s.target("A.DAT"), std::string(200000, 'a'));
    EXPECT_EQ(mtime(s.m.at("c/FL_EST/A.DAT")), kStamp);
    EXPECT_FALSE(s.has("B.DAT"));
}

struct FailCase {
    const char *name, *message;
    const char *extra_c;
    const char *subdir_file; // on disk 1, below a directory
    const char *partial;     // file left behind, with a length below its source's
};

void PrintTo(const FailCase &c, std::ostream *os) {
    *os << c.name;
}

class Failure : public ::testing::TestWithParam<FailCase> {};

TEST_P(Failure, MessageThenNotInstalled) {
    const FailCase c = GetParam();
    Set s("SYSTEM DISK 1\nFLDISK1\n3\n", c.extra_c);
    s.m.file("d1/A.DAT", "a");
    s.m.file("d1/BIG.DAT", std::string(300000, 'z'));
    if (*c.subdir_file) s.m.file(std::string("d1/") + c.subdir_file, "below");
    s.m.dir("c/FL_EST/FILES/DEEPDIR1/DEEPDIR2/DEEPDIR3/DEEPDIR4/DEEPDIR5/DEEPDIR6");
    Result r = s.run(kDisk1 + "<SNAP msg><SPACE>");
    expect_not_installed(r);
    Dump d = r.snap("msg");
    ASSERT_TRUE(d.ok);
    std::string m = std::string(" ") + c.message + " ";
    EXPECT_EQ(d.wtext(39 - (int)strlen(c.message) / 2, 19, (int)m.size()), m);
    EXPECT_EQ(d.wtext(28, 21, 25), "Press any key to continue");
    if (*c.partial) {
        ASSERT_TRUE(s.has(c.partial));
        std::string left = s.target(c.partial);
        EXPECT_GT(left.size(), 0u);
        EXPECT_LT(left.size(), 300000u);
        EXPECT_EQ(left, std::string(left.size(), 'z'));
    }
    // The plain files came first and stay; nothing else arrived.
    EXPECT_EQ(s.target("A.DAT"), "a");
    if (!*c.partial) {
        EXPECT_EQ(s.target("BIG.DAT"), std::string(300000, 'z'));
    }
    EXPECT_FALSE(s.has("EXTRA"));
    EXPECT_FALSE(s.has("FILES/DEEPDIR1/DEEPDIR2/DEEPDIR3/DEEPDIR4/DEEPDIR5/DEEPDIR6/ABCDEFGH.DAT"));
    EXPECT_FALSE(s.has("FILES/DEEPDIR1/DEEPDIR2/DEEPDIR3/DEEPDIR4/DEEPDIR5/DEEPDIR6/ABCDEFGH.DA"));
}

INSTANTIATE_TEST_SUITE_P(
    DiskSet, Failure,
    ::testing::Values(FailCase{"no_counterpart", "Unable to open output file", "", "EXTRA/X.DAT", ""},
                      FailCase{"disk_full", "Disk full error", "capacity = 150000\n", "", "BIG.DAT"},
                      // C:\FL_EST\FILES\DEEPDIR1\...\ABCDEFGH.DAT would be 82 characters.
                      FailCase{"path_too_long", "Path name too long", "",
                               "FILES/DEEPDIR1/DEEPDIR2/DEEPDIR3/DEEPDIR4/DEEPDIR5/DEEPDIR6/ABCDEFGH.DAT",
                               ""}),
    [](const ::testing::TestParamInfo<FailCase> &i) { return std::string(i.param.name); });

TEST(DiskSet, NoMemoryForTheBufferLeavesAnEmptyTarget) {
    Set s("SYSTEM DISK 1\nFLDISK1\n2\n");
    std::string ini = s.m.read("machine.ini");
    s.m.machine(ini.replace(ini.find("[dos]\n"), 6, "[dos]\nmemory = 0\n"));
    s.m.file("d1/A.DAT", "a");
    Result r = s.run(kDisk1 + "<SNAP msg><SPACE>");
    expect_not_installed(r);
    EXPECT_TRUE(r.snap("msg").contains(" Not enough memory to complete copy "));
    // The configuration file stopped under its temporary name.
    ASSERT_TRUE(s.has("PDOXRUN3.$$0"));
    EXPECT_EQ(s.target("PDOXRUN3.$$0"), "");
    EXPECT_FALSE(s.has("PDOXRUN3.CFG"));
    EXPECT_FALSE(s.has("A.DAT"));
}

// ---- The root as install directory ---------------------------------------

TEST(DiskSet, RootOfTheTargetDrive) {
    Set s("SYSTEM DISK 1\nFLDISK1\n2\n");
    s.m.file("d1/A.DAT", "a");
    s.m.file("d1/FILES/F.DAT", "f");
    s.m.dir("c/FILES");
    s.m.dir("c/ESTIMATE");
    // The directory field emptied: the root itself.
    Result r = s.run("<ENTER><ENTER><ENTER><BS><BS><BS><BS><BS><BS><BS><ENTER><ENTER><ENTER>" +
                     peeks("a", 4) + "<ESC>");
    expect_not_installed(r);
    EXPECT_EQ(s.m.read("c/PDOXRUN3.CFG"), "colours of scheme B\r\n");
    EXPECT_EQ(s.m.read("c/A.DAT"), "a");
    EXPECT_EQ(s.m.read("c/FILES/F.DAT"), "f");
}

} // namespace
