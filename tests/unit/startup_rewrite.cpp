// The rewrite loops of CONFIG.SYS and AUTOEXEC.BAT, run over real text
// streams of the platform, as tables of old file and new file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "install/install.h"
#include "platform/dos.h"
#include "platform/host/runtime.h"
#include "platform_dos_fixture.h"

namespace {

namespace fs = std::filesystem;

// The tests write an old file as raw bytes, open it and a new file as DOS text streams, pass both
// to config_rewrite or auto_rewrite, and compare the bytes of the new file with a table entry. The
// fixture's run method carries each case through these steps and hands back the text and the
// rewriter's return value. The machine is booted once for a test, so its cases share C:\OLD and
// C:\NEW and depend on both being truncated when they are opened for writing.
class Rewrite : public DosMachine {
  protected:
    void SetUp() override {
        DosMachine::SetUp();
        boot();
    }
    // Binary mode keeps line ends, Ctrl-Z and a missing last line end just as the table gives
    // them; translating them is left to the DOS stream.
    void put(const std::string &data) {
        std::ofstream out(root / "c" / "OLD", std::ios::binary | std::ios::trunc);
        out << data;
    }
    std::string got() {
        // Read in binary so that the carriage returns the text stream writes are part of the
        // comparison.
        std::ifstream in(root / "c" / "NEW", std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // Rewrites the old file (or none) by fn into the new file.
    template <class Fn> std::string run(const char *old, Fn fn, int *ok) {
        DOS_FILE *in = nullptr;
        // A null old leaves the input stream null, and that alone stands for a missing file:
        // C:\OLD of an earlier case may still be on the disk.
        if (old != nullptr) {
            put(old);
            in = dos_fopen("C:\\OLD", "rt");
            // A fatal assertion needs a function returning void, so a failed open is only recorded
            // here and fn is still called.
            EXPECT_NE(in, nullptr);
        }
        DOS_FILE *out = dos_fopen("C:\\NEW", "wt");
        EXPECT_NE(out, nullptr);
        *ok = fn(in, out);
        if (in != nullptr) dos_fclose(in);
        // Closed before got() reads the file, so that buffered text has been written out; the
        // result is checked because a late write error shows up here.
        EXPECT_EQ(dos_fclose(out), 0);
        return got();
    }
};

struct Case {
    const char *what;
    const char *old; // nullptr: there was no old file
    const char *expect;
};

// 18 characters, 90 more and the last 10 make a line of 118, which has to come out as one line in
// upper case.
const std::string long_device = "device=c:\\drivers\\" + std::string(90, 'x') + ".sys /a /b";
const std::string long_device_up = "DEVICE=C:\\DRIVERS\\" + std::string(90, 'X') + ".SYS /A /B";
const std::string exactly_piece = std::string(255, 'r'); // a full piece, then the end of the file
const std::string files_long = "files=5" + std::string(80, ' ') + "rem few";

// The expected texts fix these rules: a value of 20 or more keeps its line, a lower or missing one
// has the whole line replaced in place, and a setting not seen at all is appended, FILES before
// BUFFERS.
TEST_F(Rewrite, ConfigSysSettingsAtLeastTwenty) {
    const std::string long1 = long_device + "\r\n";
    const std::string long1_out = long_device_up + "\r\nFILES=20\r\nBUFFERS=20\r\n";
    const std::string piece_eof_out = std::string(255, 'R') + "\r\nFILES=20\r\nBUFFERS=20\r\n";
    // The replaced line is 94 characters long; its tail "rem few" must vanish with it and not be
    // left as a line of its own.
    const std::string files_long_in = files_long + "\r\nbuffers=30\r\n";
    // A setting behind many blanks, and one whose value stands past the
    // 74th character: left unseen, the low one would stay in force after
    // the earlier, replaced one.
    const std::string far_in = "buffers=1\r\n" + std::string(80, '\t') + "buffers=5\r\n" +
                               std::string(70, ' ') + "files=3\r\nfiles=30\r\n";
    // The 3 of the long FILES line is its 77th character. Each low line is replaced where it
    // stands and loses its leading blanks, so BUFFERS=20 appears twice, and nothing is appended
    // because both settings were seen.
    const std::string far_out = "BUFFERS=20\r\nBUFFERS=20\r\nFILES=20\r\nFILES=30\r\n";
    // The value 65541 is 65536 + 5: cut to 16 bits it would read as 5 and the line would wrongly
    // be replaced. In the Ctrl-Z case BUFFERS=1 lies behind the end mark, so BUFFERS counts as
    // absent and is appended.
    const Case cases[] = {
        {"no old file", nullptr, "FILES=20\r\nBUFFERS=20\r\n"},
        {"zero length", "", "FILES=20\r\nBUFFERS=20\r\n"},
        {"high values kept", "files=30\r\nbuffers=40\r\n", "FILES=30\r\nBUFFERS=40\r\n"},
        {"twenty kept", "FILES=20\r\nBUFFERS=20\r\n", "FILES=20\r\nBUFFERS=20\r\n"},
        {"low values replaced, second number too", "FILES=10\r\nBUFFERS=15,4\r\n",
         "FILES=20\r\nBUFFERS=20\r\n"},
        {"no number", "FILES=\r\nBUFFERS=x\r\n", "FILES=20\r\nBUFFERS=20\r\n"},
        {"sign and blanks", "FILES= -25\r\nBUFFERS=\t +25\r\n", "FILES=20\r\nBUFFERS=\t +25\r\n"},
        {"huge value does not wrap to a small one", "FILES=65541\r\nBUFFERS=99999999\r\n",
         "FILES=65541\r\nBUFFERS=99999999\r\n"},
        {"other lines upper-cased, empty lines kept, last line gets its end",
         "device=c:\\dos\\ansi.sys\r\n\r\n  \r\nbreak=on",
         "DEVICE=C:\\DOS\\ANSI.SYS\r\n\r\n  \r\nBREAK=ON\r\nFILES=20\r\nBUFFERS=20\r\n"},
        {"only a to z change",
         "rem \x84"
         "ber {x}\r\n",
         "REM \x84"
         "BER {X}\r\nFILES=20\r\nBUFFERS=20\r\n"},
        {"Ctrl-Z ends the file",
         "files=30\r\n\x1a"
         "buffers=1\r\n",
         "FILES=30\r\nBUFFERS=20\r\n"},
        {"REM line and another command's option are no settings",
         "rem files=10\r\ndevice=x.sys /buffers=5\r\n",
         "REM FILES=10\r\nDEVICE=X.SYS /BUFFERS=5\r\nFILES=20\r\nBUFFERS=20\r\n"},
        {"leading blanks before a setting", "  files=40\r\n\tbuffers=5\r\n", "  FILES=40\r\nBUFFERS=20\r\n"},
        {"blanks around the equals sign: a kept value keeps its line", "files = 40\r\nbuffers\t=30\r\n",
         "FILES = 40\r\nBUFFERS\t=30\r\n"},
        {"blanks around the equals sign: a low value is replaced", "FILES =10\r\nBUFFERS= 5\r\n",
         "FILES=20\r\nBUFFERS=20\r\n"},
        {"a longer keyword is no setting", "filesx=40\r\nbuffersize=30\r\n",
         "FILESX=40\r\nBUFFERSIZE=30\r\nFILES=20\r\nBUFFERS=20\r\n"},
        {"a line longer than a piece stays one line", long1.c_str(), long1_out.c_str()},
        {"a full piece at the end of the file", exactly_piece.c_str(), piece_eof_out.c_str()},
        {"a long low setting is replaced whole", files_long_in.c_str(), "FILES=20\r\nBUFFERS=30\r\n"},
        {"a setting behind a piece of blanks is still seen", far_in.c_str(), far_out.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int ok = 0;
        std::string out = run(
            c.old, [](DOS_FILE *in, DOS_FILE *out) { return config_rewrite(in, out); }, &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(out, c.expect);
    }
}

// add_install and add_backup are the characters 'Y' or 'N', not truth values. left_out is the
// expected report: 1 when a wanted entry did not go into the PATH line for lack of room, else 0.
struct AutoCase {
    const char *what;
    const char *old;
    int add_install, add_backup;
    const char *expect;
    int left_out;
};

// The first PATH command gets the wanted entries, each closed by a semicolon, with one put before
// them if the line does not end in one. An entry counts as present only with its semicolon, so a
// last "C:\FL_EST" without it is added again. Without a PATH command a new line is appended, and
// that one has no line end. Unlike in CONFIG.SYS, empty lines are dropped.
TEST_F(Rewrite, AutoexecBatPathLine) {
    // A PATH line that has room for one more entry but not for two.
    const std::string near_full = "path " + std::string(100, 'p') + "\r\n";
    // The old line has 105 characters. ";C:\FL_EST;" adds 11 and makes 116, which is accepted;
    // "D:\UTIL\DOS;" would add 12 and make 128, which is not, so only the second entry is missing.
    const std::string near_full_out = "PATH " + std::string(100, 'P') + ";C:\\FL_EST;\r\n";
    // A line longer than a piece, a PATH line among them.
    const std::string long_lines =
        "path " + std::string(200, 'q') + "\r\nrem " + std::string(300, 'z') + "\r\n";
    // The PATH line has 205 characters before anything is added. It is kept as it is, and no
    // second PATH line is appended in its place.
    const std::string long_lines_out =
        "PATH " + std::string(200, 'Q') + "\r\nREM " + std::string(300, 'Z') + "\r\n";
    // The rest of a long line that happens to begin with PATH is no PATH line.
    const std::string cut_path = "rem " + std::string(193, 'z') + "path c:\\x\r\npath c:\\dos\r\n";
    // "rem " and 193 letters put the word PATH at character 198 of the same line. Taking it for
    // the start of a line would give the entry to the remark and leave the real PATH line below
    // without it.
    const std::string cut_path_out =
        "REM " + std::string(193, 'Z') + "PATH C:\\X\r\nPATH C:\\DOS;C:\\FL_EST;\r\n";
    const AutoCase cases[] = {
        // The worked examples.
        {"no semicolon", "path c:\\dos\r\n", 'Y', 'N', "PATH C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"ends in a semicolon", "PATH C:\\DOS;\r\n", 'Y', 'N', "PATH C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"already present", "PATH=C:\\FL_EST;C:\\DOS\r\n", 'Y', 'N', "PATH=C:\\FL_EST;C:\\DOS\r\n", 0},
        {"last entry without semicolon is not present", "PATH C:\\DOS;C:\\FL_EST\r\n", 'Y', 'N',
         "PATH C:\\DOS;C:\\FL_EST;C:\\FL_EST;\r\n", 0},
        {"both entries", "PATH C:\\BIN\r\n", 'Y', 'Y', "PATH C:\\BIN;C:\\FL_EST;D:\\UTIL\\DOS;\r\n", 0},
        {"backup only", "PATH C:\\BIN\r\n", 'N', 'Y', "PATH C:\\BIN;D:\\UTIL\\DOS;\r\n", 0},
        {"no PATH line", "rem path c:\\dos\r\n", 'Y', 'Y',
         "REM PATH C:\\DOS\r\nPATH C:\\FL_EST;D:\\UTIL\\DOS;", 0},
        {"no old file", nullptr, 'Y', 'N', "PATH C:\\FL_EST;", 0},
        // Beyond them.
        {"zero length", "", 'Y', 'N', "PATH C:\\FL_EST;", 0},
        {"empty lines dropped, blank lines kept, last line gets its end",
         "echo off\r\n\r\n   \r\n\r\nprompt $p$g", 'Y', 'N',
         "ECHO OFF\r\n   \r\nPROMPT $P$G\r\nPATH C:\\FL_EST;", 0},
        {"only the first PATH line changes", "path c:\\a\r\npath c:\\b\r\n", 'Y', 'N',
         "PATH C:\\A;C:\\FL_EST;\r\nPATH C:\\B\r\n", 0},
        // The other forms DOS takes as the PATH command keep their form.
        {"SET PATH=", "set path=c:\\dos;c:\\windows\r\n", 'Y', 'Y',
         "SET PATH=C:\\DOS;C:\\WINDOWS;C:\\FL_EST;D:\\UTIL\\DOS;\r\n", 0},
        {"@PATH", "@path c:\\dos\r\n", 'Y', 'N', "@PATH C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"blanks before PATH", "  \tpath=c:\\a;\r\n", 'Y', 'N', "  \tPATH=C:\\A;C:\\FL_EST;\r\n", 0},
        {"@ and blanks before SET PATH=", "@ set  path=c:\\a\r\n", 'Y', 'N',
         "@ SET  PATH=C:\\A;C:\\FL_EST;\r\n", 0},
        {"the first of the forms is the PATH line", "set path=c:\\a\r\npath c:\\b\r\n", 'Y', 'N',
         "SET PATH=C:\\A;C:\\FL_EST;\r\nPATH C:\\B\r\n", 0},
        // Names that only begin like it set another variable or run a program.
        {"SET PATHS= and PATHFIND are no PATH lines", "set paths=c:\\a\r\n pathfind x\r\n", 'Y', 'N',
         "SET PATHS=C:\\A\r\n PATHFIND X\r\nPATH C:\\FL_EST;", 0},
        // Programs whose names begin with PATH stay as they are; the PATH
        // command below them gets the entry.
        {"PATHEDIT and PATHS above the PATH line", "pathedit.exe /x\r\npaths\r\npath c:\\dos\r\n", 'Y', 'N',
         "PATHEDIT.EXE /X\r\nPATHS\r\nPATH C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"PATH then a semicolon", "path;c:\\dos\r\n", 'Y', 'N', "PATH;C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"PATH alone", "path\r\n", 'Y', 'N', "PATH;C:\\FL_EST;\r\n", 0},
        {"PATH then a tab", "path\tc:\\dos\r\n", 'Y', 'N', "PATH\tC:\\DOS;C:\\FL_EST;\r\n", 0},
        {"SET PATH with blanks around the equals sign", "set path = c:\\dos\r\n", 'Y', 'N',
         "SET PATH = C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"SET PATH with a blank before the equals sign", "set path =c:\\b\r\n", 'Y', 'N',
         "SET PATH =C:\\B;C:\\FL_EST;\r\n", 0},
        {"SET PATHX= is another variable", "set pathx=c:\\b\r\n", 'Y', 'N',
         "SET PATHX=C:\\B\r\nPATH C:\\FL_EST;", 0},
        {"second run over the first run's result", "ECHO OFF\r\nPATH C:\\FL_EST;", 'Y', 'N',
         "ECHO OFF\r\nPATH C:\\FL_EST;\r\n", 0},
        {"Ctrl-Z ends the file",
         "path c:\\dos\r\n\x1a"
         "junk",
         'Y', 'N', "PATH C:\\DOS;C:\\FL_EST;\r\n", 0},
        {"longer than DOS takes: the entry that does not fit is left out", near_full.c_str(), 'Y', 'Y',
         near_full_out.c_str(), 1},
        {"lines longer than a piece stay whole; a long PATH line gets nothing", long_lines.c_str(), 'Y', 'N',
         long_lines_out.c_str(), 1},
        {"a long line cut just before PATH", cut_path.c_str(), 'Y', 'N', cut_path_out.c_str(), 0},
    };
    for (const AutoCase &c : cases) {
        SCOPED_TRACE(c.what);
        // left_out starts at -1, which no case expects, so a rewrite that never sets it fails the
        // comparison.
        int ok = 0, left_out = -1;
        std::string out = run(
            c.old,
            [&](DOS_FILE *in, DOS_FILE *out) {
                // The directories are passed without a trailing backslash and are the same for all
                // cases; the two flags decide which of them are wanted.
                return auto_rewrite(in, out, "C:\\FL_EST", "D:\\UTIL\\DOS", c.add_install, c.add_backup,
                                    &left_out);
            },
            &ok);
        EXPECT_EQ(ok, 1);
        EXPECT_EQ(out, c.expect);
        EXPECT_EQ(left_out, c.left_out);
    }
}

} // namespace
