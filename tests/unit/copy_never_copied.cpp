// The installer's own files, passed by wherever their names stand in a
// path; the copy loop upper-cases the path before it asks.
#include <gtest/gtest.h>

#include <string>

#include "install/install.h"

namespace {

TEST(NeverCopied, TheNamesAnywhereInThePath) {
    struct Case {
        const char *path;
        int want;
    } cases[] = {
        {"INSTALL.EXE", 1},
        {"DISKS.DAT", 1},
        {"A:\\DISKS.DAT", 1},
        {"A:\\ESTIMATE\\DISKS.DAT", 1},
        {"A:\\MYDISKS.DAT", 1},
        {"A:\\XINSTALL.EXE", 1},
        {"A:\\INSTALL.EXE.BAK", 1},
        {"A:\\DISKS.DATA", 1},
        {"SCREENA.CFG", 1},
        {"A:\\SCREENH.CFG", 1},
        {"A:\\SCREEND.CFG", 1},
        {"A:\\DIR.X\\SCREENC.CFG", 1},
        {"A:\\SCREEN.X\\INSTALL.EXE", 1},
        {"A:\\INSTALL.EXE\\F.DAT", 1},
        {"A:\\SCREENI.CFG", 0},
        {"A:\\SCREEN@.CFG", 0},
        {"A:\\SCREEN.CFG", 0},
        {"A:\\SCREENAA.CFG", 0},
        {"A:\\SCREENA.CF", 0},
        {"A:\\INSTALL.EX", 0},
        {"A:\\NSTALL.EXE", 0},
        {"A:\\ISKS.DAT", 0},
        {"A:\\DISKS.DA", 0},
        {"A:\\DISK.DAT", 0},
        {"A:\\DISKS..DAT", 0},
        {"A:\\DISKSDAT", 0},
        {"A:\\install.exe", 0},
        {"A:\\ESTIMATE\\F0000003.DAT", 0},
        {".CFG", 0},
        {"S.CFG", 0},
        {".", 0},
        {"..", 0},
        {"", 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(never_copied(c.path), c.want) << c.path;
}

// Every name at every place in a path, and each with its last or first
// character gone; the one gone from the start still stands in memory just
// before the path, where nothing may be read.
TEST(NeverCopied, EveryPlaceAndEveryCut) {
    std::string names[] = {"INSTALL.EXE", "DISKS.DAT",   "SCREENA.CFG", "SCREENB.CFG", "SCREENC.CFG",
                           "SCREEND.CFG", "SCREENE.CFG", "SCREENF.CFG", "SCREENG.CFG", "SCREENH.CFG"};
    for (const std::string &name : names) {
        EXPECT_EQ(never_copied(name.c_str() + 1), 0) << name.c_str() + 1;
        for (const char *before : {"", ".", "A", "A:\\", "A:\\DIR.X\\", "S.CFG."})
            for (const char *after : {"", ".", "X", "\\F.DAT"}) {
                EXPECT_EQ(never_copied((before + name + after).c_str()), 1) << before + name + after;
                std::string short_end = before + name.substr(0, name.size() - 1) + after;
                std::string short_start = before + name.substr(1) + after;
                EXPECT_EQ(never_copied(short_end.c_str()), 0) << short_end;
                EXPECT_EQ(never_copied(short_start.c_str()), 0) << short_start;
            }
    }
}

} // namespace
