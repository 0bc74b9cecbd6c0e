// build/bin/dos-machine: the machine and key script as the programs read
// them, printed as JSON for the DOS runners (docs/dos-machine.md).
#include "harness.h"

#include <fcntl.h>
#include <sys/stat.h>

namespace {

using e2e::Machine;
namespace fs = std::filesystem;

// exec changes to the run's directory before the program starts, so FL_BIN_DIR has to be absolute.
// The slash in the path keeps posix_spawnp from searching PATH.
std::string tool() {
    return std::string(FL_BIN_DIR) + "/dos-machine";
}

// Replaces in place, left to right. The search goes on behind the text just put in, so a to that
// itself holds from is not replaced again. from must not be empty: find would match at every
// position and the loop would not end.
void replace_all(std::string *s, const std::string &from, const std::string &to) {
    for (size_t at = 0; (at = s->find(from, at)) != std::string::npos; at += to.size())
        s->replace(at, from.size(), to);
}

// A 360 KB FAT12 floppy image: label BOOTLBL in its boot sector, ROOTLBL in
// its root directory (the one DOS shows).
std::string fat12_image() {
    // Only the boot sector, the starts of both FATs and one root entry are filled in; the rest
    // stays zero. The two labels differ so that the expected JSON, which has ROOTLBL, shows which
    // one was read.
    std::string img(720 * 512, '\0');
    // FAT stores its 16-bit fields low byte first: 720 is 0x2D0 and goes in as D0 02.
    auto put16 = [&](size_t at, unsigned v) {
        img[at] = (char)(v & 0xff);
        img[at + 1] = (char)(v >> 8);
    };
    // A short jump over the parameters: 2 bytes of instruction plus 0x3C lands on offset 62, just
    // behind the last field of the extended boot record.
    img[0] = '\xEB';
    img[1] = 0x3C;
    img[2] = '\x90';
    put16(11, 512);
    img[13] = 2;     // sectors per cluster
    put16(14, 1);    // reserved sectors
    img[16] = 2;     // FATs
    put16(17, 112);  // root entries
    put16(19, 720);  // sectors
    // The media byte; the first byte of each FAT below repeats it.
    img[21] = '\xFD';
    put16(22, 2);    // sectors per FAT
    // This signature says that the extended fields, the label at offset 43 among them, are
    // present.
    img[38] = 0x29;
    // A label field is 11 bytes, padded with blanks. A text of another length would change the
    // size of the string and shift what follows.
    img.replace(43, 11, "BOOTLBL    ");
    for (size_t fat : {512u, 1536u})
        img.replace(fat, 3, "\xFD\xFF\xFF");
    // One reserved sector and two FATs of 2 sectors come first, so the FATs start at sectors 1 and
    // 3 (bytes 512 and 1536) and the root directory at sector 5.
    size_t root = 5 * 512;
    img.replace(root, 11, "ROOTLBL    ");
    // The attribute that makes the entry a volume label and not a file.
    img[root + 11] = 0x08;
    return img;
}

// The whole answer, one line, for a few machines ($R: the machine's folder).
TEST(DosMachine, PrintsTheMachineAsTheProgramsReadIt) {
    // cwd is below the machine's folder, and env overrides what exec sets: an empty DOS_KEYS=
    // gives "keys": null. In the first case repeats are listed once: three SNAP and PEEK keys give
    // two dumps, and DISK A 1, a 1 and A 0 give two disks.
    struct Case {
        const char *what;
        std::string ini, keys, cwd;
        std::vector<std::string> env;
        std::string json;
    } cases[] = {
        {"every setting",
         "[dos]\nversion = 3.30\npath = C:\\DOS;C:\\UTIL\nstart = c:\\fl_est\nvideo = 7\nmemory = 1000\n"
         "kill_after = 5\n"
         "[drive A]\ntype = floppy\ndisk = a1 label=fldisk1\ndisk = a.img\ninserted = 2\nfree = 20000,4,512\n"
         "[drive C]\ntype = hard\nroot = c\nlabel = HARD_C\nfree = 40960000\n"
         "[drive D]\nroot = caf\xe9\ncapacity = 100\nreadonly = yes\nfault = fat\n",
         "<SNAP one>ab<PEEK two><SNAP one><DISK A 1><DISK a 1><DISK A 0>",
         "",
         {},
         "{\"file\": \"$R/machine.ini\", \"version\": {\"major\": 3, \"minor\": 30}, \"path\": "
         "\"C:\\\\DOS;C:\\\\UTIL\", \"start\": {\"drive\": \"C\", \"dir\": \"\\\\FL_EST\", \"given\": "
         "\"c:\\\\fl_est\"}, \"video\": 7, \"memory\": 1000, \"stop\": {\"key\": \"kill_after\", \"after\": 5}, "
         "\"drives\": [{\"letter\": \"A\", \"type\": \"floppy\", \"disks\": [{\"path\": \"$R/a1\", \"image\": "
         "false, \"label\": \"FLDISK1\"}, {\"path\": \"$R/a.img\", \"image\": true, \"label\": \"ROOTLBL\"}], "
         "\"inserted\": 2, \"free\": {\"clusters\": 20000, \"sectors\": 4, \"bytes_per_sector\": 512}, "
         "\"capacity\": null, \"readonly\": false, \"fault\": \"none\"}, {\"letter\": \"C\", \"type\": \"hard\", "
         "\"root\": \"$R/c\", \"label\": \"HARD_C\", \"free\": {\"bytes\": 40960000}, \"capacity\": null, "
         "\"readonly\": false, \"fault\": \"none\"}, {\"letter\": \"D\", \"type\": \"hard\", \"root\": "
         "\"$R/caf\\u00e9\", \"label\": null, \"free\": null, \"capacity\": 100, \"readonly\": true, \"fault\": "
         "\"fat\"}], \"keys\": {\"file\": \"$R/keys.txt\", \"dumps\": [{\"name\": \"one\", \"dos_file\": "
         "\"BA2719EF.SNP\"}, {\"name\": \"two\", \"dos_file\": \"BE248829.SNP\"}], \"disks\": [{\"line\": 1, "
         "\"drive\": \"A\", \"number\": 1}, {\"line\": 1, \"drive\": \"A\", \"number\": 0}]}}\n"},
        {"no start: the drive and directory of the host's current directory",
         "[drive C]\nroot = c\n[drive D]\nroot = caf\xe9\n", "", "caf\xe9/SUB", {"DOS_KEYS="},
         "{\"file\": \"$R/machine.ini\", \"version\": {\"major\": 6, \"minor\": 22}, \"path\": \"\", \"start\": "
         "{\"drive\": \"D\", \"dir\": \"\\\\SUB\", \"given\": null}, \"video\": 3, \"memory\": null, \"stop\": "
         "null, \"drives\": [{\"letter\": \"C\", \"type\": \"hard\", \"root\": \"$R/c\", \"label\": null, "
         "\"free\": null, \"capacity\": null, \"readonly\": false, \"fault\": \"none\"}, {\"letter\": \"D\", "
         "\"type\": \"hard\", \"root\": \"$R/caf\\u00e9\", \"label\": null, \"free\": null, \"capacity\": null, "
         "\"readonly\": false, \"fault\": \"none\"}], \"keys\": null}\n"},
        {"a start directory that is not there: the drive's root",
         "[dos]\nstart = C:\\NOPE\n[drive C]\nroot = c\n", "", "", {"DOS_KEYS="},
         "{\"file\": \"$R/machine.ini\", \"version\": {\"major\": 6, \"minor\": 22}, \"path\": \"\", \"start\": "
         "{\"drive\": \"C\", \"dir\": \"\\\\\", \"given\": \"C:\\\\NOPE\"}, \"video\": 3, \"memory\": null, "
         "\"stop\": null, \"drives\": [{\"letter\": \"C\", \"type\": \"hard\", \"root\": \"$R/c\", \"label\": "
         "null, \"free\": null, \"capacity\": null, \"readonly\": false, \"fault\": \"none\"}], \"keys\": null}\n"},
        {"the built-in machine", "", "", "c", {"DOS_MACHINE=", "DOS_KEYS="},
         "{\"file\": \"\", \"version\": {\"major\": 6, \"minor\": 22}, \"path\": \"\", \"start\": {\"drive\": "
         "\"C\", \"dir\": \"\\\\\", \"given\": \"C:\\\\\"}, \"video\": 3, \"memory\": null, \"stop\": null, "
         "\"drives\": [{\"letter\": \"A\", \"type\": \"floppy\", \"disks\": [], \"inserted\": 0, \"free\": null, "
         "\"capacity\": null, \"readonly\": false, \"fault\": \"none\"}, {\"letter\": \"B\", \"type\": "
         "\"floppy\", \"disks\": [], \"inserted\": 0, \"free\": null, \"capacity\": null, \"readonly\": false, "
         "\"fault\": \"none\"}, {\"letter\": \"C\", \"type\": \"hard\", \"root\": \"$R/c\", \"label\": null, "
         "\"free\": null, \"capacity\": null, \"readonly\": false, \"fault\": \"none\"}], \"keys\": null}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Machine m;
        // Written for the built-in machine too, where DOS_MACHINE= in env keeps it from being
        // named to the tool.
        m.machine(c.ini);
        m.dir("a1");
        m.dir("c/FL_EST");
        m.dir("caf\xe9/SUB");
        m.file("a.img", fat12_image());
        e2e::Result r = m.exec({tool()}, c.keys, c.cwd, c.env);
        std::string want = c.json;
        // The path goes in as it is, so it must hold nothing that JSON would escape.
        replace_all(&want, "$R", m.root().string());
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, want);
    }
}

// --keys-copy: the bytes of the script as read, also from a FIFO (which a
// run could read only once); never over a file that is there.
TEST(DosMachine, KeysCopyHoldsTheScriptsBytes) {
    Machine m;
    m.machine("[drive C]\nroot = c\n");
    m.dir("c");
    // CR LF and the byte FF are there because a copy made as text could change them.
    const std::string script = "ab\r\n<ENTER>\xff<SNAP x>\n";
    std::string fifo = m.at("keys.fifo").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    // Opening a FIFO for writing blocks until a reader opens it, so the writer needs a process of
    // its own while exec waits for the tool.
    pid_t writer = fork();
    if (writer == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        // _exit ends the child here: it must not go on into the test, whose Machine would remove
        // the folder, nor flush output buffers inherited from the parent.
        _exit(fd >= 0 && write(fd, script.data(), script.size()) == (ssize_t)script.size() ? 0 : 1);
    }
    std::string copy = m.at("copy.txt").string();
    // DOS_KEYS in env replaces the keys.txt that exec names by default.
    e2e::Result r = m.exec({tool(), "--keys-copy", copy}, "", "", {"DOS_KEYS=" + fifo});
    int st = 0;
    waitpid(writer, &st, 0);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"keys\": {\"file\": \"" + fifo + "\", \"dumps\": [{\"name\": \"x\""), std::string::npos)
        << r.out;
    // The FIFO gave its bytes once, yet both the dump list and the copy are complete.
    EXPECT_EQ(m.read("copy.txt"), script);

    m.file("keys.txt", script);
    // copy.txt is left from the first run. It already holds these same bytes and is still refused,
    // with no JSON printed.
    r = m.exec({tool(), "--keys-copy", copy}, script);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dos-machine: cannot write " + copy + ": File exists\n");
    EXPECT_EQ(r.out, "");
}

} // namespace
