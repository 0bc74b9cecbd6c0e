// Critical errors, disk changes and the machine file.
#include "platform_dos_fixture.h"
#include "fatimage_tools.h"

#include "platform/host/dosfs.h"

#include "platform/conio.h"

#include <deque>

namespace {

namespace fs = std::filesystem;
using Dos = DosMachine;

// One critical error as the handler was handed it. The tests compare these two words after the DOS
// call that raised them has returned.
struct Call {
    unsigned status, error;
};
// Grows by one entry for each time DOS asks the handler, so its size also tells how often a Retry
// led to a new error. A test clears it where its count has to start from 0.
std::vector<Call> calls;
// The replies, used from the front, one for each call. A test must queue at least as many as the
// errors it raises, because front() of an empty deque is undefined.
std::deque<int> answers;
// Counted from 1, since the handler compares it after adding its own entry; -1 matches no call.
int insert_on_call = -1; // put disk 1 into A at this call

// Stands in for the program's critical error handler and replies from the queue. The disk goes in
// before the reply is returned, so a Retry given by the same call already finds it there.
int recording_handler(unsigned status, unsigned error, void *device) {
    EXPECT_NE(device, nullptr);
    calls.push_back({status, error});
    if ((int)calls.size() == insert_on_call) plat::insert_disk(0, 1);
    int a = answers.front();
    answers.pop_front();
    return a;
}

// A keyboard with its keys typed in advance, for the tests in which the built-in handler asks the
// user.
class Keys : public plat::Frontend {
  public:
    std::deque<int> keys;
    int wait_key() override {
        // Running dry marks the test as failed but does not stop it. The 'F' returned below
        // answers the question with Fail, so the prompt ends instead of waiting for a key that
        // never comes.
        if (keys.empty()) ADD_FAILURE() << "no key left";
        int k = keys.empty() ? 'F' : keys.front();
        if (!keys.empty()) keys.pop_front();
        return k;
    }
    bool key_waiting() override { return false; }
    int take_key() override { return wait_key(); }
};

// Each row is taken as exactly 80 cells, as a row has no terminating zero, and closed with a line
// end. A text that wraps from one row to the next is therefore not found by a plain search.
std::string screen_text() {
    std::string s;
    for (auto &row : plat::screen().ch)
        s += std::string((const char *)row, 80) + "\n";
    return s;
}

// Drive A has two disks, of which only the first has a label, and starts empty. C and F share one
// host folder, but F reports a damaged FAT. The folders a1 and a2 must exist before boot, since
// the machine file is refused when a disk's folder is missing.
const char *kFloppies = "[drive A]\ntype = floppy\ndisk = a1 label=FL_DISK1\ndisk = a2\ninserted = 0\n"
                        "[drive C]\nroot = c\n[drive F]\nroot = c\nfault = fat\n[dos]\nstart = C:\\\n";

TEST_F(Dos, HandlerAnswersToANotReadyFloppy) {
    fs::create_directories(root / "a1");
    fs::create_directories(root / "a2");
    boot(kFloppies);
    dos_crit_handler own = dos_getvect24();
    ASSERT_NE(own, nullptr);
    // Answers to give, the call at which the disk goes in (-1 for none), the search's result and
    // the number of handler calls. With Retry, Retry, Fail and no disk the handler is asked three
    // times. In the last case the disk goes in during call 1, the retried search succeeds, and the
    // queued Fail is never used.
    struct Case {
        std::vector<int> answers;
        int insert_at;
        int rc;
        size_t calls;
    } cases[] = {
        {{DOS_CRIT_IGNORE}, -1, DOS_E_NOT_READY, 1},
        {{DOS_CRIT_FAIL}, -1, DOS_E_FAIL_ON_INT24, 1},
        {{DOS_CRIT_DIRECT + 2}, -1, 2, 1},
        {{DOS_CRIT_RETRY, DOS_CRIT_RETRY, DOS_CRIT_FAIL}, -1, DOS_E_FAIL_ON_INT24, 3},
        {{DOS_CRIT_RETRY, DOS_CRIT_FAIL}, 1, 0, 1}, // the disk went in before Retry
    };
    for (const Case &c : cases) {
        // Takes the disk out again, so that each case starts from an empty drive.
        plat::insert_disk(0, 0);
        calls.clear();
        answers.assign(c.answers.begin(), c.answers.end());
        insert_on_call = c.insert_at;
        dos_setvect24(recording_handler);
        EXPECT_EQ(dos_getvect24(), recording_handler);
        struct dos_find f;
        EXPECT_EQ(dos_findfirst("A:\\*.*", DOS_A_VOLID, &f), c.rc);
        // Put back before the ASSERT, which leaves the test at once when it fails.
        dos_setvect24(own);
        ASSERT_EQ(calls.size(), c.calls);
        EXPECT_EQ(calls[0].status, 0u); // a disk error on drive A, reading
        EXPECT_EQ(calls[0].error, 2u);  // drive not ready
    }
    // Writes say so in the status word; a missing drive raises nothing.
    plat::insert_disk(0, 0);
    calls.clear();
    answers.assign({DOS_CRIT_FAIL});
    dos_setvect24(recording_handler);
    EXPECT_EQ(dos_mkdir("A:\\NEW"), DOS_E_FAIL_ON_INT24);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].status, 0x100u);
    char buf[80];
    // Drives count from 1 here (5 is E, which this machine lacks), while insert_disk counts from
    // 0.
    EXPECT_EQ(dos_getcurdir(5, buf), DOS_E_INVALID_DRIVE);
    EXPECT_EQ(calls.size(), 1u);
    // The current directory is DOS's own record: no disk is read for it.
    EXPECT_EQ(dos_getcurdir(1, buf), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(calls.size(), 1u);
    // A damaged FAT: bit 15 set, drive F in the low byte.
    answers.assign({DOS_CRIT_DIRECT + 2});
    EXPECT_EQ(dos_getfileattr("F:\\X", nullptr), 2);
    ASSERT_EQ(calls.size(), 2u);
    // The mask keeps bit 15 and the drive byte and ignores the bits between. F is 5 counted from A
    // = 0, hence 0x8005.
    EXPECT_EQ(calls[1].status & 0x80ffu, 0x8005u);
    EXPECT_EQ(calls[1].error, 12u);
    dos_setvect24(own);
}

// A search in a damaged directory of an image disk: the critical error's
// outcome reaches the program, not "path not found".
TEST_F(Dos, SearchOfADamagedDirectoryFailsAsTheHandlerSays) {
    FATT_NEED_TOOLS();
    fatt::Scratch s;
    std::string img = (root / "a.img").string();
    fatt::host_file(s.path("f"), fatt::pattern(50, 1), 1990, 1, 1, 0, 0, 0);
    ASSERT_TRUE(fatt::run(s, "mkfs.fat -C " + fatt::q(img) + " 1440 -n HURT"));
    ASSERT_TRUE(fatt::run(s, "mmd -i " + fatt::q(img) + " ::/SUB"));
    ASSERT_TRUE(fatt::run(s, "mcopy -m -i " + fatt::q(img) + " " + fatt::q(s.path("f")) + " ::/SUB/F.TXT"));
    std::vector<uint8_t> bytes = fatt::load(img);
    fatt::Layout l(bytes);
    // A directory entry takes 32 bytes and starts with the name as 11 characters padded with
    // blanks, so SUB is followed by eight of them.
    uint64_t sub = fatt::find_entry(bytes, l.root_at, l.root_entries * 32, "SUB        ");
    ASSERT_NE(sub, 0u);
    // Bytes 26 and 27 hold the first cluster, low byte first: 0x0ff0 is 4080, while a 1440 KB disk
    // has only 2880 sectors in all.
    bytes[sub + 26] = 0xf0; // its first cluster beyond the disk
    bytes[sub + 27] = 0x0f;
    fatt::save(img, bytes);
    boot("[drive A]\ntype = floppy\ndisk = a.img\ninserted = 1\n[drive C]\nroot = c\n[dos]\nstart = C:\\\n");
    dos_crit_handler own = dos_getvect24();
    dos_setvect24(recording_handler);
    struct Case {
        int answer;
        int rc;
    } cases[] = {{DOS_CRIT_FAIL, DOS_E_FAIL_ON_INT24}, {DOS_CRIT_DIRECT + 21, 21}};
    for (const Case &c : cases) {
        calls.clear();
        answers.assign({c.answer});
        struct dos_find f;
        EXPECT_EQ(dos_findfirst("A:\\SUB\\*.*", 0, &f), c.rc);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].status & 0x8000u, 0x8000u); // the FAT, not a disk error
    }
    // The queue of answers is empty from here on, so neither search may reach the handler. The
    // root directory itself is intact; only following SUB's entry leads to the damage.
    calls.clear();
    struct dos_find f;
    EXPECT_EQ(dos_findfirst("A:\\NOSUCH\\*.*", 0, &f), DOS_E_PATH_NOT_FOUND);
    EXPECT_EQ(dos_findfirst("A:\\*.*", DOS_A_DIREC, &f), 0);
    EXPECT_STREQ(f.name, "SUB");
    EXPECT_TRUE(calls.empty());
    dos_setvect24(own);
}

// An image disk is opened once, when the machine file is read: the drive
// reads that image, whatever the name holds by the time the drives start.
TEST_F(Dos, AnImageIsOpenedOnceWhenTheMachineFileIsRead) {
    fatt::Scratch s;
    std::string img = (root / "a.img").string();
    fatt::host_file(s.path("f"), fatt::pattern(50, 1), 1990, 1, 1, 0, 0, 0);
    ASSERT_TRUE(fatt::run(s, "mkfs.fat -C " + fatt::q(img) + " 1440 -n ONCE"));
    ASSERT_TRUE(fatt::run(s, "mcopy -m -i " + fatt::q(img) + " " + fatt::q(s.path("f")) + " ::/F.TXT"));
    std::ofstream(root / "machine.ini")
        << "[drive A]\ntype = floppy\ndisk = a.img\ninserted = 1\n[drive C]\nroot = c\n[dos]\nstart = C:\\\n";
    // Parsing and starting the drives are done as separate steps here, so that the file can be
    // exchanged between them.
    plat::Machine m;
    std::string error;
    ASSERT_TRUE(plat::parse_machine_file((root / "machine.ini").string(), &m, &error)) << error;
    file("other", "no FAT image at all");
    // The rename gives the name to another file and leaves the opened image's bytes alone. Writing
    // into a.img instead would change what the open file reads.
    std::filesystem::rename(root / "other", img);
    plat::machine() = m;
    plat::drives_start();
    EXPECT_STREQ(plat::drive_label(0), "ONCE");
    int h;
    ASSERT_EQ(dos_open("A:\\F.TXT", DOS_O_RDONLY, &h), 0);
    char buf[64];
    unsigned got = 0;
    EXPECT_EQ(dos_read(h, buf, sizeof buf, &got), 0);
    // The read asks for 64 bytes and gets the file's 50: reaching the end is a short count, not an
    // error.
    EXPECT_EQ(got, 50u);
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + got), fatt::pattern(50, 1));
    EXPECT_EQ(dos_close(h), 0);
}

TEST_F(Dos, DiskChangesAndTheirLabels) {
    file("a1/ONE.TXT");
    file("a2/TWO.TXT");
    boot(kFloppies);
    EXPECT_EQ(plat::disk_status(), "A: empty");
    plat::insert_disk(0, 1);
    EXPECT_EQ(find_all("A:\\*.*", DOS_A_VOLID), (std::vector<std::string>{"FL_DISK1"}));
    EXPECT_EQ(find_all("A:\\*.*", 0), (std::vector<std::string>{"ONE.TXT"}));
    // Moves on to the next disk of the drive and from the last back to the first: 1, 2, then 1
    // again.
    plat::swap_next_disks();
    EXPECT_EQ(plat::disk_status(), "A: disk 2 of 2");
    EXPECT_EQ(find_all("A:\\*.*", DOS_A_VOLID), (std::vector<std::string>{}));
    EXPECT_EQ(find_all("A:\\*.*", 0), (std::vector<std::string>{"TWO.TXT"}));
    plat::swap_next_disks();
    EXPECT_EQ(plat::disk_status(), "A: disk 1 of 2");
}

TEST_F(Dos, OwnHandlerAsksAbortRetryFail) {
    fs::create_directories(root / "a1");
    fs::create_directories(root / "a2");
    boot(kFloppies);
    Keys keys;
    // The old frontend is kept because keys lives only as long as this test. The checks in between
    // are all EXPECTs, so a failed one still gets to the line that puts it back.
    plat::Frontend *old = plat::set_frontend(&keys);
    con_setmode(3);
    // The 'x' is no choice and is passed over without an echo: the screen shows the 'f' right
    // behind the question mark. Small letters count as well as capitals.
    keys.keys = {'x', 'f'};
    EXPECT_EQ(dos_getfileattr("A:\\X.TXT", nullptr), DOS_E_FAIL_ON_INT24);
    std::string s = screen_text();
    EXPECT_NE(s.find("Not ready reading drive A"), std::string::npos) << s;
    EXPECT_NE(s.find("Abort, Retry, Fail?f"), std::string::npos) << s;
    con_setmode(3);
    keys.keys = {'F'};
    int h;
    EXPECT_EQ(dos_creat("A:\\X.TXT", &h), DOS_E_FAIL_ON_INT24);
    EXPECT_NE(screen_text().find("Not ready writing drive A"), std::string::npos);
    con_setmode(3);
    keys.keys = {'F'};
    EXPECT_NE(dos_getfileattr("F:\\X", nullptr), 0);
    EXPECT_NE(screen_text().find("File allocation table bad, drive F"), std::string::npos);
    plat::set_frontend(old);
}

TEST_F(Dos, OwnHandlerAbortEndsTheProgram) {
    fs::create_directories(root / "a1");
    fs::create_directories(root / "a2");
    boot(kFloppies);
    // Abort ends the whole process, so the block runs in a child process and its status, 2, is
    // checked here. The frontend set in the child does not reach this process.
    EXPECT_EXIT(
        {
            static Keys keys;
            keys.keys = {'a'};
            plat::set_frontend(&keys);
            dos_getfileattr("A:\\X.TXT", nullptr);
        },
        ::testing::ExitedWithCode(2), "");
}

TEST_F(Dos, MachineFileFaultsNameFileAndLine) {
    fs::create_directories(root / "disk1");
    struct Case {
        const char *ini;
        // Counted from 1, with comment lines included. A missing root is reported at the drive's
        // section heading, as no later line is at fault.
        int line;
        const char *fault;
    } cases[] = {
        {"[dos]\nversion = 6.22\n[colours]\nx = 1\n", 4, "unknown section [colours]"},
        {"[dos]\n; comment\n# comment\nverison = 6.22\n", 4, "unknown key 'verison' in [dos]"},
        {"[drive C]\nroot = nowhere\n", 2, "root 'nowhere' does not exist"},
        {"[drive C]\nroot = c\nfree = 12kb\n", 3, "bad number '12kb' for free"},
        {"[drive C]\nroot = c\nfree = 1,2\n", 3, "bad free '1,2'"},
        {"[drive C]\nroot = c\ncapacity = -1\n", 3, "bad number '-1' for capacity"},
        {"[dos]\nversion = 3.3\n", 2, "bad version '3.3'"},
        {"[dos]\nvideo = 4\n", 2, "bad video mode '4'"},
        {"[drive A]\ntype = floppy\ndisk = disk1\ninserted = 2\n", 4, "inserted 2 but drive A has 1 disks"},
        {"[drive A]\ntype = floppy\ndisk = disk9\n", 3, "disk 'disk9' does not exist"},
        {"[drive C]\ntype = hard\n", 1, "drive C is a hard drive without a root"},
        {"[drive C]\nroot = c\n[dos]\nstart = D:\\\n", 4, "start names drive D"},
        {"[drive C]\nroot = c\nthis is no line\n", 3, "syntax error"},
        {"root = c\n", 1, "key 'root' outside a section"},
    };
    std::string file = (root / "machine.ini").string();
    for (const Case &c : cases) {
        // The temporary stream is closed at the end of the statement, so the text is on disk
        // before the parser opens the file.
        std::ofstream(file) << c.ini;
        plat::Machine m;
        std::string error;
        EXPECT_FALSE(plat::parse_machine_file(file, &m, &error)) << c.ini;
        std::string head = file + ":" + std::to_string(c.line) + ": ";
        // Comparing the start of the message, with the colon after the number, pins the exact
        // line: 1 cannot pass for 12.
        EXPECT_EQ(error.substr(0, head.size()), head) << error;
        EXPECT_NE(error.find(c.fault), std::string::npos) << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    }
}

TEST_F(Dos, MachineFileAsDocumented) {
    fs::create_directories(root / "disks/disk1");
    fs::create_directories(root / "disks/disk2");
    fs::create_directories(root / "hd/c");
    // Section names and keys are written in mixed case on purpose. In the path line the first
    // semicolon belongs to the value, and the one after the blanks opens a comment.
    std::ofstream(root / "machine.ini")
        << "[DOS]\nVersion = 3.30        ; comment\npath    = C:\\DOS;C:\\UTIL   ; the search path\n"
           "start   = A:\\\nvideo = 7\nmemory = 1234\n"
           "[Drive a]\ntype = floppy\ndisk = disks/disk1\ndisk = disks/disk2 label=fl_disk2\ninserted = 1\n"
           "[drive C]\ntype = hard\nroot = hd/c\nlabel = HARDDISK\nfree = 20000,4,512\ncapacity = 1000000\n"
           "readonly = no\nfault = none\n";
    plat::Machine m;
    std::string error;
    ASSERT_TRUE(plat::parse_machine_file((root / "machine.ini").string(), &m, &error)) << error;
    EXPECT_EQ(m.major, 3);
    // The digits after the point are the minor number as written, so 3.30 gives 30.
    EXPECT_EQ(m.minor, 30);
    EXPECT_EQ(m.path, "C:\\DOS;C:\\UTIL");
    EXPECT_EQ(m.video, 7);
    EXPECT_EQ(m.memory, 1234u);
    ASSERT_EQ(m.drives[0].disks.size(), 2u);
    EXPECT_EQ(m.drives[0].disks[0].host_path, (root / "disks/disk1").string());
    EXPECT_FALSE(m.drives[0].disks[0].has_label);
    // The label was given in small letters and is stored in capitals.
    EXPECT_EQ(m.drives[0].disks[1].label, "FL_DISK2");
    EXPECT_EQ(m.drives[2].root, (root / "hd/c").string());
    EXPECT_EQ(m.drives[2].free.kind, plat::FreeSpec::triple);
    EXPECT_EQ(m.drives[2].capacity, 1000000u);
    plat::machine() = m;
    plat::drives_start();
    EXPECT_EQ(dos_getdrive(), 0);
    int major, minor;
    dos_version(&major, &minor);
    EXPECT_EQ(major * 100 + minor, 330);

    // Without a start: where the host's current directory lies.
    fs::create_directories(root / "hd/c/WORK");
    plat::Machine d = plat::default_machine((root / "hd/c").string());
    d.has_start = false;
    plat::machine() = d;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    // The current directory belongs to the whole process, so it is changed only around
    // drives_start and put back before anything else is checked.
    ASSERT_EQ(chdir((root / "hd/c/WORK").c_str()), 0);
    plat::drives_start();
    ASSERT_EQ(chdir(cwd), 0);
    char buf[80];
    EXPECT_EQ(dos_getdrive(), 2);
    ASSERT_EQ(dos_getcurdir(0, buf), 0);
    // The host folder hd/c/WORK lies below the root of C, which makes C the current drive and
    // leaves WORK as its directory, without a drive letter or a leading backslash.
    EXPECT_STREQ(buf, "WORK");
}

} // namespace
