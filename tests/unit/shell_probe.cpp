// The drive probe and its critical-error handler, the existence test and
// the cancel path, run on the platform inside the test process.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/host/runtime.h"

namespace {

namespace fs = std::filesystem;

// Hands out the keys a test gives, then 'F' (Fail, should DOS's own
// critical-error prompt ever come up) for every further wait, and counts
// each wait.
class CountingKeys : public plat::Frontend {
  public:
    int waits = 0;
    std::string keys;
    int wait_key() override {
        if ((size_t)waits < keys.size()) return (unsigned char)keys[waits++];
        waits++;
        return 'F';
    }
    bool key_waiting() override { return false; }
    int take_key() override { return 0; }
};

int sentinel_calls = 0;
int sentinel(unsigned, unsigned, void *) {
    sentinel_calls++;
    return DOS_CRIT_FAIL;
}

class Probe : public ::testing::Test {
  protected:
    fs::path root;
    CountingKeys keys;
    plat::Frontend *old_frontend = nullptr;

    void SetUp() override {
        char tmpl[] = "/tmp/fl-probe-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        root = tmpl;
        fs::create_directories(root / "c" / "DOS");
        fs::create_directories(root / "d" / "WORK");
        fs::create_directories(root / "disk");
        fs::create_directories(root / "e");
        std::ofstream(root / "e" / "PDOXRUN3.EXE") << "MZ";
        std::ofstream(root / "c" / "HIDDEN.SYS") << "x";
        std::ofstream(root / "machine.ini") << "[drive A]\ntype = floppy\n"
                                               "[drive B]\ntype = floppy\ndisk = disk\ninserted = 1\n"
                                               "[drive C]\ntype = hard\nroot = c\n"
                                               "[drive D]\ntype = hard\nroot = d\n"
                                               "[drive E]\ntype = hard\nroot = e\nfree = 28169,71,1\n"
                                               "[drive F]\ntype = hard\nroot = d\nfault = fat\n"
                                               "[dos]\nstart = C:\\\n";
        plat::Machine m;
        std::string error;
        ASSERT_TRUE(plat::parse_machine_file((root / "machine.ini").string(), &m, &error)) << error;
        plat::machine() = m;
        plat::drives_start();
        old_frontend = plat::set_frontend(&keys);
        con_window(1, 1, 80, 25);
        con_clrscr();
        dos_setvect24(sentinel);
        sentinel_calls = 0;
    }
    void TearDown() override {
        plat::set_frontend(old_frontend);
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string screen_row(int y) const {
        const plat::Screen &s = plat::screen();
        return std::string((const char *)s.ch[y - 1], 80);
    }
};

TEST_F(Probe, DriveReadyAnswersForEveryKindOfDriveAndRestoresTheVector) {
    struct Case {
        const char *what;
        int drive; // 1 = A
        int ready;
    };
    const Case cases[] = {
        {"floppy with a disk", 2, 1}, {"hard disk", 3, 1},      {"current drive", 0, 1},
        {"empty floppy", 1, 0},       {"unknown drive", 26, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(drive_ready(c.drive), c.ready);
        EXPECT_EQ(dos_getvect24(), &sentinel);
    }
    // The probe's own handler took every error: neither the handler in
    // place before nor DOS's prompt saw one, and nothing was written.
    EXPECT_EQ(sentinel_calls, 0);
    EXPECT_EQ(keys.waits, 0);
    EXPECT_EQ(screen_row(1), std::string(80, ' '));
    EXPECT_EQ(dos_getdrive(), 2);
}

// A disk error fails the probe's DOS call (DOS 3 on): if it were ignored,
// a read would go on with whatever the buffer held.
TEST_F(Probe, HandlerFailsADiskError) {
    EXPECT_EQ(handler(0x0000, 2, nullptr), DOS_CRIT_FAIL);  // drive A, reading, not ready
    EXPECT_EQ(handler(0x0101, 12, nullptr), DOS_CRIT_FAIL); // drive B, writing, general failure
    EXPECT_EQ(keys.waits, 0);
}

TEST_F(Probe, DamagedFatPrintsDeviceErrorAndFailsTheProbe) {
    con_gotoxy(5, 3);
    EXPECT_EQ(drive_ready(6), 0);
    EXPECT_EQ(dos_getvect24(), &sentinel);
    EXPECT_EQ(sentinel_calls, 0);
    EXPECT_EQ(keys.waits, 0);
    EXPECT_EQ(screen_row(3), std::string(4, ' ') + "device error" + std::string(64, ' '));
    EXPECT_EQ(con_wherex(), 17);
    EXPECT_EQ(dos_getdrive(), 2);
}

TEST_F(Probe, IsfileSeesFilesAndDirectories) {
    const char *hidden = "C:\\HIDDEN.SYS";
    ASSERT_EQ(dos_setfileattr(hidden, DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_RDONLY), 0);
    struct Case {
        const char *path;
        int exists;
    };
    const Case cases[] = {
        {"C:\\DOS", 1},      {"C:\\dos", 1},        {"\\DOS", 1},   {hidden, 1},     {"HIDDEN.SYS", 1},
        {"C:\\NOPE.TXT", 0}, {"C:\\NODIR\\DOS", 0}, {"Q:\\DOS", 0}, {"D:\\WORK", 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(isfile(c.path), c.exists) << c.path;
}

TEST_F(Probe, TargetDriveIsLeftCurrent) {
    // Z is unknown and refused (one key for its message); E is short of
    // room but holds the runtime, so it is taken and stays current.
    keys.keys = "Z\rxE\r";
    EXPECT_EQ(ddrive_screen(), 'E');
    EXPECT_EQ(dos_getdrive(), 4);
    EXPECT_EQ(keys.waits, 5);
}

// exit_screen goes back to the start drive and its directory; the other
// drives keep what the run made current there.
void report_directories() {
    char c[80] = "", d[80] = "";
    dos_getcurdir(3, c);
    dos_getcurdir(4, d);
    fprintf(stderr, "[drive %c C=%s D=%s]", 'A' + dos_getdrive(), c, d);
}

TEST_F(Probe, ExitScreenRestoresTheStartDriveAndDirectory) {
    EXPECT_EXIT(
        {
            current_drive = 2;
            strcpy(current_path, "C:\\DOS");
            dos_chdir("C:\\");
            dos_setdrive(3);
            dos_chdir("D:\\WORK");
            atexit(report_directories);
            exit_screen();
        },
        ::testing::ExitedWithCode(0), "\\[drive C C=DOS D=WORK\\]");
}

} // namespace
