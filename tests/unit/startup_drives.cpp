// The launchers and the search for the DOS backup command, run on the
// platform inside the test process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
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

// Each test boots a DOS machine whose C: and D: are host directories below root, lays out files
// from the host side, and then calls make_bat or find_backup inside the test process. Results are
// checked from both sides: the files through the host file system, the current drive and directory
// through the dos_ calls. The drive and directory are state that the cases of one test share, so
// each case sets its own starting point before the call.
class Drives : public DosMachine {
  protected:
    void SetUp() override {
        DosMachine::SetUp();
        std::filesystem::create_directories(root / "d");
        boot("[drive C]\ntype = hard\nroot = c\n[drive D]\ntype = hard\nroot = d\n[dos]\nstart = C:\\\n");
    }
    std::string curdir(int drive) {
        // The "?" keeps the comparison in the caller well defined if the call fails without
        // writing to buf.
        char buf[80] = "?";
        EXPECT_EQ(dos_getcurdir(drive, buf), 0);
        return buf;
    }
};

TEST_F(Drives, LaunchersReplaceOldOnesAndLeaveTheInstallDirectoryCurrent) {
    struct Case {
        const char *dir; // install_dir as the screens hand it on
        const char *host;
        const char *cd;
    };
    const Case cases[] = {
        {"FL_EST\\", "d/FL_EST", "CD \\FL_EST"},
        {"APPS\\FL_EST\\", "d/APPS/FL_EST", "CD \\APPS\\FL_EST"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dir);
        fs::create_directories(root / c.host);
        fs::create_directories(root / "d" / "ELSE");
        // At 46 bytes this is longer than both new launchers (39 and 44 bytes), so writing without
        // truncating would leave its tail behind.
        file(std::string(c.host) + "/FL.BAT", "old launcher that is longer than the new one\r\n");
        file(std::string(c.host) + "/FLTUTOR.BAT", "old\r\n");
        // Changes the directory of D: but not the current drive, so make_bat has to change both; a
        // launcher written to the old directory would turn up in ELSE.
        ASSERT_EQ(dos_chdir("D:\\ELSE"), 0);
        char install_dir[80];
        std::strcpy(install_dir, c.dir);
        make_bat(install_dir, 'D');
        std::string head = std::string("ECHO OFF\r\nD:\r\n") + c.cd + "\r\n";
        EXPECT_EQ(read(std::string(c.host) + "/FL.BAT"), head + "PDOXRUN3 FL\r\n");
        EXPECT_EQ(read(std::string(c.host) + "/FLTUTOR.BAT"), head + "PDOXRUN3 FLTUTOR\r\n");
        EXPECT_FALSE(fs::exists(root / "d" / "ELSE" / "FL.BAT"));
        EXPECT_STREQ(install_dir, c.dir);
        EXPECT_EQ(dos_getdrive(), 3);
        // Drive 0 asks for the current drive. The answer has no leading or trailing backslash, so
        // "APPS\FL_EST\" is compared without its last character.
        EXPECT_EQ(curdir(0), std::string(c.dir).substr(0, std::strlen(c.dir) - 1));
    }
}

TEST_F(Drives, FindBackupWalksDepthFirstInDirectoryOrder) {
    struct Case {
        const char *what;
        const char *files[3];
        int found;
        const char *result;
    };
    const Case cases[] = {
        {"root", {"c/BACKUP.COM", "c/DOS/BACKUP.COM"}, 1, "\\"},
        {"a directory's own file before its subdirectories",
         {"c/DOS/BACKUP.COM", "c/DOS/OLD/BACKUP.COM"},
         1,
         "\\DOS\\"},
        {"A before Z, depth first", {"c/Z/BACKUP.COM", "c/A/B/BACKUP.COM"}, 1, "\\A\\B\\"},
        {"backup.exe is not what the scan looks for", {"c/DOS/BACKUP.EXE"}, 0, "unchanged"},
        {"a directory named backup.com is no file", {"c/BACKUP.COM/X"}, 0, "unchanged"},
        {"nowhere", {"c/DOS/RESTORE.COM"}, 0, "unchanged"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // C: is emptied so that a BACKUP.COM of the case before cannot be found.
        fs::remove_all(root / "c");
        fs::create_directories(root / "c");
        for (const char *f : c.files)
            if (f != nullptr) file(f);
        // find_backup is given no drive and searches the current one; 2 is C:, counted from A: as
        // 0.
        dos_setdrive(2);
        ASSERT_EQ(dos_getdrive(), 2);
        char result[80] = "unchanged";
        EXPECT_EQ(find_backup(result, "\\"), c.found);
        EXPECT_STREQ(result, c.result);
    }
}

TEST_F(Drives, FindBackupStopsAtTheDepthDosCanName) {
    // Directories of eight characters: seven levels make a path of 64
    // characters with both backslashes; one more level, even of a single
    // character, is one that DOS cannot name.
    std::string dir = "c";
    std::string dos = "\\";
    // Seven names of 8 characters, each with a backslash, after the leading one: 1 + 7 * 9 = 64.
    for (int i = 0; i < 7; i++) {
        dir += "/LEVEL00" + std::to_string(i);
        dos += "LEVEL00" + std::to_string(i) + "\\";
    }
    ASSERT_EQ(dos.size(), 64u);
    file(dir + "/X/BACKUP.COM");
    dos_setdrive(2);
    ASSERT_EQ(dos_getdrive(), 2);
    char result[80] = "unchanged";
    EXPECT_EQ(find_backup(result, "\\"), 0);
    EXPECT_STREQ(result, "unchanged");

    // The same tree with the file one level higher must be found, which shows that the depth and
    // not the names stopped the first search.
    file(dir + "/BACKUP.COM");
    EXPECT_EQ(find_backup(result, "\\"), 1);
    EXPECT_EQ(std::string(result), dos);
}

} // namespace
