// Names, paths and the directory search of the DOS services.
#include "platform_dos_fixture.h"

#include "platform/host/hostfs.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

using Dos = DosMachine;

// Names are compared without regard to case, and of two host spellings the first in sort order
// stands for both. Host names that do not fit the 8.3 form are left out of listings.
TEST_F(Dos, CaseInsensitiveLookupFirstSpellingWinsLongNamesInvisible) {
    file("c/README.TXT", "upper");
    file("c/readme.txt", "lower");
    file("c/longfilename.txt");
    file("c/Sub/Note.Txt", "note");
    boot();
    // find_all marks directories with a slash. The host's Sub is shown in upper case, and the two
    // spellings of README.TXT give one entry.
    EXPECT_EQ(find_all("C:\\*.*", DOS_A_DIREC), (Names{"README.TXT", "SUB/"}));
    DOS_FILE *f = dos_fopen("c:\\readme.TXT", "rb");
    ASSERT_NE(f, nullptr);
    char buf[16] = {};
    dos_fgets(buf, sizeof buf, f);
    dos_fclose(f);
    EXPECT_STREQ(buf, "upper"); // "README.TXT" sorts before "readme.txt"
    EXPECT_EQ(attr("C:\\SUB\\NOTE.TXT"), (unsigned)DOS_A_ARCH);
    // A relative path in lower case has to reach the same file as the full one above.
    EXPECT_EQ(attr("sub\\note.txt"), (unsigned)DOS_A_ARCH);
    // The requested name is cut before the lookup, and the host's longer name does not match the
    // cut one. attr() adds 0x1000 to an error code to keep it apart from attributes.
    EXPECT_EQ(attr("C:\\LONGFILENAME.TXT"), 0x1000u | DOS_E_FILE_NOT_FOUND); // cut to LONGFILE.TXT
}

// A name with a hidden twin (another host spelling) is never deleted or
// renamed: the twin would come to light under it.  The call fails before
// anything changes, also for a twin that appears on the host mid-run; once
// the twin is gone, the name behaves as any other.
TEST_F(Dos, NoDeleteOrRenameUncoversATwin) {
    // One twin pair of files and one of directories. A.TXT starts alone and gets its twin later in
    // the test.
    file("c/CONFIG.SYS", "upper");
    file("c/config.sys", "lower");
    file("c/DIR/X", "x");
    file("c/dir/Y", "y");
    file("c/A.TXT", "a");
    boot();
    EXPECT_EQ(dos_unlink("C:\\CONFIG.SYS"), DOS_E_ACCESS_DENIED);
    // The new name is free, so the refusal can come just from the hidden lower-case file.
    EXPECT_EQ(dos_rename("C:\\CONFIG.SYS", "C:\\CONFIG.FL"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_rmdir("C:\\DIR"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("C:\\DIR", "C:\\DIR2"), DOS_E_ACCESS_DENIED);
    // The listing shows one name for each pair and no trace of CONFIG.FL or DIR2, so the refused
    // renames left nothing behind.
    EXPECT_EQ(find_all("C:\\*.*", DOS_A_DIREC), (Names{"A.TXT", "CONFIG.SYS", "DIR/"}));
    EXPECT_EQ(read("c/CONFIG.SYS"), "upper");
    EXPECT_EQ(read("c/config.sys"), "lower");
    // Rewriting the name in place leaves the twin hidden: allowed.
    int h;
    // Creating cuts the visible spelling and leaves its directory entry in place, so nothing
    // hidden comes to light.
    ASSERT_EQ(dos_creat("C:\\CONFIG.SYS", &h), 0);
    ASSERT_EQ(dos_close(h), 0);
    EXPECT_EQ(read("c/CONFIG.SYS"), "");

    // Made after the boot and after A.TXT has been listed, so the check for twins must look at the
    // host's present state at the time of the call.
    file("c/a.txt", "twin made on the host");
    EXPECT_EQ(dos_unlink("C:\\A.TXT"), DOS_E_ACCESS_DENIED);
    std::filesystem::remove(root / "c/a.txt");
    EXPECT_EQ(dos_rename("C:\\A.TXT", "C:\\B.TXT"), 0);
    EXPECT_EQ(read("c/B.TXT"), "a");
    std::filesystem::remove(root / "c/config.sys");
    EXPECT_EQ(dos_unlink("C:\\CONFIG.SYS"), 0);
    // CONFIG.SYS is gone for good, with no other spelling appearing in its place. The directory
    // pair is untouched and still shows as one entry.
    EXPECT_EQ(find_all("C:\\*.*", DOS_A_DIREC), (Names{"B.TXT", "DIR/"}));
}

// NUL, CON and the other devices are there in every directory that exists,
// whatever is on the disk: a host file or directory of such a name is never
// reached, a device cannot be made or renamed to, and opening one gives
// the bit bucket.
TEST_F(Dos, DeviceNamesInEveryDirectory) {
    // A real host directory named NUL and a file named con.txt are set up so that the device has
    // something on the disk to win over.
    file("c/NUL/INSIDE.TXT", "hidden by the device");
    file("c/SUB/con.txt", "hidden too");
    file("c/SUB/OTHER.TXT");
    file("c/A.TXT", "a");
    boot();
    EXPECT_EQ(find_all("C:\\*.*", DOS_A_DIREC), (Names{"A.TXT", "SUB/"}));
    EXPECT_EQ(find_all("C:\\SUB\\*.*", 0), (Names{"OTHER.TXT"}));
    // Expected result code and reported name for a search. The name comes back without its
    // extension, so CON.TXT gives CON and LPT1.X gives LPT1. The directory before the device must
    // still exist and be a real one.
    struct Search {
        const char *pattern;
        unsigned mask;
        int rc;
        const char *name;
    } searches[] = {
        {"C:\\NUL", DOS_A_DIREC, 0, "NUL"},
        {"C:\\NUL", 0, 0, "NUL"},
        {"C:\\SUB\\CON.TXT", 0, 0, "CON"},
        {"LPT1.X", 0, 0, "LPT1"},
        {"C:\\NOSUCH\\NUL", 0, DOS_E_PATH_NOT_FOUND, ""},
        {"C:\\A.TXT\\NUL", 0, DOS_E_PATH_NOT_FOUND, ""},
        {"C:\\NUL\\INSIDE.TXT", 0, DOS_E_PATH_NOT_FOUND, ""},
        {"C:\\NU?", DOS_A_DIREC, DOS_E_NO_MORE_FILES, ""}, // wildcards never match a device
        {"C:\\COM5", 0, DOS_E_NO_MORE_FILES, ""},
    };
    for (const Search &c : searches) {
        struct dos_find f;
        int rc = dos_findfirst(c.pattern, c.mask, &f);
        EXPECT_EQ(rc, c.rc) << c.pattern;
        // The fields are compared when the search was both expected to succeed and did; after a
        // failure there is no entry to look at.
        if (rc == 0 && c.rc == 0) {
            EXPECT_STREQ(f.name, c.name) << c.pattern;
            // A device shows the same attribute and a size of zero whatever the mask, so C:\NUL is
            // found with and without the directory bit.
            EXPECT_EQ(f.attrib, 0x40) << c.pattern;
            EXPECT_EQ(f.size, 0u) << c.pattern;
        }
    }
    // The calls run while the array is being filled, in the order written. Each is expected to
    // fail, so A.TXT is still in place for the next rename.
    struct Call {
        const char *what;
        int rc;
    } calls[] = {
        {"mkdir C:\\NUL", dos_mkdir("C:\\NUL")},
        {"mkdir C:\\SUB\\COM1.DIR", dos_mkdir("C:\\SUB\\COM1.DIR")},
        {"mkdir C:\\NOSUCH\\PRN", dos_mkdir("C:\\NOSUCH\\PRN")},
        {"mkdir C:\\NUL\\ESTIMATE", dos_mkdir("C:\\NUL\\ESTIMATE")},
        {"rename to C:\\AUX", dos_rename("C:\\A.TXT", "C:\\AUX")},
        {"rename to C:\\SUB\\CLOCK$.BAK", dos_rename("C:\\A.TXT", "C:\\SUB\\CLOCK$.BAK")},
        {"rename to C:\\NOSUCH\\NUL", dos_rename("C:\\A.TXT", "C:\\NOSUCH\\NUL")},
        {"rename C:\\SUB\\CON.TXT", dos_rename("C:\\SUB\\CON.TXT", "C:\\SUB\\X.TXT")},
        {"chdir C:\\NUL", dos_chdir("C:\\NUL")},
        {"unlink C:\\SUB\\CON.TXT", dos_unlink("C:\\SUB\\CON.TXT")},
    };
    // Matched to calls by index, so a line added to one list needs its counterpart here. Making a
    // device in an existing directory is denied, a missing directory or a device used as one gives
    // path not found, and a device as the source of a rename or delete gives file not found.
    const int expect[] = {DOS_E_ACCESS_DENIED,  DOS_E_ACCESS_DENIED,  DOS_E_PATH_NOT_FOUND, DOS_E_PATH_NOT_FOUND,
                          DOS_E_ACCESS_DENIED,  DOS_E_ACCESS_DENIED,  DOS_E_PATH_NOT_FOUND, DOS_E_FILE_NOT_FOUND,
                          DOS_E_PATH_NOT_FOUND, DOS_E_FILE_NOT_FOUND};
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++)
        EXPECT_EQ(calls[i].rc, expect[i]) << calls[i].what;

    // Written to, NUL takes everything and keeps nothing.
    int h;
    // SUB has no entry called NUL on the host, yet the device opens there too. The full count must
    // be reported, or programs would take it for a full disk.
    ASSERT_EQ(dos_creat("C:\\SUB\\NUL", &h), 0);
    unsigned done = 0;
    EXPECT_EQ(dos_write(h, "gone", 4, &done), 0);
    EXPECT_EQ(done, 4u);
    EXPECT_EQ(dos_close(h), 0);
    // An extension does not turn the name into an ordinary file, and the stream calls have to
    // recognise devices as the handle calls do.
    DOS_FILE *f = dos_fopen("NUL.TXT", "wt");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(dos_fputs("nothing\n", f), 0);
    EXPECT_EQ(dos_fclose(f), 0);
    ASSERT_EQ(dos_open("C:\\NUL", DOS_O_RDONLY, &h), 0);
    char buf[8];
    // Reading succeeds with a count of zero, and the end-of-file test says 1 at once, so a loop
    // that reads to the end stops.
    EXPECT_EQ(dos_read(h, buf, sizeof buf, &done), 0);
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(dos_eof(h), 1);
    dos_close(h);
    // A device does not excuse a missing directory before it.
    EXPECT_EQ(dos_creat("C:\\NOSUCH\\NUL", &h), DOS_E_PATH_NOT_FOUND);
    // The disk is as it was.
    EXPECT_EQ(read("c/A.TXT"), "a");
    EXPECT_EQ(read("c/SUB/con.txt"), "hidden too");
    EXPECT_EQ(read("c/NUL/INSIDE.TXT"), "hidden by the device");
    // The whole tree is compared, which would reveal a file made by one of the device writes.
    // Sorting is needed because directory iteration has no fixed order.
    std::vector<std::string> names;
    for (auto &e : fs::recursive_directory_iterator(root / "c"))
        names.push_back(fs::relative(e.path(), root / "c").string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (Names{"A.TXT", "NUL", "NUL/INSIDE.TXT", "SUB", "SUB/OTHER.TXT", "SUB/con.txt"}));
}

TEST_F(Dos, NoPathLeavesTheDriveRoot) {
    file("outside/SECRET.TXT", "secret");
    file("c/INSIDE/X.TXT");
    file("c/TOP.TXT");
    // A relative link is resolved from the directory that holds it, so this one climbs from c to
    // the folder beside it. The next reaches the same folder by an absolute path.
    fs::create_directory_symlink("../outside", root / "c/OUT");
    fs::create_directory_symlink(root / "outside", root / "c/ABSOUT");
    fs::create_directory_symlink("INSIDE", root / "c/IN");
    // An absolute host path, but one that ends inside the root, so this link is expected to work.
    fs::create_symlink((root / "c/TOP.TXT").string(), root / "c/LINK.TXT");
    // Points at itself. The lookup has to give up with an error instead of following it without
    // end.
    fs::create_symlink("LOOP", root / "c/LOOP");
    fs::create_symlink("../../../../etc/passwd", root / "c/PASSWD");
    boot();
    // Links that stay inside the root are listed as what they point to; those that lead out or
    // round in a circle are left out.
    EXPECT_EQ(find_all("C:\\*.*", DOS_A_DIREC), (Names{"IN/", "INSIDE/", "LINK.TXT", "TOP.TXT"}));
    // A .. at the root stays at the root. So C:\..\..\TOP.TXT is C:\TOP.TXT and found, while
    // C:\..\outside\SECRET.TXT becomes C:\outside\SECRET.TXT, which is not on the drive.
    struct Case {
        const char *path;
        bool found;
    } cases[] = {
        {"C:\\OUT\\SECRET.TXT", false},
        {"C:\\ABSOUT\\SECRET.TXT", false},
        {"C:\\..\\outside\\SECRET.TXT", false},
        {"C:\\..\\..\\TOP.TXT", true},
        {"C:\\INSIDE\\..\\..\\TOP.TXT", true},
        {"C:\\IN\\X.TXT", true},
        {"C:\\LINK.TXT", true},
        {"C:\\LOOP", false},
        {"C:\\PASSWD", false},
        {"C:/INSIDE/X.TXT", true},
        {"C:\\INSIDE\\.\\X.TXT", true},
        {"/etc/passwd", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ((attr(c.path) & 0x1000) == 0, c.found) << c.path;
    int h;
    // Creating is tried as well as looking up. The host side is checked too, since a call could
    // leave a file behind and still return an error.
    EXPECT_NE(dos_creat("C:\\OUT\\NEW.TXT", &h), 0);
    EXPECT_FALSE(fs::exists(root / "outside/NEW.TXT"));
}

TEST_F(Dos, CreatedNamesAreUpperCaseAndCut) {
    boot();
    int h;
    // The base is cut to eight characters and the extension to three, so longname1.text becomes
    // LONGNAME.TEX.
    ASSERT_EQ(dos_creat("C:\\longname1.text", &h), 0);
    dos_close(h);
    ASSERT_EQ(dos_mkdir("c:\\newdir"), 0);
    // The directory is found by its lower-case name, and the new file gets an upper-case one
    // inside it.
    ASSERT_EQ(dos_creat("newdir\\a.b", &h), 0);
    dos_close(h);
    EXPECT_TRUE(fs::is_regular_file(root / "c/LONGNAME.TEX"));
    EXPECT_TRUE(fs::is_regular_file(root / "c/NEWDIR/A.B"));
    // The plus sign here and the bar below are not allowed in DOS names, and such a name is
    // refused rather than altered to fit.
    EXPECT_NE(dos_creat("C:\\A+B.TXT", &h), 0);
    EXPECT_NE(dos_mkdir("C:\\BAD|DIR"), 0);
    // Making a directory that exists is denied, unlike a missing parent directory, which is a path
    // error.
    EXPECT_EQ(dos_mkdir("C:\\NEWDIR"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_creat("C:\\NODIR\\X.TXT", &h), DOS_E_PATH_NOT_FOUND);
}

// Hidden, system and directory entries appear when their bit is in the mask, while ordinary and
// read-only files need none. An entry with two such bits needs both: HDIR/ is missing from the
// searches for directories alone and for hidden files alone.
TEST_F(Dos, SearchMasksDotsAndLabel) {
    file("c/ORD.TXT");
    file("c/RO.TXT");
    file("c/HID.TXT");
    file("c/SYS.TXT");
    file("c/SUB/IN.TXT");
    fs::create_directories(root / "c/HDIR");
    // Ten characters, longer than the base of a file name; the label must come back whole, without
    // a dot after the eighth.
    boot("[drive C]\nroot = c\nlabel = HARDDISK01\n");
    ASSERT_EQ(dos_setfileattr("C:\\RO.TXT", DOS_A_RDONLY | DOS_A_ARCH), 0);
    ASSERT_EQ(dos_setfileattr("C:\\HID.TXT", DOS_A_HIDDEN), 0);
    ASSERT_EQ(dos_setfileattr("C:\\SYS.TXT", DOS_A_SYSTEM), 0);
    ASSERT_EQ(dos_setfileattr("C:\\HDIR", DOS_A_HIDDEN), 0);
    // The volume label mask returns the label alone and still applies the pattern. The dot entries
    // belong to subdirectories and need the directory bit. R* has no extension part, so it does
    // not match RO.TXT.
    struct Case {
        const char *pattern;
        unsigned mask;
        Names names;
    } cases[] = {
        {"C:\\*.*", 0, {"ORD.TXT", "RO.TXT"}},
        {"C:\\*.*", DOS_A_DIREC, {"ORD.TXT", "RO.TXT", "SUB/"}},
        {"C:\\*.*", DOS_A_HIDDEN, {"HID.TXT", "ORD.TXT", "RO.TXT"}},
        {"C:\\*.*",
         DOS_A_SYSTEM | DOS_A_HIDDEN | DOS_A_DIREC,
         {"HDIR/", "HID.TXT", "ORD.TXT", "RO.TXT", "SUB/", "SYS.TXT"}},
        {"C:\\*.*", DOS_A_VOLID, {"HARDDISK01"}},
        {"C:\\HARD*.*", DOS_A_VOLID, {"HARDDISK01"}},
        {"C:\\X*.*", DOS_A_VOLID, {}},
        {"C:\\SUB\\*.*", DOS_A_DIREC, {"./", "../", "IN.TXT"}},
        {"C:\\SUB\\*.*", 0, {"IN.TXT"}},
        {"C:\\SUB", DOS_A_DIREC, {"SUB/"}},
        {"C:\\SUB", 0, {}},
        {"C:\\R*", 0, {}},
        {"C:\\NONE\\*.*", DOS_A_DIREC, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(find_all(c.pattern, c.mask), c.names) << c.pattern << " " << c.mask;
    // find_all gives an empty list in both situations, so the codes that tell a missing directory
    // from a pattern without matches are checked directly.
    struct dos_find f;
    EXPECT_EQ(dos_findfirst("C:\\NONE\\*.*", 0, &f), DOS_E_PATH_NOT_FOUND);
    EXPECT_EQ(dos_findfirst("C:\\Q*.*", 0, &f), DOS_E_NO_MORE_FILES);
}

TEST_F(Dos, ManySearchesOpenAtOnceAndOldestEvicted) {
    for (int i = 0; i < 3; i++)
        file("c/F" + std::to_string(i) + ".TXT");
    boot();
    // Sized once and not grown afterwards, so the search structures stay at the same addresses
    // while the searches are open.
    std::vector<dos_find> open(100);
    for (auto &f : open)
        ASSERT_EQ(dos_findfirst("C:\\*.*", 0, &f), 0);
    // The newest searches go on; the oldest were given up for them.
    for (size_t i = open.size() - 10; i < open.size(); i++) {
        // Each search had F0.TXT as its first match, so F1.TXT shows that it continues from its
        // own position although many others were started.
        ASSERT_EQ(dos_findnext(&open[i]), 0);
        EXPECT_STREQ(open[i].name, "F1.TXT");
    }
    // F1.TXT and F2.TXT were still to come, so this is not a search that ran out. A search that
    // was given up ends as a finished one does, which callers already handle.
    EXPECT_EQ(dos_findnext(&open[0]), DOS_E_NO_MORE_FILES);
}

// Files and directories are changed directly on the host between calls. The earlier calls name the
// same places first, so an answer kept from them would show up as a wrong result.
TEST_F(Dos, HostChangesBetweenCallsAreSeen) {
    file("c/A.TXT");
    boot();
    EXPECT_EQ(find_all("C:\\*.*", 0), (Names{"A.TXT"}));
    file("c/B.TXT");
    fs::remove(root / "c/A.TXT");
    EXPECT_EQ(find_all("C:\\*.*", 0), (Names{"B.TXT"}));
    fs::create_directories(root / "c/D");
    file("c/D/E.TXT");
    EXPECT_EQ(attr("C:\\D\\E.TXT"), (unsigned)DOS_A_ARCH);
    fs::rename(root / "c/D", root / "c/F");
    // Tests the error flag alone, so either a missing file or a missing path will do.
    EXPECT_EQ(attr("C:\\D\\E.TXT") & 0x1000, 0x1000u);
    EXPECT_EQ(attr("C:\\F\\E.TXT"), (unsigned)DOS_A_ARCH);
}

TEST_F(Dos, DrivesDirectoriesAndRename) {
    file("c/FL/FILES/X.DAT");
    fs::create_directories(root / "d");
    boot("[drive C]\nroot = c\n[drive D]\nroot = d\n[dos]\nstart = C:\\FL\n");
    char buf[80];
    // Drives count from 0 in dos_getdrive and dos_setdrive, so C is 2. dos_getcurdir counts from 1
    // and takes 0 as the current drive. The directory it gives has neither drive letter nor
    // leading backslash.
    EXPECT_EQ(dos_getdrive(), 2);
    ASSERT_EQ(dos_getcurdir(0, buf), 0);
    EXPECT_STREQ(buf, "FL");
    // The call gives no error here, so a program has to ask for the current drive to learn whether
    // the change took place.
    dos_setdrive(7); // no drive H: nothing changes
    EXPECT_EQ(dos_getdrive(), 2);
    EXPECT_EQ(dos_getcurdir(8, buf), DOS_E_INVALID_DRIVE);
    // Relative to the start directory C:\FL. The name is given in lower case and reported back in
    // upper case.
    ASSERT_EQ(dos_chdir("files"), 0);
    ASSERT_EQ(dos_getcurdir(3, buf), 0);
    EXPECT_STREQ(buf, "FL\\FILES");
    ASSERT_EQ(dos_chdir("D:\\"), 0);
    EXPECT_EQ(dos_getdrive(), 2); // chdir on D: leaves the drive
    EXPECT_EQ(dos_chdir("C:\\FL\\X.DAT"), DOS_E_PATH_NOT_FOUND);
    // The current directory, C:\FL\FILES, lies below the one to be removed, and the error says so.
    EXPECT_EQ(dos_rmdir("C:\\FL"), DOS_E_CURRENT_DIRECTORY);
    EXPECT_EQ(dos_rename("X.DAT", "D:\\X.DAT"), DOS_E_NOT_SAME_DEVICE);
    // A rename may move a file to another directory of the same drive. The .. is taken from
    // C:\FL\FILES, so the file lands in C:\FL.
    ASSERT_EQ(dos_rename("X.DAT", "..\\Y.DAT"), 0);
    EXPECT_TRUE(fs::exists(root / "c/FL/Y.DAT"));
    file("c/FL/Z.DAT");
    // An existing target is not replaced; the caller has to delete it first.
    EXPECT_EQ(dos_rename("C:\\FL\\Y.DAT", "C:\\FL\\Z.DAT"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("C:\\FL\\NONE.DAT", "C:\\FL\\W.DAT"), DOS_E_FILE_NOT_FOUND);
    dos_setdrive(3);
    EXPECT_EQ(dos_getdrive(), 3);
    // Made by a relative name and removed by its full one, which shows that the name was taken
    // from drive D after the switch.
    ASSERT_EQ(dos_mkdir("EMPTY"), 0);
    ASSERT_EQ(dos_rmdir("D:\\EMPTY"), 0);
    EXPECT_FALSE(fs::exists(root / "d/EMPTY"));
}

// BACKUP.COM is in two directories of the path, and the earlier one must win. LOCAL.EXE is found
// though C:\WORK is not in the path, since the current directory comes first. RESTORE.COM is not
// answered with RESTORE.EXE.
TEST_F(Dos, SearchPathCurrentDirectoryThenPathInOrder) {
    file("c/DOS/BACKUP.COM");
    file("c/UTIL/BACKUP.COM");
    file("c/UTIL/RESTORE.EXE");
    file("c/WORK/LOCAL.EXE");
    // The path holds a directory that does not exist, one with a trailing backslash and an empty
    // entry. None of them may stop the search or put a doubled backslash in the result.
    boot("[drive C]\nroot = c\n[dos]\nstart = C:\\WORK\npath = C:\\NONE;C:\\DOS\\;;C:\\UTIL\n");
    char found[80];
    struct Case {
        const char *name, *found;
    } cases[] = {
        {"backup.com", "C:\\DOS\\BACKUP.COM"},
        {"restore.exe", "C:\\UTIL\\RESTORE.EXE"},
        {"local.exe", "C:\\WORK\\LOCAL.EXE"},
        {"restore.com", nullptr},
        {"DOS", nullptr}, // a directory is no program
    };
    for (const Case &c : cases) {
        // Emptied so that the answer to the previous name cannot pass for this one.
        found[0] = 0;
        EXPECT_EQ(dos_searchpath(c.name, found, sizeof found), c.found ? 1 : 0) << c.name;
        if (c.found) {
            EXPECT_STREQ(found, c.found);
        }
    }
    // Programs get the text as configured, with the missing and empty entries still in it.
    EXPECT_STREQ(dos_getenv("PATH"), "C:\\NONE;C:\\DOS\\;;C:\\UTIL");
}

// Paths in the order a copy names them, each after others of the same or
// of another directory: every answer is the one of the path alone.
TEST_F(Dos, PathsAfterPathsOfOtherDirectories) {
    // X.TXT exists in D and in the root, while the other files have one place each. An answer
    // taken from the directory of the previous path would therefore turn a hit into a miss or the
    // reverse.
    file("c/D/X.TXT");
    file("c/D/SUB/Y.TXT");
    file("c/E/W.TXT");
    file("c/F/V.TXT");
    file("c/G/U.TXT");
    file("c/X.TXT");
    file("c/R.TXT");
    boot();
    ASSERT_EQ(dos_chdir("C:\\D"), 0);
    const unsigned kFile = DOS_A_ARCH, kDir = DOS_A_DIREC, kNoFile = 0x1000 | DOS_E_FILE_NOT_FOUND,
                   kNoPath = 0x1000 | DOS_E_PATH_NOT_FOUND;
    // The order of the entries matters. R.TXT exists just in the root, so asking for it in D right
    // after a path that ends in .. shows whether the directory was left at the wrong level. The
    // same path in other cases and with other separators must give the same answer.
    struct {
        const char *path;
        unsigned want;
    } cases[] = {
        {"C:\\D\\X.TXT", kFile},
        {"C:\\D\\NONE.TXT", kNoFile},
        {"C:\\E\\X.TXT", kNoFile}, // the directory after another
        {"C:\\E\\W.TXT", kFile},
        {"C:\\D\\W.TXT", kNoFile},
        {"C:\\D\\..\\E\\W.TXT", kFile},
        {"C:\\D\\..\\X.TXT", kFile},
        {"C:\\D\\.", kDir},
        {"C:\\D\\R.TXT", kNoFile},
        {"C:\\D\\SUB\\..", kDir},
        {"C:\\D\\R.TXT", kNoFile},
        {"C:\\D\\SUB\\.", kDir},
        {"C:\\D\\SUB\\Y.TXT", kFile},
        {"C:\\D\\SUB\\Y.TXT", kFile},
        {"C:\\D\\SUB\\X.TXT", kNoFile},
        {"C:\\D\\X.TXT\\Y.TXT", kNoPath},
        {"C:\\D\\*.TXT", kNoPath},
        {"C:\\D\\X.TXT", kFile},
        {"c:\\d\\x.txt", kFile},
        {"C:/D/X.TXT", kFile},
        {"C:\\D/X.TXT", kFile},
        {"C:\\F\\V.TXT", kFile},
        {"C:\\G\\U.TXT", kFile},
        {"C:\\F\\U.TXT", kNoFile},
        {"C:\\G\\V.TXT", kNoFile},
        {"C:\\X.TXT", kFile},
        {"C:\\W.TXT", kNoFile},
        {"X.TXT", kFile}, // from the current directory, C:\D
        {"W.TXT", kNoFile},
        {"SUB\\Y.TXT", kFile},
        {"C:\\NONE\\X.TXT", kNoPath},
        {"C:\\D\\X.TXT", kFile},
    };
    // The second round starts from whatever the last path of the first one left behind, which
    // gives the first entries a different predecessor.
    for (int round = 0; round < 2; round++)
        for (const auto &c : cases)
            EXPECT_EQ(attr(c.path), c.want) << c.path << " (round " << round << ")";
    // A search of a directory just named by a plain path, and the other way.
    EXPECT_EQ(find_all("C:\\E\\*.*", 0), (Names{"W.TXT"}));
    // SUB is not listed because the mask is 0.
    EXPECT_EQ(find_all("C:\\D\\*.*", 0), (Names{"X.TXT"}));
    EXPECT_EQ(attr("C:\\E\\W.TXT"), kFile);
    EXPECT_EQ(find_all("C:\\E\\*.*", 0), (Names{"W.TXT"}));
    // A directory made and removed between two paths of the same text.
    EXPECT_EQ(attr("C:\\H\\T.TXT"), kNoPath);
    // The missing path was asked for just before, so that failure must not be remembered once the
    // directory exists; after the removal the same holds for the success.
    file("c/H/T.TXT");
    EXPECT_EQ(attr("C:\\H\\T.TXT"), kFile);
    fs::remove_all(root / "c/H");
    EXPECT_EQ(attr("C:\\H\\T.TXT"), kNoPath);
}

} // namespace
