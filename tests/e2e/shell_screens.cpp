// The installer from its title screen to the colour scheme screen, as a
// user meets it: machine file, key script, then whole screens against their
// golden files (tests/golden/screens, see golden.h) and the host files.
#include "golden.h"

#include <string>

namespace {

using e2e::Machine;
using e2e::Result;
using e2e::same_screen;
namespace fs = std::filesystem;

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

// The cancelled end: a cleared light grey on black screen with the message,
// the cursor below it in the column after it (whatever the mode and the
// bells rung before).
void expect_not_installed(const Result &r) {
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(same_screen(r, "", "not-installed"));
}

// ---- Frame and title ----------------------------------------------------

// The frame is drawn cell by cell without scrolling, in the palette of the
// mode the PC was in: colour (white on blue, white on red highlights) or
// black and white (white on black, black on light grey).
struct ModeCase {
    int video;
    const char *palette;
};

class Frame : public ::testing::TestWithParam<ModeCase> {};

TEST_P(Frame, TitleAndMessageInThePalette) {
    const ModeCase c = GetParam();
    Fixture f(machine_ini("20000,4,512", c.video));
    Result r = f.run("<SNAP title><ENTER><ENTER><BS><ENTER><SNAP err>x<ESC>");
    EXPECT_TRUE(same_screen(r, "title", std::string("title-") + c.palette));
    EXPECT_TRUE(same_screen(r, "err", std::string("target-invalid-letter-") + c.palette));
    expect_not_installed(r);
}

INSTANTIATE_TEST_SUITE_P(Modes, Frame,
                         ::testing::Values(ModeCase{3, "colour"}, ModeCase{1, "colour"}, ModeCase{7, "colour"},
                                           ModeCase{2, "mono"}, ModeCase{0, "mono"}),
                         [](const ::testing::TestParamInfo<ModeCase> &i) {
                             return "video" + std::to_string(i.param.video);
                         });

TEST(Title, OnlyEnterAndEscAnswerWithoutABell) {
    Fixture f;
    Result r = f.run("xq<SPACE><BS><TAB><F1><UP><KEY 3><SNAP still><ENTER><SNAP floppy><ESC>");
    EXPECT_TRUE(same_screen(r, "still", "title-colour")); // untouched, no bell
    EXPECT_TRUE(same_screen(r, "floppy", "floppy"));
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

// c, z, 1 and F8 ring (F8 is one key, although its scan code is a B);
// BACKSPACE empties the field, ENTER on an empty field rings; the last
// letter typed stands.
TEST(FloppyDrive, TakesAOrBAndRingsForEverythingElse) {
    Fixture f;
    Result r = f.run(kToFloppy +
                     "<SNAP f0>cz1<F8><SNAP f1><BS><SNAP f2><ENTER><SNAP f3>b<SNAP f4>a<BS>B<SNAP f5><ENTER>"
                     "<SNAP next><ESC>");
    EXPECT_TRUE(same_screen(r, "f0", "floppy"));
    EXPECT_TRUE(same_screen(r, "f1", "floppy-refused-keys"));
    EXPECT_TRUE(same_screen(r, "f2", "floppy-emptied"));
    EXPECT_TRUE(same_screen(r, "f3", "floppy-enter-when-empty"));
    EXPECT_TRUE(same_screen(r, "f4", "floppy-b"));
    EXPECT_TRUE(same_screen(r, "f5", "floppy-b")); // a, BACKSPACE, B: the same screen
    EXPECT_TRUE(same_screen(r, "next", "target-after-floppy-bells"));
    expect_not_installed(r);
}

// a, b, . and the up arrow ring (its scan code is an H, but it is no
// letter); ENTER on an empty field shows the message, which a key removes;
// Z is past the machine's last drive: refused, and the letter stays.
TEST(TargetDrive, RefusesFloppiesAndUnknownDrives) {
    Fixture f;
    Result r =
        f.run(kToTarget + "<SNAP t0>ab.<UP><SNAP t1><BS><SNAP t2><ENTER><SNAP err>x<SNAP after>z<ENTER>"
                          "<SNAP errz>x<SNAP afterz>d<ENTER><SNAP path><ESC>");
    EXPECT_TRUE(same_screen(r, "t0", "target"));
    EXPECT_TRUE(same_screen(r, "t1", "target-refused-keys"));
    EXPECT_TRUE(same_screen(r, "t2", "target-emptied"));
    EXPECT_TRUE(same_screen(r, "err", "target-invalid-letter-after-refusals"));
    EXPECT_TRUE(same_screen(r, "after", "target-after-message"));
    EXPECT_TRUE(same_screen(r, "errz", "target-invalid-z"));
    EXPECT_TRUE(same_screen(r, "afterz", "target-z"));
    EXPECT_TRUE(same_screen(r, "path", "path-d-after-refusals"));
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
        // Refused: the 73-character message, its bar over window columns 3 to 77.
        EXPECT_TRUE(same_screen(r, "s", c.accepted ? "path-d" : "target-short-of-space"));
        expect_not_installed(r);
    }
}

// ---- Install directory --------------------------------------------------

TEST(InstallDir, DefaultIsCreatedAfterOneQuestion) {
    Fixture f;
    Result r = f.run(kToPath + "<SNAP p0><ENTER><SNAP q>Y<SNAP color><ESC>");
    EXPECT_TRUE(same_screen(r, "p0", "path"));
    EXPECT_TRUE(same_screen(r, "q", "path-create-question"));
    EXPECT_TRUE(same_screen(r, "color", "colour-b"));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST")));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST/ESTIMATE")));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST/FILES")));
    expect_not_installed(r);
}

TEST(InstallDir, ExistingDirectoryGainsMissingSubdirectoriesWithoutAQuestion) {
    Fixture f;
    f.m.file("c/FL_EST/ESTIMATE/KEEP.DAT", "kept");
    Result r = f.run(kToPath + "<ENTER><SNAP color><ESC>");
    EXPECT_TRUE(same_screen(r, "color", "colour-b-without-question"));
    EXPECT_EQ(f.m.read("c/FL_EST/ESTIMATE/KEEP.DAT"), "kept");
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FL_EST/FILES")));
    expect_not_installed(r);
}

TEST(InstallDir, NestedLevelsAfterOneQuestion) {
    Fixture f;
    f.m.dir("c/A");
    Result r = f.run(kToPath + "<BS><BS><BS><BS><BS><BS>a\\b\\c<SNAP typed><ENTER>Y<SNAP color><ESC>");
    EXPECT_TRUE(same_screen(r, "typed", "path-nested-typed"));
    EXPECT_TRUE(same_screen(r, "color", "colour-b")); // one question for both missing levels
    for (const char *d : {"c/A/B", "c/A/B/C", "c/A/B/C/ESTIMATE", "c/A/B/C/FILES"})
        EXPECT_TRUE(fs::is_directory(f.m.at(d))) << d;
    expect_not_installed(r);
}

// N erases the question and leaves the name with its backslash; the x
// before it rings nothing; ENTER asks again.
TEST(InstallDir, NoThenEnterAsksAgain) {
    Fixture f;
    Result r = f.run(kToPath + "<ENTER>xN<SNAP n><ENTER><SNAP q2>N<ESC>");
    EXPECT_TRUE(same_screen(r, "n", "path-question-declined"));
    EXPECT_TRUE(same_screen(r, "q2", "path-create-question-again"));
    expect_not_installed(r);
    EXPECT_FALSE(f.m.exists("c/FL_EST"));
}

TEST(InstallDir, PlainFileInTheWayCannotBeMadeADirectory) {
    struct Case {
        const char *what, *file, *keys, *golden;
    };
    const Case cases[] = {
        // The file counts as the level; its ESTIMATE cannot be made.
        {"install directory is a file", "c/FL_EST", "<ENTER>", "path-unable-fl-est"},
        // A is a file, so A\B fails after the question.
        {"a level is a file", "c/A", "<BS><BS><BS><BS><BS><BS>A\\B<ENTER>Y", "path-unable-a-b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        f.m.file(c.file, "plain");
        Result r = f.run(kToPath + c.keys + "<SNAP err>x<SNAP after><ESC>");
        // The message, then editing goes on with the message gone.
        EXPECT_TRUE(same_screen(r, "err", c.golden));
        EXPECT_TRUE(same_screen(r, "after", std::string(c.golden) + "-after"));
        EXPECT_EQ(f.m.read(c.file), "plain");
        expect_not_installed(r);
    }
}

TEST(InstallDir, RefusedNamesShowInvalidPathName) {
    struct Case {
        const char *name, *golden;
    };
    const Case cases[] = {
        {"\\X", "path-invalid-leading-backslash"},
        {"FL\\\\X", "path-invalid-doubled-backslash"},
        {"ABCDEFGHI", "path-invalid-nine-characters"},
        {"AB\\\\", "path-invalid-doubled-at-end"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        Result r = f.run(kToPath + "<BS><BS><BS><BS><BS><BS>" + c.name +
                         "<SNAP before><ENTER><SNAP err>x<SNAP after><ESC>");
        // The 17-character message's bar starts at window column 31; after a
        // key the name stays as typed, without a backslash added.
        EXPECT_TRUE(same_screen(r, "err", c.golden));
        EXPECT_TRUE(same_screen(r, "after", std::string(c.golden) + "-after"));
        e2e::Dump before = r.snap("before"), after = r.snap("after");
        EXPECT_EQ(after.all(), before.all());
        expect_not_installed(r);
        EXPECT_EQ(fs::directory_iterator(f.m.at("c")), fs::directory_iterator());
    }
}

// Full stop, colon, blank, hyphen and the up arrow ring; BACKSPACE stops at
// the drive and rings when nothing is left to delete.
TEST(InstallDir, EditingTakesOnlyNameCharacters) {
    Fixture f;
    std::string bs;
    for (int i = 0; i < 9; i++)
        bs += "<BS>";
    Result r = f.run(kToPath + "x_9.:<SPACE>-<UP><SNAP typed>" + bs + "<SNAP empty><BS><SNAP more><ESC>");
    EXPECT_TRUE(same_screen(r, "typed", "path-edit-typed"));
    EXPECT_TRUE(same_screen(r, "empty", "path-edit-empty"));
    EXPECT_TRUE(same_screen(r, "more", "path-edit-nothing-to-delete"));
    expect_not_installed(r);
}

// 55 characters fill the field to the window's last column; the 56th is
// refused with a bell.  The backslash added on ENTER is the 56th character:
// it stands on the next row's first column, which the question leaves
// alone, and goes again with BACKSPACE after N.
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
    EXPECT_TRUE(same_screen(r, "full", "path-full"));
    EXPECT_TRUE(same_screen(r, "refused", "path-full-refused"));
    EXPECT_TRUE(same_screen(r, "bs", "path-full-backspace"));
    EXPECT_TRUE(same_screen(r, "q", "path-full-question"));
    EXPECT_TRUE(same_screen(r, "wrapped", "path-full-wrapped"));
    EXPECT_TRUE(same_screen(r, "unwrapped", "path-full-unwrapped"));
    expect_not_installed(r);
}

TEST(InstallDir, EmptyNameInstallsIntoTheRoot) {
    Fixture f;
    std::string bs;
    for (int i = 0; i < 6; i++)
        bs += "<BS>";
    Result r = f.run(kToPath + bs + "<ENTER><SNAP color><ESC>");
    EXPECT_TRUE(same_screen(r, "color", "colour-b-without-question"));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/ESTIMATE")));
    EXPECT_TRUE(fs::is_directory(f.m.at("c/FILES")));
    expect_not_installed(r);
}

// ---- Colour scheme ------------------------------------------------------

// SPACE cycles from the default (B on colour, A on black and white) through
// all eight and around to the default again; other keys ring and change
// nothing; ENTER takes the scheme shown and the installation goes on.
TEST(ColourScheme, SpaceCyclesFromTheDefaultAroundAndEnterEnds) {
    for (int video : {3, 2}) {
        SCOPED_TRACE(video);
        Fixture f(machine_ini("20000,4,512", video));
        const std::string prefix = video == 3 ? "colour-" : "colour-mono-";
        const int first = video == 3 ? 1 : 0;
        std::string keys = kToPath + "<ENTER>Y<SNAP s0>";
        for (int i = 1; i <= 8; i++)
            keys += "<SPACE><SNAP s" + std::to_string(i) + ">";
        keys += "xa1<F1><SNAP other><ENTER><SNAP next><ESC>";
        Result r = f.run(keys);
        for (int i = 0; i <= 8; i++) {
            std::string scheme(1, (char)('a' + (first + i) % 8));
            EXPECT_TRUE(same_screen(r, "s" + std::to_string(i), prefix + scheme));
        }
        EXPECT_TRUE(same_screen(r, "other", prefix + (video == 3 ? "b" : "a") + "-refused-keys"));
        EXPECT_TRUE(same_screen(r, "next", prefix + "taken"));
        expect_not_installed(r);
    }
}

// ---- The screens the docs show ------------------------------------------

// docs/screens are what the demo shows.
TEST(DocsScreens, AreWhatTheDemoShows) {
    Machine m;
    fs::path root = e2e::source_root();
    ASSERT_EQ(system(("MKDISKS=" + e2e::shell_quote(FL_BIN_DIR "/mkdisks") + " bash " + e2e::shell_quote((root / "demo/make-demo.sh").string()) +
                      " " + e2e::shell_quote(m.root().string()))
                         .c_str()),
              0);
    Result r = m.run("install", e2e::read_file(root / "docs/screens/demo.keys"));
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char *name : {"title", "colour", "disk2", "config"})
        EXPECT_TRUE(e2e::same_docs_screen(r, name, name));
    EXPECT_TRUE(e2e::same_docs_screen(r, "", "installed"));
}

// The README's picture of the title screen is docs/screens/title.txt,
// which the test above holds to the demo.
TEST(DocsScreens, ReadmeShowsTheTitleScreen) {
    fs::path root = e2e::source_root();
    const std::string title = e2e::read_file(root / "docs/screens/title.txt");
    ASSERT_NE(title.find("This program will install FORGE LEDGER"), std::string::npos);
    EXPECT_NE(e2e::read_file(root / "README.md").find("\n```\n" + title + "```\n"), std::string::npos)
        << "README.md has no copy of docs/screens/title.txt in a ``` block";
}

} // namespace
