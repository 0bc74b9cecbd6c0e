// The installer from its title screen to the colour scheme screen, as a
// user meets it: machine file, key script, screen dumps, host files.
#include "harness.h"

#include <string>

namespace {

using e2e::Dump;
using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

// Code page 437 double-line box characters as they appear in a dump.
const char32_t TL = U'\u2554', TR = U'\u2557', BL = U'\u255A', BR = U'\u255D';
const char32_t H = U'\u2550', V = U'\u2551', LT = U'\u2560', RT = U'\u2563';

const char *kHelp = "Press ENTER to continue, Press ESC to cancel INSTALL";
const char *kNotInstalled = "FORGE LEDGER not installed";

// Keys from the title screen up to each screen.
const std::string kToFloppy = "<ENTER>";
const std::string kToTarget = "<ENTER><ENTER>";
const std::string kToPath = "<ENTER><ENTER><ENTER>";

std::string machine_ini(const std::string &free = "20000,4,512", int video = 3,
                        const std::string &path = "") {
    return "[dos]\nstart = C:\\\nvideo = " + std::to_string(video) + "\n" +
           (path.empty() ? "" : "path = " + path + "\n") +
           "[drive A]\ntype = floppy\n[drive C]\ntype = hard\nroot = c\nfree = " + free +
           "\n[drive D]\ntype = hard\nroot = d\nfree = " + free + "\n";
}

struct Fixture {
    Machine m;
    explicit Fixture(const std::string &ini = machine_ini()) {
        m.dir("c");
        m.dir("d");
        m.machine(ini);
    }
    Result run(const std::string &keys) const { return m.run("install", keys); }
};

// The cancelled end: a cleared light grey on black screen with the message.
void expect_not_installed(const Result &r) {
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.dump.ok) << r.err;
    EXPECT_EQ(r.dump.row(1), std::string(kNotInstalled) + std::string(80 - 26, ' '));
    for (int y = 2; y <= 25; y++)
        EXPECT_EQ(r.dump.row(y), std::string(80, ' ')) << "row " << y;
    std::string grey;
    for (int i = 0; i < 80; i++)
        grey += "07";
    for (int y = 1; y <= 25; y++)
        EXPECT_EQ(r.dump.attrs[y - 1], grey) << "row " << y;
    EXPECT_EQ(r.dump.cursor_x, 27); // the line feed keeps the column
    EXPECT_EQ(r.dump.cursor_y, 2);
    EXPECT_EQ(r.dump.win[0], 1);
    EXPECT_EQ(r.dump.win[3], 25);
}

// ---- Frame and title ----------------------------------------------------

struct ModeCase {
    int video, mode, normal, highlight;
};

class Frame : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Frame, DrawnCellByCellWithoutScrolling) {
    const ModeCase c = GetParam();
    Fixture f(machine_ini("20000,4,512", c.video));
    Result r = f.run("<SNAP title><ENTER><ENTER><BS><ENTER><SNAP err>x<ESC>");
    Dump d = r.snap("title");
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.mode, c.mode);
    EXPECT_EQ(d.win[0], 2);
    EXPECT_EQ(d.win[1], 2);
    EXPECT_EQ(d.win[2], 79);
    EXPECT_EQ(d.win[3], 22);

    auto edge = [&](int x, int y, char32_t ch) {
        EXPECT_EQ(d.ch(x, y), ch) << "column " << x << " row " << y;
        EXPECT_EQ(d.attr(x, y), c.normal) << "column " << x << " row " << y;
    };
    edge(1, 1, TL);
    edge(80, 1, TR);
    edge(1, 23, LT);
    edge(80, 23, RT);
    edge(1, 25, BL);
    edge(80, 25, BR);
    for (int x = 2; x <= 79; x++) {
        edge(x, 1, H);
        edge(x, 23, H);
        edge(x, 25, H);
    }
    for (int y = 2; y <= 24; y++) {
        if (y == 23) continue;
        edge(1, y, V);
        edge(80, y, V);
    }
    EXPECT_EQ(d.text(2, 24, 78), std::string(13, ' ') + kHelp + std::string(13, ' '));
    for (int x = 2; x <= 79; x++)
        EXPECT_EQ(d.attr(x, 24), c.normal);
    // The output window is blank but for the title text, in the normal colours.
    for (int y = 2; y <= 22; y++)
        for (int x = 2; x <= 79; x++)
            ASSERT_EQ(d.attr(x, y), c.normal) << x << "," << y;

    EXPECT_EQ(d.wtext(9, 4, 61), "This program will install FORGE LEDGER (R) on your hard disk.");
    EXPECT_EQ(d.wtext(13, 6, 54), "If you do not wish FORGE LEDGER installed at this time");
    EXPECT_EQ(d.wtext(13, 7, 23), "then press the ESC key.");
    EXPECT_EQ(d.wtext(13, 9, 53), "NOTE: You can cancel INSTALL at anytime.  However, if");
    EXPECT_EQ(d.wtext(19, 10, 48), "you exit before completing INSTALL, FORGE LEDGER");
    EXPECT_EQ(d.wtext(19, 11, 28), "will not be fully installed.");
    for (int y : {15, 16, 20})
        EXPECT_NE(d.wtext(1, y, 78).find("FORGE LEDGER"), std::string::npos) << y;

    // The palette's highlight, as a message shows it.
    Dump err = r.snap("err");
    EXPECT_EQ(err.wtext(29, 19, 22), " Invalid drive letter ");
    EXPECT_EQ(err.attr(30, 20), c.highlight);
    EXPECT_EQ(err.attr(29, 20), c.normal);

    expect_not_installed(r);
}

INSTANTIATE_TEST_SUITE_P(Modes, Frame,
                         ::testing::Values(ModeCase{3, 3, 0x1f, 0x4f}, ModeCase{1, 3, 0x1f, 0x4f},
                                           ModeCase{7, 3, 0x1f, 0x4f}, ModeCase{2, 2, 0x0f, 0x70},
                                           ModeCase{0, 2, 0x0f, 0x70}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                             return "video" + std::to_string(i.param.video);
                         });

TEST(Title, OnlyEnterAndEscAnswerWithoutABell) {
    Fixture f;
    Result r = f.run("xq<SPACE><BS><TAB><F1><UP><KEY 3><SNAP still><ENTER><SNAP floppy><ESC>");
    Dump still = r.snap("still");
    ASSERT_TRUE(still.ok);
    EXPECT_EQ(still.bells, 0);
    EXPECT_EQ(still.wtext(9, 4, 12), "This program");
    Dump floppy = r.snap("floppy");
    ASSERT_TRUE(floppy.ok);
    EXPECT_EQ(floppy.wtext(10, 4, 55), "INSTALL needs to know which floppy drive you are using.");
    EXPECT_EQ(floppy.wtext(9, 4, 1), " "); // the window was cleared
    EXPECT_EQ(floppy.bells, 0);
    expect_not_installed(r);
}

// ---- Cancelling ---------------------------------------------------------

TEST(Cancel, EscOnEveryScreenEndsNotInstalled) {
    struct Case {
        const char *where, *keys;
        bool dir_made;
    };
    const Case cases[] = {
        {"title", "", false},
        {"floppy drive", "<ENTER>", false},
        {"target drive", "<ENTER><ENTER>", false},
        {"install directory", "<ENTER><ENTER><ENTER>", false},
        {"create question", "<ENTER><ENTER><ENTER><ENTER>", false},
        {"colour scheme", "<ENTER><ENTER><ENTER><ENTER>Y", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        Fixture f;
        Result r = f.run(std::string(c.keys) + "<ESC>");
        expect_not_installed(r);
        EXPECT_EQ(f.m.exists("c/FL_EST"), c.dir_made);
    }
}

// ---- Drive screens ------------------------------------------------------

TEST(FloppyDrive, TakesAOrBAndRingsForEverythingElse) {
    Fixture f;
    Result r = f.run(kToFloppy +
                     "<SNAP f0>cz1<F8><SNAP f1><BS><SNAP f2><ENTER><SNAP f3>b<SNAP f4>a<BS>B<SNAP f5><ENTER>"
                     "<SNAP next><ESC>");
    Dump f0 = r.snap("f0"), f1 = r.snap("f1"), f2 = r.snap("f2"), f3 = r.snap("f3"), f4 = r.snap("f4"),
         f5 = r.snap("f5");
    EXPECT_EQ(f0.wtext(15, 6, 40), "- If you are using drive A, press ENTER.");
    EXPECT_EQ(f0.wtext(15, 8, 34), "- To use a different floppy drive:");
    EXPECT_EQ(f0.wtext(20, 9, 37), "- Type the letter of the floppy drive");
    EXPECT_EQ(f0.wtext(20, 10, 14), "- Press ENTER.");
    EXPECT_EQ(f0.wtext(19, 14, 15), "Floppy drive: A");
    EXPECT_EQ(f0.bells, 0);
    EXPECT_EQ(f1.wtext(19, 14, 15), "Floppy drive: A");
    EXPECT_EQ(f1.bells, 4); // F8 is one key, although its scan code is a B
    EXPECT_EQ(f2.wtext(19, 14, 16), "Floppy drive:   ");
    EXPECT_EQ(f3.bells, 5); // ENTER with no letter
    EXPECT_EQ(f4.wtext(19, 14, 15), "Floppy drive: B");
    EXPECT_EQ(f5.wtext(19, 14, 15), "Floppy drive: B");
    EXPECT_EQ(f5.bells, 5);
    EXPECT_EQ(r.snap("next").wtext(13, 4, 53), "Next INSTALL needs to know where to put FORGE LEDGER.");
    expect_not_installed(r);
}

TEST(TargetDrive, RefusesFloppiesAndUnknownDrives) {
    Fixture f;
    Result r =
        f.run(kToTarget + "<SNAP t0>ab.<UP><SNAP t1><BS><SNAP t2><ENTER><SNAP err>x<SNAP after>z<ENTER>"
                          "<SNAP errz>x<SNAP afterz>d<ENTER><SNAP path><ESC>");
    Dump t0 = r.snap("t0");
    EXPECT_EQ(t0.wtext(13, 6, 52), "INSTALL will copy FORGE LEDGER to drive C or another");
    EXPECT_EQ(t0.wtext(13, 7, 18), "drive you specify.");
    EXPECT_EQ(t0.wtext(18, 9, 30), "- To use drive C, press ENTER.");
    EXPECT_EQ(t0.wtext(18, 11, 29), "- To use a different drive C:");
    EXPECT_EQ(t0.wtext(23, 12, 30), "- Type the letter of the drive");
    EXPECT_EQ(t0.wtext(23, 13, 14), "- Press ENTER.");
    EXPECT_EQ(t0.wtext(13, 17, 32), "Install FORGE LEDGER on drive: C");
    Dump t1 = r.snap("t1");
    EXPECT_EQ(t1.wtext(13, 17, 32), "Install FORGE LEDGER on drive: C");
    EXPECT_EQ(t1.bells, 4); // the up arrow's scan code is an H, but it is no letter
    EXPECT_EQ(r.snap("t2").wtext(13, 17, 33), "Install FORGE LEDGER on drive:   ");

    // ENTER with no letter: the message bar centred on window row 19.
    Dump err = r.snap("err");
    EXPECT_EQ(err.wtext(29, 19, 22), " Invalid drive letter ");
    for (int x = 29; x < 29 + 22; x++)
        EXPECT_EQ(err.attr(x + 1, 20), 0x4f) << x;
    EXPECT_EQ(err.attr(28 + 1, 20), 0x1f);
    EXPECT_EQ(err.attr(51 + 1, 20), 0x1f);
    EXPECT_EQ(err.wtext(28, 21, 25), "Press any key to continue");
    EXPECT_EQ(err.attr(28 + 1, 22), 0x1f);
    EXPECT_EQ(err.bells, 5);
    Dump after = r.snap("after");
    EXPECT_EQ(after.wtext(1, 19, 78), std::string(78, ' '));
    EXPECT_EQ(after.wtext(1, 21, 78), std::string(78, ' '));
    EXPECT_EQ(after.wtext(13, 17, 33), "Install FORGE LEDGER on drive:   ");

    // Z is past the machine's last drive: refused, and the letter stays.
    EXPECT_EQ(r.snap("errz").wtext(29, 19, 22), " Invalid drive letter ");
    EXPECT_EQ(r.snap("afterz").wtext(13, 17, 32), "Install FORGE LEDGER on drive: Z");

    Dump path = r.snap("path");
    EXPECT_EQ(path.wtext(10, 18, 20), "Directory: D:\\FL_EST");
    expect_not_installed(r);
}

TEST(TargetDrive, FreeSpaceThresholdAndRuntimeSearch) {
    struct Case {
        const char *what, *free, *path, *runtime; // runtime: host file of pdoxrun3.exe, "" for none
        bool accepted;
    };
    const Case cases[] = {
        {"exactly 2,000,000 bytes", "15625,1,128", "", "", true},
        {"1,999,999 bytes", "28169,71,1", "", "", false},
        {"short, runtime in the target's current directory", "28169,71,1", "", "d/pdoxrun3.exe", true},
        {"short, runtime along PATH", "28169,71,1", "C:\\DOS;C:\\RUN", "c/run/PDOXRUN3.EXE", true},
        {"short, runtime on no searched directory", "28169,71,1", "C:\\DOS", "c/run/PDOXRUN3.EXE", false},
        {"short, runtime only in the start drive's directory", "28169,71,1", "", "c/pdoxrun3.exe", false},
        {"empty disk", "0,4,512", "", "", false},
        {"16-bit clusters times sectors", "16384,4,512", "", "", true},
        {"16-bit sectors times bytes", "4000,1,512", "", "", true},
        {"40,960,000 bytes", "20000,4,512", "", "", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f(machine_ini(c.free, 3, c.path));
        f.m.dir("c/dos");
        if (*c.runtime) f.m.file(c.runtime, "MZ");
        Result r = f.run(kToTarget + "d<ENTER><SNAP s><ESC>");
        Dump s = r.snap("s");
        ASSERT_TRUE(s.ok);
        if (c.accepted) {
            EXPECT_EQ(s.wtext(10, 18, 20), "Directory: D:\\FL_EST");
            EXPECT_EQ(s.bells, 0);
        } else {
            // 73 characters: the bar covers window columns 3 to 77.
            EXPECT_EQ(s.wtext(3, 19, 75),
                      " Insufficient disk space for FORGE LEDGER - delete files and rerun INSTALL ");
            EXPECT_EQ(s.attr(4, 20), 0x4f);
            EXPECT_EQ(s.attr(78, 20), 0x4f);
            EXPECT_EQ(s.attr(3, 20), 0x1f);
            EXPECT_EQ(s.wtext(28, 21, 25), "Press any key to continue");
        }
        expect_not_installed(r);
    }
}

// ---- Install directory --------------------------------------------------

TEST(InstallDir, DefaultIsCreatedAfterOneQuestion) {
    Fixture f;
    Result r = f.run(kToPath + "<SNAP p0><ENTER><SNAP q>Y<SNAP color><ESC>");
    Dump p0 = r.snap("p0");
    EXPECT_EQ(p0.wtext(10, 4, 49), "Now INSTALL needs to know which directory to use.");
    EXPECT_EQ(p0.wtext(10, 6, 62), "INSTALL will copy FORGE LEDGER to a directory called FL_EST or");
    EXPECT_EQ(p0.wtext(10, 7, 61), "to a directory you specify.  If the directory does not exist,");
    EXPECT_EQ(p0.wtext(10, 8, 31), "INSTALL will create it for you.");
    EXPECT_EQ(p0.wtext(15, 10, 46), "- To use FL_EST as the directory, press ENTER.");
    EXPECT_EQ(p0.wtext(15, 12, 31), "- To use a different directory:");
    EXPECT_EQ(p0.wtext(20, 13, 48), "- Press BACKSPACE to delete the characters below");
    EXPECT_EQ(p0.wtext(20, 14, 25), "- Type the directory name");
    EXPECT_EQ(p0.wtext(20, 15, 14), "- Press ENTER.");
    EXPECT_EQ(p0.wtext(10, 18, 20), "Directory: C:\\FL_EST");

    Dump q = r.snap("q");
    EXPECT_EQ(q.wtext(19, 19, 39), "Directory not found.  Create it (Y/N) ?");
    EXPECT_EQ(q.attr(20, 20), 0x4f);
    EXPECT_EQ(q.attr(20 + 38, 20), 0x4f);
    EXPECT_EQ(q.bells, 1);

    Dump color = r.snap("color");
    EXPECT_NE(color.all().find("SCREEN B"), std::string::npos);
    EXPECT_EQ(color.bells, 1);
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST")));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST/ESTIMATE")));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST/FILES")));
    expect_not_installed(r);
}

TEST(InstallDir, ExistingDirectoryGainsMissingSubdirectoriesWithoutAQuestion) {
    Fixture f;
    f.m.file("c/FL_EST/ESTIMATE/KEEP.DAT", "kept");
    Result r = f.run(kToPath + "<ENTER><SNAP color><ESC>");
    Dump color = r.snap("color");
    EXPECT_NE(color.all().find("SCREEN B"), std::string::npos);
    EXPECT_EQ(color.bells, 0);
    EXPECT_EQ(f.m.read("c/FL_EST/ESTIMATE/KEEP.DAT"), "kept");
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST/FILES")));
    expect_not_installed(r);
}

TEST(InstallDir, NestedLevelsAfterOneQuestion) {
    Fixture f;
    f.m.dir("c/A");
    Result r = f.run(kToPath + "<BS><BS><BS><BS><BS><BS>a\\b\\c<SNAP typed><ENTER>Y<SNAP color><ESC>");
    EXPECT_EQ(r.snap("typed").wtext(10, 18, 20), "Directory: C:\\A\\B\\C ");
    EXPECT_EQ(r.snap("color").bells, 1); // one question for both missing levels
    for (const char *d : {"c/A/B", "c/A/B/C", "c/A/B/C/ESTIMATE", "c/A/B/C/FILES"})
        EXPECT_TRUE(fs::is_directory(f.m.at(d))) << d;
    expect_not_installed(r);
}

TEST(InstallDir, NoThenEnterAsksAgain) {
    Fixture f;
    Result r = f.run(kToPath + "<ENTER>xN<SNAP n><ENTER><SNAP q2>N<ESC>");
    Dump n = r.snap("n");
    EXPECT_EQ(n.wtext(1, 19, 78), std::string(78, ' ')); // question erased
    EXPECT_EQ(n.wtext(10, 18, 21), "Directory: C:\\FL_EST\\");
    EXPECT_EQ(n.bells, 1); // the ignored x rings nothing
    Dump q2 = r.snap("q2");
    EXPECT_EQ(q2.wtext(19, 19, 39), "Directory not found.  Create it (Y/N) ?");
    EXPECT_EQ(q2.bells, 2);
    expect_not_installed(r);
    EXPECT_FALSE(f.m.exists("c/FL_EST"));
}

TEST(InstallDir, PlainFileInTheWayCannotBeMadeADirectory) {
    struct Case {
        const char *what, *file, *keys;
    };
    const Case cases[] = {
        // The file counts as the level; its ESTIMATE cannot be made.
        {"install directory is a file", "c/FL_EST", "<ENTER>"},
        // A is a file, so A\B fails after the question.
        {"a level is a file", "c/A", "<BS><BS><BS><BS><BS><BS>A\\B<ENTER>Y"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.m.file(c.file, "plain");
        Result r = f.run(kToPath + c.keys + "<SNAP err>x<SNAP after><ESC>");
        Dump err = r.snap("err");
        // 26 characters: the bar starts at window column 39 - 13.
        EXPECT_EQ(err.wtext(26, 19, 28), " Unable to create directory ");
        EXPECT_EQ(err.attr(27, 20), 0x4f);
        Dump after = r.snap("after");
        EXPECT_EQ(after.wtext(1, 19, 78), std::string(78, ' '));
        EXPECT_EQ(after.wtext(10, 18, 11), "Directory: "); // editing goes on
        EXPECT_EQ(f.m.read(c.file), "plain");
        expect_not_installed(r);
    }
}

TEST(InstallDir, RefusedNamesShowInvalidPathName) {
    // Leading backslash, doubled inside, 9 characters without a backslash, doubled at the end.
    for (const char *name : {"\\X", "FL\\\\X", "ABCDEFGHI", "AB\\\\"}) {
        SCOPED_TRACE(name);
        Fixture f;
        Result r = f.run(kToPath + "<BS><BS><BS><BS><BS><BS>" + name +
                         "<SNAP before><ENTER><SNAP err>x<SNAP after><ESC>");
        Dump before = r.snap("before"), err = r.snap("err"), after = r.snap("after");
        // 17 characters: the bar starts at window column 39 - 8 and is 19 wide.
        EXPECT_EQ(err.wtext(31, 19, 19), " Invalid path name ");
        EXPECT_EQ(err.attr(31 + 1, 20), 0x4f);
        EXPECT_EQ(err.attr(31 + 19, 20), 0x4f);
        EXPECT_EQ(err.attr(31, 20), 0x1f);
        EXPECT_EQ(err.attr(31 + 20, 20), 0x1f);
        EXPECT_EQ(after.wtext(1, 19, 78), std::string(78, ' '));
        EXPECT_EQ(after.wtext(1, 21, 78), std::string(78, ' '));
        // The name stays as typed, without a backslash added.
        EXPECT_EQ(after.wtext(10, 18, 40), before.wtext(10, 18, 40));
        expect_not_installed(r);
        EXPECT_EQ(fs::directory_iterator(f.m.at("c")), fs::directory_iterator());
    }
}

TEST(InstallDir, EditingTakesOnlyNameCharacters) {
    Fixture f;
    std::string bs;
    for (int i = 0; i < 9; i++)
        bs += "<BS>";
    Result r = f.run(kToPath + "x_9.:<SPACE>-<UP><SNAP typed>" + bs + "<SNAP empty><BS><SNAP more><ESC>");
    Dump typed = r.snap("typed");
    EXPECT_EQ(typed.wtext(10, 18, 24), "Directory: C:\\FL_ESTX_9 ");
    EXPECT_EQ(typed.bells, 5); // full stop, colon, blank, hyphen, up arrow
    Dump empty = r.snap("empty");
    EXPECT_EQ(empty.wtext(10, 18, 24), "Directory: C:\\" + std::string(10, ' '));
    EXPECT_EQ(empty.bells, 5);
    EXPECT_EQ(r.snap("more").bells, 6); // nothing left to delete
    expect_not_installed(r);
}

TEST(InstallDir, FullLineEditsAtTheLastColumnAndTheAddedBackslashWraps) {
    Fixture f;
    std::string name = "FL_EST\\"; // 7 characters; fill to 55 in levels of up to 9
    while (name.size() < 55)
        name += (name.size() % 10 == 6) ? '\\' : 'A';
    ASSERT_EQ(name.size(), 55u);
    ASSERT_NE(name.back(), '\\');
    std::string typed = name.substr(6); // after the default FL_EST
    Result r = f.run(kToPath + typed +
                     "<SNAP full>Q<SNAP refused><BS><SNAP bs>A<ENTER><SNAP q>N<SNAP wrapped><BS>"
                     "<SNAP unwrapped><ESC>");
    Dump full = r.snap("full");
    EXPECT_EQ(full.wtext(24, 18, 55), name);
    EXPECT_EQ(full.bells, 0);
    EXPECT_EQ(r.snap("refused").bells, 1); // the 56th character
    Dump bs = r.snap("bs");
    EXPECT_EQ(bs.wtext(24, 18, 55), name.substr(0, 54) + " ");
    Dump q = r.snap("q");
    EXPECT_EQ(q.wtext(19, 19, 39), "Directory not found.  Create it (Y/N) ?");
    // The backslash added on ENTER is the 56th character: it stands on the
    // next row's first column, which the question leaves alone.
    Dump wrapped = r.snap("wrapped");
    EXPECT_EQ(wrapped.wtext(24, 18, 55), name);
    EXPECT_EQ(wrapped.wtext(1, 19, 1), "\\");
    EXPECT_EQ(wrapped.wtext(2, 19, 77), std::string(77, ' '));
    Dump unwrapped = r.snap("unwrapped");
    EXPECT_EQ(unwrapped.wtext(1, 19, 1), " ");
    EXPECT_EQ(unwrapped.wtext(24, 18, 55), name);
    expect_not_installed(r);
}

TEST(InstallDir, EmptyNameInstallsIntoTheRoot) {
    Fixture f;
    std::string bs;
    for (int i = 0; i < 6; i++)
        bs += "<BS>";
    Result r = f.run(kToPath + bs + "<ENTER><SNAP color><ESC>");
    Dump color = r.snap("color");
    EXPECT_NE(color.all().find("SCREEN B"), std::string::npos);
    EXPECT_EQ(color.bells, 0); // no question
    EXPECT_TRUE(fs::is_directory(f.m.at("c/ESTIMATE")));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FILES")));
    expect_not_installed(r);
}

// ---- Colour scheme ------------------------------------------------------

struct Scheme {
    char letter;
    int text, message; // attributes
};
const Scheme kSchemes[] = {{'A', 0x07, 0x70}, {'B', 0x1f, 0x70}, {'C', 0x2f, 0x70}, {'D', 0x30, 0x4f},
                           {'E', 0x4f, 0x1f}, {'F', 0x5f, 0x31}, {'G', 0x6f, 0x1f}, {'H', 0x70, 0x0f}};

// The preview of one scheme, in screen coordinates.
void expect_preview(const Dump &d, const Scheme &s, int normal) {
    std::string title = std::string("SCREEN ") + s.letter;
    EXPECT_EQ(d.ch(22, 4), TL);
    EXPECT_EQ(d.text(23, 4, 13), e2e::u32_to_utf8(std::u32string(13, H)));
    EXPECT_EQ(d.text(36, 4, 8), title);
    EXPECT_EQ(d.ch(57, 4), TR);
    EXPECT_EQ(d.ch(22, 18), BL);
    EXPECT_EQ(d.ch(57, 18), BR);
    EXPECT_EQ(d.ch(22, 11), V);
    EXPECT_EQ(d.ch(57, 11), V);
    EXPECT_EQ(d.text(23, 7, 34), std::string(11, ' ') + "This is how" + std::string(12, ' '));
    EXPECT_EQ(d.text(23, 8, 34), std::string(10, ' ') + "text appears." + std::string(11, ' '));
    EXPECT_EQ(d.ch(29, 10), TL);
    EXPECT_EQ(d.ch(48, 10), TR);
    EXPECT_EQ(d.text(30, 11, 18), "  This is how a   ");
    EXPECT_EQ(d.text(30, 12, 18), " message appears. ");
    EXPECT_EQ(d.ch(29, 13), BL);
    EXPECT_EQ(d.ch(48, 13), BR);
    for (int y = 4; y <= 18; y++)
        for (int x = 22; x <= 57; x++) {
            bool msg = x >= 29 && x <= 48 && y >= 10 && y <= 13;
            ASSERT_EQ(d.attr(x, y), msg ? s.message : s.text) << s.letter << " " << x << "," << y;
        }
    // Nothing right of or below the box is touched.
    EXPECT_EQ(d.text(58, 4, 5), "     ");
    EXPECT_EQ(d.attr(58, 4), normal);
    EXPECT_EQ(d.attr(22, 19), normal);
    EXPECT_EQ(d.wtext(5, 20, 68), "Press the SPACE BAR to cycle through the possible color combinations");
    EXPECT_EQ(d.attr(6, 21), normal);
    EXPECT_EQ(d.win[0], 2);
    EXPECT_EQ(d.win[3], 22);
}

TEST(ColourScheme, SpaceCyclesFromTheDefaultAroundAndEnterEnds) {
    for (int video : {3, 2}) {
        SCOPED_TRACE(video);
        Fixture f(machine_ini("20000,4,512", video));
        int normal = video == 3 ? 0x1f : 0x0f;
        int first = video == 3 ? 1 : 0; // B on colour, A on black and white
        std::string keys = kToPath + "<ENTER>Y<SNAP s0>";
        for (int i = 1; i <= 8; i++)
            keys += "<SPACE><SNAP s" + std::to_string(i) + ">";
        keys += "xa1<F1><SNAP other><ENTER><SNAP next><ESC>";
        Result r = f.run(keys);
        for (int i = 0; i <= 8; i++) {
            SCOPED_TRACE(i);
            Dump d = r.snap("s" + std::to_string(i));
            ASSERT_TRUE(d.ok);
            expect_preview(d, kSchemes[(first + i) % 8], normal);
        }
        Dump other = r.snap("other");
        expect_preview(other, kSchemes[first], normal);
        EXPECT_EQ(other.bells, 1 + 4); // the question, then x, a, 1 and F1
        // ENTER takes the scheme shown and the installation goes on.
        Dump next = r.snap("next");
        ASSERT_TRUE(next.ok);
        EXPECT_EQ(next.all().find("SCREEN "), std::string::npos);
        expect_not_installed(r);
    }
}

} // namespace
