// Startup files with bytes a text editor should not have left: each line
// still comes out as a line of its own, and the old file stays as .FL.
#include "harness.h"

#include <string>

namespace {

using e2e::Machine;
using e2e::Result;

TEST(ReliabilityInputs, NulBytesInStartupFilesKeepTheLines) {
    Machine m;
    m.file("disk1/DISKS.DAT", "SYSTEM DISK 1\r\nDISK1\r\n1\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("disk1/SCREEN") + s + ".CFG", "scheme\r\n");
    const std::string config = std::string("device=a\0b\r\nfiles=5\r\n", 21);
    const std::string autoexec = std::string("echo \0on\r\npath c:\\dos\r\n", 23);
    m.file("c/CONFIG.SYS", config);
    m.file("c/AUTOEXEC.BAT", autoexec);
    m.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = disk1\ninserted = 1\n"
              "[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n");
    // Up to the CONFIG.SYS question, then yes, drive C, yes.
    Result r = m.run("install", "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><ENTER><ENTER><ENTER>");
    EXPECT_EQ(r.status, 0) << r.err;
    // Before, the NUL cut the piece: "DEVICE=AFILES=5" as one line, and
    // "ECHO PATH C:\DOS" with a PATH line of its own appended.
    EXPECT_EQ(m.read("c/CONFIG.SYS"), "DEVICE=AB\r\nFILES=20\r\nBUFFERS=20\r\n");
    EXPECT_EQ(m.read("c/AUTOEXEC.BAT"), "ECHO ON\r\nPATH C:\\DOS;C:\\FL_EST;\r\n");
    EXPECT_EQ(m.read("c/CONFIG.FL"), config);
    EXPECT_EQ(m.read("c/AUTOEXEC.FL"), autoexec);
}

// A bad machine file is refused in one line that names a line of the file.
TEST(ReliabilityInputs, MachineFileFaultsInOneLineNamingTheLine) {
    struct Case {
        const char *what, *ini, *fault;
    };
    const Case cases[] = {
        // A byte-order mark before the first section header.
        {"bom", "\xEF\xBB\xBF[drive C]\ntype = hard\n", ":1: drive C is a hard drive without a root"},
        // A carriage return inside a value (not at its end, where it is trimmed).
        {"cr", "[drive C]\nroot = hd\r\x02\n", ":2: root 'hd?\?' does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.dir("hd");
        m.machine(c.ini);
        Result r = m.run("install", "<ENTER>");
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, m.at("machine.ini").string() + c.fault + "\n");
    }
}

} // namespace
