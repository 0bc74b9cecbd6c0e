// Details the DOS services keep of files seen once (size, date, attributes)
// follow changes made on the host between calls.
#include "platform_dos_fixture.h"

#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Dos = DosMachine;

struct Seen {
    unsigned attr = 0, date = 0, time = 0;
    unsigned long size = 0;
};

// Runs a search first, since what it reports is what a later call could
// reuse.
Seen search(const char *pattern) {
    struct dos_find f;
    Seen s;
    if (dos_findfirst(pattern, 0, &f) != 0) return {0x1000, 0, 0, 0};
    s.attr = f.attrib;
    s.date = f.date;
    s.time = f.time;
    s.size = f.size;
    return s;
}

// Counts the bytes read through a handle until the end test says so.
unsigned long read_all(const char *path) {
    int h;
    if (dos_open(path, DOS_O_RDONLY, &h) != 0) return 0xffffffffUL;
    char buf[64];
    unsigned long total = 0;
    unsigned got;
    while (dos_eof(h) == 0 && dos_read(h, buf, sizeof buf, &got) == 0 && got > 0)
        total += got;
    dos_close(h);
    return total;
}

TEST_F(Dos, DetailsOfAFileFollowHostChanges) {
    const std::string rel = "c/DIR/A.DAT";
    struct Case {
        const char *name;
        std::function<void(const fs::path &)> change;
        std::function<void(const Seen &before, const Seen &after)> check;
    } cases[] = {
        {"appended", [](const fs::path &p) { std::ofstream(p, std::ios::app) << "more data"; },
         [](const Seen &b, const Seen &a) { EXPECT_EQ(a.size, b.size + 9); }},
        {"cut to nothing", [](const fs::path &p) { fs::resize_file(p, 0); },
         [](const Seen &, const Seen &a) { EXPECT_EQ(a.size, 0u); }},
        {"date set",
         [](const fs::path &p) {
             struct timespec ts[2] = {{0, UTIME_OMIT}, {946684800 + 86400 * 40, 0}}; // Feb 2000
             utimensat(AT_FDCWD, p.c_str(), ts, 0);
         },
         [](const Seen &b, const Seen &a) {
             EXPECT_NE(a.date, b.date);
             EXPECT_EQ(a.date >> 9, 20u); // 2000
         }},
        {"attribute written by another program",
         [](const fs::path &p) { setxattr(p.c_str(), "user.DOSATTRIB", "0x21", 5, 0); },
         [](const Seen &, const Seen &a) { EXPECT_EQ(a.attr, 0x21u); }},
        {"write permission taken", [](const fs::path &p) { chmod(p.c_str(), 0444); },
         [](const Seen &, const Seen &a) { EXPECT_EQ(a.attr, (unsigned)(DOS_A_ARCH | DOS_A_RDONLY)); }},
        {"replaced by another file",
         [](const fs::path &p) {
             fs::path tmp = p.parent_path() / "new.tmp";
             std::ofstream(tmp) << "twelve bytes";
             fs::rename(tmp, p);
         },
         [](const Seen &, const Seen &a) { EXPECT_EQ(a.size, 12u); }},
    };
    // Also in a directory the programs make files in, whose watch then
    // tells of names only.
    for (bool made_here : {false, true})
        for (const Case &c : cases) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(made_here ? "a file made beside it" : "");
            fs::remove_all(root / "c");
            file(rel, "12345");
            boot();
            Seen before = search("C:\\DIR\\A.DAT");
            ASSERT_EQ(before.size, 5u);
            ASSERT_EQ(read_all("C:\\DIR\\A.DAT"), 5u);
            if (made_here) {
                int h;
                ASSERT_EQ(dos_creat("C:\\DIR\\NEW.DAT", &h), 0);
                unsigned n = 0;
                ASSERT_EQ(dos_write(h, "abc", 3, &n), 0);
                ASSERT_EQ(dos_close(h), 0);
                ASSERT_EQ(search("C:\\DIR\\A.DAT").size, 5u);
            }
            c.change(root / rel);
            Seen after = search("C:\\DIR\\A.DAT");
            c.check(before, after);
            unsigned attr = 0;
            ASSERT_EQ(dos_getfileattr("C:\\DIR\\A.DAT", &attr), 0);
            EXPECT_EQ(attr, after.attr);
            EXPECT_EQ(read_all("C:\\DIR\\A.DAT"), after.size);
            if (after.attr & DOS_A_RDONLY) {
                int h;
                EXPECT_EQ(dos_open("C:\\DIR\\A.DAT", DOS_O_WRONLY, &h), DOS_E_ACCESS_DENIED);
            }
            if (made_here) {
                // The file made here, written to by another program.
                std::ofstream(root / "c/DIR/NEW.DAT", std::ios::app) << "de";
                EXPECT_EQ(search("C:\\DIR\\NEW.DAT").size, 5u);
            }
        }
}

TEST_F(Dos, AFileWithASecondLinkIsLookedAtEachTime) {
    // A write through the other name reports to the other directory only.
    file("c/A.DAT", "12345");
    fs::create_directories(root / "elsewhere");
    fs::create_hard_link(root / "c/A.DAT", root / "elsewhere/B.DAT");
    boot();
    EXPECT_EQ(search("C:\\A.DAT").size, 5u);
    std::ofstream(root / "elsewhere/B.DAT", std::ios::app) << "678";
    EXPECT_EQ(search("C:\\A.DAT").size, 8u);
    EXPECT_EQ(read_all("C:\\A.DAT"), 8u);
}

TEST_F(Dos, ACreatedFileReplacedOnTheHostIsSeenAsItIsNow) {
    fs::create_directories(root / "outside");
    boot();
    int h;
    unsigned done;
    // Made by DOS, then replaced on the host by a directory.
    ASSERT_EQ(dos_creat("C:\\NEW.DAT", &h), 0);
    ASSERT_EQ(dos_write(h, "abc", 3, &done), 0);
    ASSERT_EQ(dos_close(h), 0);
    EXPECT_EQ(search("C:\\NEW.DAT").size, 3u);
    fs::remove(root / "c/NEW.DAT");
    fs::create_directories(root / "c/NEW.DAT");
    EXPECT_EQ(search("C:\\NEW.DAT").attr, 0x1000u); // a directory: not in a file search
    unsigned attr = 0;
    ASSERT_EQ(dos_getfileattr("C:\\NEW.DAT", &attr), 0);
    EXPECT_EQ(attr, (unsigned)DOS_A_DIREC);
    // Made by DOS, then replaced before the next call by a link off the disk.
    ASSERT_EQ(dos_creat("C:\\LINK.DAT", &h), 0);
    ASSERT_EQ(dos_close(h), 0);
    std::ofstream(root / "outside/SECRET.DAT") << "secret";
    fs::remove(root / "c/LINK.DAT");
    fs::create_symlink(root / "outside/SECRET.DAT", root / "c/LINK.DAT");
    EXPECT_EQ(dos_open("C:\\LINK.DAT", DOS_O_RDONLY, &h), DOS_E_FILE_NOT_FOUND);
    // A name DOS cannot see, a link pointing off the disk, is not written
    // through when DOS makes that name.
    fs::create_symlink(root / "outside/MADE.DAT", root / "c/MADE.DAT");
    EXPECT_NE(dos_creat("C:\\MADE.DAT", &h), 0);
    EXPECT_FALSE(fs::exists(root / "outside/MADE.DAT"));
}

TEST_F(Dos, AnAttributeChangedOnTheHostIsWrittenAgain) {
    // The same attribute set twice is written once; a change on the host
    // in between makes the second one count.
    file("c/A.DAT");
    boot();
    ASSERT_EQ(dos_setfileattr("C:\\A.DAT", DOS_A_ARCH), 0);
    EXPECT_EQ(search("C:\\A.DAT").attr, (unsigned)DOS_A_ARCH);
    for (const char *outside : {"0x21", "0x20x"}) {
        SCOPED_TRACE(outside);
        setxattr((root / "c/A.DAT").c_str(), "user.DOSATTRIB", outside, strlen(outside) + 1, 0);
        ASSERT_EQ(dos_setfileattr("C:\\A.DAT", DOS_A_ARCH), 0);
        EXPECT_EQ(xattr("c/A.DAT"), std::string("0x20", 5));
    }
    chmod((root / "c/A.DAT").c_str(), 0444);
    ASSERT_EQ(dos_setfileattr("C:\\A.DAT", DOS_A_ARCH), 0);
    EXPECT_EQ(attr("C:\\A.DAT"), (unsigned)DOS_A_ARCH); // write permission given back
}

} // namespace

// Lookups made in name order (as a copy makes them) answer from the entry
// found last and its neighbour, and from the last name; a host change in
// between, however it moves those entries, is seen by the next lookup.
TEST_F(Dos, LookupsInNameOrderFollowHostChanges) {
    struct Case {
        const char *name;
        std::function<void(const fs::path &dir)> change;
        // DOS names looked up after the change, and whether each is there.
        std::vector<std::pair<const char *, bool>> after;
    } cases[] = {
        {"the entry found last removed", [](const fs::path &d) { fs::remove(d / "B.DAT"); },
         {{"B.DAT", false}, {"C.DAT", true}, {"D.DAT", true}}},
        {"its neighbour removed", [](const fs::path &d) { fs::remove(d / "C.DAT"); },
         {{"B.DAT", true}, {"C.DAT", false}, {"D.DAT", true}}},
        {"a name made between the two", [](const fs::path &d) { std::ofstream(d / "BB.DAT") << "x"; },
         {{"BB.DAT", true}, {"C.DAT", true}}},
        {"a name made past the last", [](const fs::path &d) { std::ofstream(d / "Z.DAT") << "x"; },
         {{"Z.DAT", true}, {"Y.DAT", false}}},
        {"nothing changed", [](const fs::path &) {},
         {{"BA.DAT", false}, {"C.DAT", true}, {"CA.DAT", false}, {"D.DAT", true}, {"DA.DAT", false}}},
        {"the last name removed", [](const fs::path &d) { fs::remove(d / "E.DAT"); },
         {{"E.DAT", false}, {"D.DAT", true}}},
        {"the entry found last renamed past the end",
         [](const fs::path &d) { fs::rename(d / "B.DAT", d / "ZZ.DAT"); },
         {{"B.DAT", false}, {"C.DAT", true}, {"ZZ.DAT", true}}},
        {"every name removed",
         [](const fs::path &d) {
             for (const char *n : {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"})
                 fs::remove(d / n);
         },
         {{"A.DAT", false}, {"C.DAT", false}, {"F.DAT", false}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "c/DIR");
        for (const char *n : {"A.DAT", "B.DAT", "C.DAT", "D.DAT", "E.DAT"})
            file(std::string("c/DIR/") + n);
        boot();
        // In name order, as a copy opens its files; B is the one found last.
        EXPECT_EQ(attr("C:\\DIR\\A.DAT"), (unsigned)DOS_A_ARCH);
        EXPECT_EQ(attr("C:\\DIR\\B.DAT"), (unsigned)DOS_A_ARCH);
        EXPECT_EQ(attr("C:\\DIR\\BB.DAT"), 0x1000u | DOS_E_FILE_NOT_FOUND); // between B and C
        EXPECT_EQ(attr("C:\\DIR\\F.DAT"), 0x1000u | DOS_E_FILE_NOT_FOUND); // past the last name
        c.change(root / "c/DIR");
        for (const auto &a : c.after) {
            std::string path = std::string("C:\\DIR\\") + a.first;
            EXPECT_EQ(attr(path.c_str()), a.second ? (unsigned)DOS_A_ARCH : 0x1000u | DOS_E_FILE_NOT_FOUND) << a.first;
        }
    }
}

// Files made in name order before names that sort after them (a
// directory that holds subdirectories), and one out of order: each is
// absent before its create and there after it, and a search lists them
// all in order.
TEST_F(Dos, FilesMadeInNameOrderBetweenNames) {
    file("c/DIR/A.DAT");
    file("c/DIR/Z.DAT");
    fs::create_directories(root / "c/DIR/TUTOR");
    boot();
    const char *made[] = {"B1.DAT", "B2.DAT", "B3.DAT", "C.DAT", "AA.DAT", "C1.DAT"};
    for (const char *n : made) {
        std::string path = std::string("C:\\DIR\\") + n;
        EXPECT_EQ(attr(path.c_str()), 0x1000u | DOS_E_FILE_NOT_FOUND) << n;
        int h = -1;
        ASSERT_EQ(dos_creat(path.c_str(), &h), 0) << n;
        EXPECT_EQ(dos_close(h), 0);
        EXPECT_EQ(attr(path.c_str()), (unsigned)DOS_A_ARCH) << n;
        EXPECT_TRUE(fs::exists(root / "c/DIR" / n)) << n;
    }
    EXPECT_EQ(find_all("C:\\DIR\\*.*", DOS_A_DIREC),
              (std::vector<std::string>{"./", "../", "A.DAT", "AA.DAT", "B1.DAT", "B2.DAT", "B3.DAT", "C.DAT", "C1.DAT", "TUTOR/",
                                        "Z.DAT"}));
    EXPECT_EQ(attr("C:\\DIR\\B2.DAT"), (unsigned)DOS_A_ARCH);
    EXPECT_EQ(attr("C:\\DIR\\B25.DAT"), 0x1000u | DOS_E_FILE_NOT_FOUND);
    EXPECT_EQ(attr("C:\\DIR\\B3.DAT"), (unsigned)DOS_A_ARCH);
}

// Many changes from outside between two calls (more wake-ups than the
// notices the ring holds), then single ones: each call sees all made
// before it.
TEST_F(Dos, ChangesFromOutsideInBurstsAndAloneAreSeen) {
    file("c/DIR/KEEP.DAT");
    boot();
    EXPECT_EQ(find_all("C:\\DIR\\*.*", 0), std::vector<std::string>{"KEEP.DAT"});
    for (int round = 0; round < 3; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (int i = 0; i < 300; i++)
            file("c/DIR/F" + std::to_string(round) + "_" + std::to_string(i) + ".DAT");
        EXPECT_EQ(find_all("C:\\DIR\\*.*", 0).size(), 1u + 300u * (round + 1));
        // One change alone after the burst.
        fs::remove(root / "c/DIR/KEEP.DAT");
        EXPECT_EQ(attr("C:\\DIR\\KEEP.DAT"), 0x1000u | DOS_E_FILE_NOT_FOUND);
        file("c/DIR/KEEP.DAT");
        EXPECT_EQ(attr("C:\\DIR\\KEEP.DAT"), (unsigned)DOS_A_ARCH);
    }
}
