// The DOS services over a disk held in memory (memvolume.cpp): every file
// call reaches the disk only through the seam, the File objects it hands out.
#include "platform_dos_fixture.h"

#include "platform/host/dosfs.h"
#include "memvolume.h"

namespace {

using Dos = DosMachine;

// Makes drive D a memory disk of `capacity` bytes.
void memory_drive(uint64_t capacity) {
    plat::DriveRT &r = plat::dos().d[3];
    r = plat::DriveRT();
    r.exists = true;
    r.vols.push_back(plat::make_memory_volume(capacity));
}

std::string slurp(const char *path) {
    int h;
    if (dos_open(path, DOS_O_RDONLY, &h) != 0) return "(none)";
    std::string s;
    char buf[4];
    unsigned n;
    while (dos_eof(h) == 0 && dos_read(h, buf, sizeof buf, &n) == 0 && n > 0)
        s.append(buf, n);
    dos_close(h);
    return s;
}

TEST_F(Dos, AMemoryDiskServesEveryFileCall) {
    boot();
    memory_drive(100);
    int h;
    unsigned n;
    ASSERT_EQ(dos_mkdir("D:\\DIR"), 0);
    ASSERT_EQ(dos_creat("D:\\DIR\\A.TXT", &h), 0);
    EXPECT_EQ(dos_write(h, "hello world", 11, &n), 0);
    EXPECT_EQ(n, 11u);
    EXPECT_EQ(dos_setftime(h, (14u << 9) | (3u << 5) | 15u, (10u << 11)), 0);
    EXPECT_EQ(dos_write(h, "!", 1, &n), 0); // the date set still holds at the close
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(slurp("D:\\DIR\\A.TXT"), "hello world!");

    ASSERT_EQ(dos_open("D:\\DIR\\A.TXT", DOS_O_RDWR, &h), 0);
    unsigned date, time;
    EXPECT_EQ(dos_getftime(h, &date, &time), 0);
    EXPECT_EQ(date, (14u << 9) | (3u << 5) | 15u);
    EXPECT_EQ(time, 10u << 11);
    char five[5];
    EXPECT_EQ(dos_read(h, five, 5, &n), 0);
    EXPECT_EQ(dos_write(h, "", 0, &n), 0); // a write of nothing ends the file here
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(slurp("D:\\DIR\\A.TXT"), "hello");

    EXPECT_EQ(find_all("D:\\DIR\\*.*", 0x10), (std::vector<std::string>{"./", "../", "A.TXT"}));
    EXPECT_EQ(dos_setfileattr("D:\\DIR\\A.TXT", DOS_A_RDONLY), 0);
    EXPECT_EQ(dos_open("D:\\DIR\\A.TXT", DOS_O_WRONLY, &h), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_unlink("D:\\DIR\\A.TXT"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("D:\\DIR\\A.TXT", "D:\\B.TXT"), 0);
    EXPECT_EQ(attr("D:\\B.TXT"), (unsigned)DOS_A_RDONLY);
    EXPECT_EQ(dos_rmdir("D:\\DIR"), 0);
    EXPECT_EQ(dos_open("D:\\DIR\\A.TXT", DOS_O_RDONLY, &h), DOS_E_PATH_NOT_FOUND);

    // On a full disk the write that does not fit comes up short.
    ASSERT_EQ(dos_creat("D:\\BIG.DAT", &h), 0);
    std::string big(200, 'x');
    EXPECT_EQ(dos_write(h, big.data(), (unsigned)big.size(), &n), 0);
    EXPECT_EQ(n, 95u); // 100 less the five bytes of B.TXT
    EXPECT_EQ(dos_close(h), 0);
    struct dos_diskfree df;
    EXPECT_EQ(dos_getdiskfree(4, &df), 0);
    EXPECT_EQ(df.avail_clusters, 0u);
    // A write marks the file for the next backup.
    EXPECT_EQ(dos_setfileattr("D:\\BIG.DAT", 0), 0);
    ASSERT_EQ(dos_open("D:\\BIG.DAT", DOS_O_WRONLY, &h), 0);
    EXPECT_EQ(dos_write(h, "y", 1, &n), 0);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(attr("D:\\BIG.DAT"), (unsigned)DOS_A_ARCH);
}

} // namespace
