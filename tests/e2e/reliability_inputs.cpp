// Startup files with bytes a text editor should not have left: each line
// still comes out as a line of its own, and the old file stays as .FL.
#include "harness.h"

#include <fstream>
#include <map>
#include <string>

#include <sys/stat.h>

namespace {

using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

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

// Every host file below dir with its contents (directories as "/").
std::map<std::string, std::string> tree(const fs::path &dir) {
    std::map<std::string, std::string> t;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), dir).string();
        if (it->is_directory())
            t[rel] = "/";
        else if (it->is_regular_file())
            t[rel] = e2e::read_file(it->path());
        else
            t[rel] = "?";
    }
    return t;
}

// A bad machine file is refused in one line that names the file and the
// line, with status 125, before anything is touched: the keys below would
// install onto whatever drive C the file gave.
TEST(ReliabilityInputs, MachineFileFaultsInOneLineNamingTheLine) {
    const std::string disks = "[drive A]\ntype = floppy\ndisk = disk1\n";
    // A root whose line inih would have cut at 198 characters, right at
    // the end of an existing parent directory.
    const std::string parent = "p/" + std::string(189, 'x'), deep = parent + "/drive_c";
    struct Case {
        const char *what;
        std::string ini, fault;
    };
    const Case cases[] = {
        // A byte-order mark before the first section header.
        {"bom", "\xEF\xBB\xBF[drive C]\ntype = hard\n", ":1: drive C is a hard drive without a root"},
        // A carriage return inside a value (not at its end, where it is trimmed).
        {"cr", "[drive C]\nroot = hd\r\x02\n", ":2: root 'hd?\?' does not exist"},
        {"long line", disks + "[drive C]\nroot = " + deep + "\n", ":5: line longer than 198 characters"},
        {"duplicate key", disks + "[drive C]\nroot = hd\nROOT = /\n",
         ":6: duplicate key 'ROOT' in [drive C] (first on line 5)"},
        {"duplicate section", disks + "[drive C]\nroot = hd\n[Drive  c]\nroot = /\n",
         ":6: duplicate section [Drive  c] (first on line 4)"},
        {"duplicate [dos]", "[dos]\nversion = 6.22\n" + disks + "[drive C]\nroot = hd\n[DOS]\n",
         ":8: duplicate section [DOS] (first on line 1)"},
        {"dos key twice", "[dos]\npath = C:\\DOS\nPath = C:\\\n[drive C]\nroot = hd\n",
         ":3: duplicate key 'Path' in [dos] (first on line 2)"},
        {"nul in value", disks + "[drive C]\nroot = hd" + std::string(1, '\0') + "/x\n",
         ":5: a NUL byte in the line"},
        {"nul in comment", std::string("; a\0b\n", 6) + disks + "[drive C]\nroot = hd\n",
         ":1: a NUL byte in the line"},
        // An indented line is an ordinary key, not the continuation of the
        // value above it, so the second root is seen as what it is.
        {"indented", disks + "[drive C]\n  root = hd\n  root = /\n",
         ":6: duplicate key 'root' in [drive C] (first on line 5)"},
        // Keys a drive of that type has no use for, which were passed over.
        {"floppy label", disks + "label = FLDISK1\n[drive C]\nroot = hd\n",
         ":4: label in drive A (a floppy disk's label goes on its disk line, label=NAME)"},
        {"hard inserted", disks + "[drive C]\nroot = hd\ninserted = 1\n",
         ":6: inserted in drive C (only a floppy drive has disks)"},
        // A drive section with no drive letter is no drive (and no index).
        {"drive 1", "[drive 1]\nroot = hd\n", ":2: unknown section [drive 1]"},
        // Just over the size limit, in comment lines after a valid machine.
        {"too large", disks + "[drive C]\nroot = hd\n" + std::string(65536, ';'),
         ":6: the machine file is longer than 65536 bytes"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        m.dir("hd");
        m.dir(deep);
        m.file("disk1/DISKS.DAT", "SYSTEM DISK 1\r\nDISK1\r\n1\r\n");
        m.file("disk1/SCREENA.CFG", "scheme\r\n");
        m.machine(c.ini);
        auto before = tree(m.root());
        Result r = m.run("install", "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>");
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, m.at("machine.ini").string() + c.fault + "\n");
        EXPECT_EQ(r.out, "");
        fs::remove(m.at("keys.txt"));
        fs::remove(m.at("stdout.txt"));
        fs::remove(m.at("stderr.txt"));
        before.erase("keys.txt");
        EXPECT_EQ(tree(m.root()), before);
    }
    // The same limit holds for the file itself: a machine file is a regular
    // file, read with a bound, and never waited on.
    struct Named {
        const char *what, *path, *fault;
    };
    Machine m;
    m.dir("dir.ini");
    ASSERT_EQ(mkfifo(m.at("fifo.ini").c_str(), 0644), 0);
    const Named named[] = {
        {"directory", "dir.ini", ": not a machine file: a directory"},
        {"fifo", "fifo.ini", ": not a machine file: a FIFO"},
        {"device", "/dev/zero", ": not a machine file: a device"},
        {"missing", "none.ini", ": cannot read the machine file: No such file or directory"},
    };
    for (const Named &n : named) {
        SCOPED_TRACE(n.what);
        std::string path = n.path[0] == '/' ? std::string(n.path) : m.at(n.path).string();
        Result r = m.run("install", "<ENTER>", {}, "", {"DOS_MACHINE=" + path});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, path + n.fault + "\n");
        EXPECT_FALSE(fs::exists(m.at("screen.txt")));
    }
}

// A key script is streamed, never held whole: one past the size limit, or
// one that never ends, is refused at once with the machine file's status.
TEST(ReliabilityInputs, KeyScriptsWithoutBound) {
    Machine m;
    m.dir("c");
    m.machine("[drive C]\ntype = hard\nroot = c\n");
    // Sparse: 65 MiB of NUL keys that take no room on the disk.
    {
        std::ofstream big(m.at("big.txt"), std::ios::binary);
        big.seekp(65 << 20);
        big.put('\0');
    }
    const std::string too_large = ":1: key script too large (more than 67108864 bytes)\n";
    for (const std::string &path : {m.at("big.txt").string(), std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Result r = m.run("install", "", {}, "", {"DOS_KEYS=" + path});
        EXPECT_EQ(r.status, 125);
        EXPECT_EQ(r.err, path + too_large);
        EXPECT_TRUE(fs::is_empty(m.at("c")));
    }
}

} // namespace
