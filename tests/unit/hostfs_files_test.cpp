// Files, streams, attributes, dates, free space, limits and memory.
#include "platform_dos_fixture.h"

#include "platform/host/dosfs.h"
#include "platform/host/hostfs.h"

#include <ctime>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>

namespace {

namespace fs = std::filesystem;
using Dos = DosMachine;

// Collects the values one by one, so zero bytes stay in the string; building it from a char
// literal alone would stop at the first NUL.
std::string bin(std::initializer_list<int> bytes) {
    std::string s;
    for (int b : bytes)
        s += (char)b;
    return s;
}

// Runs without the fixture or a boot, since the decoder works on bytes in memory. Values with a
// NUL inside are built with an explicit length: std::string("0x21", 5) takes in the literal's
// terminator, while the plain "0x22" leaves it out, and both must decode. In the "v5 attrib not
// valid" case the text's 0x2 is expected, not the 0x07 among the bytes.
TEST(DosAttrib, EveryFormReads) {
    struct Case {
        const char *what;
        std::string value;
        int attr; // -1: not a form
    } cases[] = {
        {"text with NUL", std::string("0x21", 5), 0x21},
        {"text without NUL", "0x22", 0x22},
        {"upper-case hex", "0X2A", 0x2a},
        {"v1 binary", std::string("\0\0", 2) + bin({1, 0, 1, 0, 0, 0, 0x03, 0, 0, 0}), 0x03},
        {"v2 binary", std::string("\0\0", 2) + bin({2, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0x24, 0, 0, 0}), 0x24},
        {"v3 with text", std::string("0x20\0\0", 6) + bin({3, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x21, 0, 0, 0}),
         0x21},
        {"v4 binary", std::string("\0\0", 2) + bin({4, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x06, 0, 0, 0}), 0x06},
        {"v5 odd text", std::string("0x1\0", 4) + bin({5, 0, 5, 0, 0, 0, 1, 0, 0, 0, 0x01, 0, 0, 0}), 0x01},
        {"v5 attrib not valid", std::string("0x2\0", 4) + bin({5, 0, 5, 0, 0, 0, 0, 0, 0, 0, 0x07, 0, 0, 0}),
         0x02},
        {"version 6", std::string("\0\0", 2) + bin({6, 0, 6, 0, 0, 0, 1, 0, 0, 0, 0x07, 0, 0, 0}), -1},
        {"mismatched level", std::string("\0\0", 2) + bin({3, 0, 4, 0, 0, 0, 1, 0, 0, 0, 0x07, 0, 0, 0}), -1},
        {"cut short", std::string("\0\0", 2) + bin({3, 0, 3, 0}), -1},
        {"garbage", "hello", -1},
    };
    for (const Case &c : cases) {
        // Preset to a value that no case expects, so a decoder that returned true without storing
        // a result would fail the comparison below.
        unsigned a = 0xffff;
        bool ok = plat::decode_dosattrib((const unsigned char *)c.value.data(), c.value.size(), &a);
        // The sign of attr doubles as the expected return value: -1 stands for a refusal, 0 or
        // more for success and the value to compare.
        EXPECT_EQ(ok, c.attr >= 0) << c.what;
        if (ok) {
            EXPECT_EQ((int)a, c.attr) << c.what;
        }
    }
}

// A file can be read-only in three ways here: set through dos_setfileattr (RO.TXT), by host
// permissions (NOWRITE.TXT), or by an attribute stored before the boot (SAMBA.TXT). All three must
// behave alike in the loop below.
TEST_F(Dos, AttributesRoundTripAndReadOnlyIsEnforced) {
    file("c/PLAIN.TXT");
    file("c/RO.TXT", "keep");
    file("c/NOWRITE.TXT", "keep");
    file("c/SAMBA.TXT");
    fs::create_directories(root / "c/DIR");
    // Takes away the host's write permission and stores no DOS attribute, so the read-only bit
    // expected later has to come from the file mode.
    chmod((root / "c/NOWRITE.TXT").c_str(), 0444);
    std::string v3 = std::string("0x21\0\0", 6) + bin({3, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0x21, 0, 0, 0});
    // Asserted because a host file system that refuses user attributes would make the later checks
    // on this file meaningless.
    ASSERT_EQ(setxattr((root / "c/SAMBA.TXT").c_str(), "user.DOSATTRIB", v3.data(), v3.size(), 0), 0);
    boot();
    EXPECT_EQ(attr("C:\\PLAIN.TXT"), (unsigned)DOS_A_ARCH);
    EXPECT_EQ(attr("C:\\DIR"), (unsigned)DOS_A_DIREC);
    EXPECT_EQ(attr("C:\\NOWRITE.TXT"), (unsigned)(DOS_A_ARCH | DOS_A_RDONLY));
    EXPECT_EQ(attr("C:\\SAMBA.TXT"), (unsigned)(DOS_A_ARCH | DOS_A_RDONLY));
    ASSERT_EQ(dos_setfileattr("C:\\RO.TXT", DOS_A_RDONLY | DOS_A_ARCH), 0);
    // The length of 5 is the four characters of 0x21 and the closing NUL, which belongs to the
    // stored value. 0x21 is archive (0x20) with read-only (0x01).
    EXPECT_EQ(xattr("c/RO.TXT"), std::string("0x21", 5));
    EXPECT_EQ(attr("C:\\RO.TXT"), (unsigned)(DOS_A_ARCH | DOS_A_RDONLY));
    // The volume label bit cannot be put on a file, and the refusal must leave RO.TXT read-only
    // for the loop.
    EXPECT_EQ(dos_setfileattr("C:\\RO.TXT", DOS_A_VOLID), DOS_E_ACCESS_DENIED);

    // Each round ends with the file under its old name again, so MOVED.TXT is free for the next
    // one.
    for (const char *ro : {"C:\\RO.TXT", "C:\\NOWRITE.TXT", "C:\\SAMBA.TXT"}) {
        int h;
        EXPECT_EQ(dos_unlink(ro), DOS_E_ACCESS_DENIED) << ro;
        // Renaming is allowed, and the name keeps its read-only attribute.
        ASSERT_EQ(dos_rename(ro, "C:\\MOVED.TXT"), 0) << ro;
        EXPECT_EQ(attr("C:\\MOVED.TXT") & DOS_A_RDONLY, (unsigned)DOS_A_RDONLY) << ro;
        EXPECT_EQ(dos_unlink("C:\\MOVED.TXT"), DOS_E_ACCESS_DENIED) << ro;
        // Asserted, since a file left at MOVED.TXT would block the next round: a rename onto an
        // existing name is refused.
        ASSERT_EQ(dos_rename("C:\\MOVED.TXT", ro), 0) << ro;
        EXPECT_EQ(dos_open(ro, DOS_O_WRONLY, &h), DOS_E_ACCESS_DENIED) << ro;
        EXPECT_EQ(dos_open(ro, DOS_O_RDWR, &h), DOS_E_ACCESS_DENIED) << ro;
        // Creating over the file must be refused before it is cut. The reads after the loop
        // confirm that the bytes are still there.
        EXPECT_EQ(dos_creat(ro, &h), DOS_E_ACCESS_DENIED) << ro;
        ASSERT_EQ(dos_open(ro, DOS_O_RDONLY, &h), 0) << ro;
        dos_close(h);
    }
    // Read from the host side, past the DOS calls, to show that none of the refused calls cut or
    // changed the file.
    EXPECT_EQ(read("c/RO.TXT"), "keep");
    EXPECT_EQ(read("c/NOWRITE.TXT"), "keep");
    // Clearing read-only makes a host file without write permission writable.
    ASSERT_EQ(dos_setfileattr("C:\\NOWRITE.TXT", DOS_A_ARCH), 0);
    EXPECT_EQ(attr("C:\\NOWRITE.TXT"), (unsigned)DOS_A_ARCH);
    // The same call was refused in the loop, so its success shows that the cleared attribute was
    // the cause.
    EXPECT_EQ(dos_unlink("C:\\NOWRITE.TXT"), 0);
}

// Both files start without the archive bit, so finding it later proves that the write or the
// creation put it there.
TEST_F(Dos, WritingSetsTheArchiveBit) {
    file("c/OLD.TXT", "old");
    file("c/CUT.TXT", "old");
    boot();
    // Clearing has to be explicit: a host file with no stored attribute reads as archive, as
    // PLAIN.TXT does in the test above.
    ASSERT_EQ(dos_setfileattr("C:\\OLD.TXT", 0), 0);
    ASSERT_EQ(dos_setfileattr("C:\\CUT.TXT", DOS_A_HIDDEN), 0);
    int h;
    unsigned done;
    ASSERT_EQ(dos_open("C:\\OLD.TXT", DOS_O_RDONLY, &h), 0);
    dos_close(h);
    EXPECT_EQ(attr("C:\\OLD.TXT"), 0u); // reading changes nothing
    // The attribute is looked at after the close, so this pins the state a program leaves behind,
    // not the moment at which the bit appears.
    ASSERT_EQ(dos_open("C:\\OLD.TXT", DOS_O_RDWR, &h), 0);
    ASSERT_EQ(dos_write(h, "new", 3, &done), 0);
    dos_close(h);
    EXPECT_EQ(attr("C:\\OLD.TXT"), (unsigned)DOS_A_ARCH);
    // Creating over an existing file cuts it to nothing and also drops its old attribute: hidden
    // goes and archive takes its place.
    ASSERT_EQ(dos_creat("C:\\CUT.TXT", &h), 0);
    dos_close(h);
    EXPECT_EQ(attr("C:\\CUT.TXT"), (unsigned)DOS_A_ARCH); // an ordinary file again
    EXPECT_EQ(read("c/CUT.TXT"), "");
}

TEST_F(Dos, HandlesReadWriteEofAndTruncate) {
    file("c/IN.DAT", "0123456789");
    boot();
    int in, out;
    unsigned done;
    char buf[16];
    ASSERT_EQ(dos_open("C:\\IN.DAT", DOS_O_RDONLY, &in), 0);
    EXPECT_EQ(dos_eof(in), 0);
    ASSERT_EQ(dos_read(in, buf, 4, &done), 0);
    EXPECT_EQ(done, 4u);
    // Asks for 16 bytes with 10 - 4 = 6 left. A short read is a success, and the count in done is
    // what tells the caller where the data ended.
    ASSERT_EQ(dos_read(in, buf, 16, &done), 0);
    EXPECT_EQ(done, 6u);
    // The end is reported as soon as the position reaches the size; no further read that returns
    // nothing is needed.
    EXPECT_EQ(dos_eof(in), 1);
    EXPECT_EQ(dos_write(in, "x", 1, &done), DOS_E_ACCESS_DENIED);
    ASSERT_EQ(dos_close(in), 0);
    // Nothing is opened between the two closes, so the number cannot have been handed out again
    // and must be unknown. The end-of-file test has no error code to return and answers -1
    // instead.
    EXPECT_EQ(dos_close(in), DOS_E_INVALID_HANDLE);
    EXPECT_EQ(dos_eof(in), -1);
    ASSERT_EQ(dos_open("C:\\IN.DAT", DOS_O_RDWR, &out), 0);
    ASSERT_EQ(dos_read(out, buf, 3, &done), 0);
    // The handle stands at 3 after the read, so the ten bytes are cut to the first three, 012.
    ASSERT_EQ(dos_write(out, "", 0, &done), 0); // a write of nothing ends the file here
    dos_close(out);
    EXPECT_EQ(read("c/IN.DAT"), "012");
    // The two errors are kept apart: a missing name in a directory that exists, and a directory
    // that is itself missing.
    EXPECT_EQ(dos_open("C:\\NONE.DAT", DOS_O_RDONLY, &in), DOS_E_FILE_NOT_FOUND);
    EXPECT_EQ(dos_open("C:\\NODIR\\X.DAT", DOS_O_RDONLY, &in), DOS_E_PATH_NOT_FOUND);
}

// A DOS date packs the years since 1980 above bit 9, the month above bit 5 and the day below; a
// time packs hours, minutes and seconds halved. Seven bits of year reach from 1980 to 2107, so
// 1970 must read as 1980-01-01 00:00:00 and 2200 as 2107-12-31 23:59:58, the last value being 29 *
// 2 seconds.
TEST_F(Dos, DatesSetOnAHandleSurviveWritesAndClampAtTheEnds) {
    file("c/OLD.DAT");
    file("c/FUTURE.DAT");
    boot();
    struct timeval tv[2] = {{0, 0}, {0, 0}}; // 1970
    utimes((root / "c/OLD.DAT").c_str(), tv);
    // Index 1 is the modification time, the one a DOS date is taken from; the access time merely
    // gets the same value.
    tv[1].tv_sec = tv[0].tv_sec = 7258118400LL; // 2200
    utimes((root / "c/FUTURE.DAT").c_str(), tv);
    struct Case {
        const char *path;
        unsigned date, time;
    } cases[] = {
        {"C:\\OLD.DAT", (1 << 5) | 1, 0},
        {"C:\\FUTURE.DAT", (127u << 9) | (12 << 5) | 31, (23u << 11) | (59 << 5) | 29},
    };
    for (const Case &c : cases) {
        int h;
        unsigned d, t;
        ASSERT_EQ(dos_open(c.path, DOS_O_RDONLY, &h), 0);
        ASSERT_EQ(dos_getftime(h, &d, &t), 0);
        EXPECT_EQ(d, c.date) << c.path;
        EXPECT_EQ(t, c.time) << c.path;
        dos_close(h);
    }
    // 1994-03-15 13:45:30: set first, then written, then closed.
    unsigned date = (14u << 9) | (3 << 5) | 15, time = (13u << 11) | (45 << 5) | 15;
    int h;
    unsigned done, d, t;
    ASSERT_EQ(dos_creat("C:\\NEW.DAT", &h), 0);
    // Set before the write on purpose. The write and the close would otherwise stamp the file with
    // the current time, so the handle has to carry the chosen date past both.
    ASSERT_EQ(dos_setftime(h, date, time), 0);
    ASSERT_EQ(dos_write(h, "data", 4, &done), 0);
    ASSERT_EQ(dos_close(h), 0);
    struct stat st;
    ASSERT_EQ(stat((root / "c/NEW.DAT").c_str(), &st), 0);
    struct tm tm;
    // DOS dates are local time, so the host's stamp is broken down with localtime_r. tm_year
    // counts from 1900 and tm_mon from 0, which makes March 1994 94 and 2; the 15 stored for the
    // seconds comes back as 30.
    localtime_r(&st.st_mtime, &tm);
    EXPECT_EQ(tm.tm_year, 94);
    EXPECT_EQ(tm.tm_mon, 2);
    EXPECT_EQ(tm.tm_mday, 15);
    EXPECT_EQ(tm.tm_hour, 13);
    EXPECT_EQ(tm.tm_min, 45);
    EXPECT_EQ(tm.tm_sec, 30);
    // A new handle is used, so the date has to come back after the one that set it is closed.
    ASSERT_EQ(dos_open("C:\\NEW.DAT", DOS_O_RDONLY, &h), 0);
    ASSERT_EQ(dos_getftime(h, &d, &t), 0);
    EXPECT_EQ(d, date);
    EXPECT_EQ(t, time);
    dos_close(h);
}

// Drives count from 1 for A here, so 3 is C. A plain free figure is bytes, rounded down to whole
// clusters: 2000000 / 512 = 3906.25 gives 3906. For D, 40960000 / 512 = 80000 does not fit 16
// bits, so the cluster doubles to two sectors and the count halves to 40000. Three numbers are
// taken as clusters, sectors per cluster and bytes per sector.
TEST_F(Dos, FreeSpaceFigures) {
    fs::create_directories(root / "d");
    fs::create_directories(root / "e");
    fs::create_directories(root / "f");
    boot("[drive C]\nroot = c\nfree = 2000000\n[drive D]\nroot = d\nfree = 40960000\n"
         "[drive E]\nroot = e\nfree = 20000,4,512\n[drive F]\nroot = f\n"
         "[drive G]\nroot = f\nfree = 2000384\n");
    struct Case {
        int drive;
        unsigned avail, spc, bps;
    } cases[] = {
        {3, 3906, 1, 512},  // 1,999,872 bytes: below 2,000,000
        {7, 3907, 1, 512},  // 2,000,384 bytes: enough
        {4, 40000, 2, 512}, // 80,000 sectors need two a cluster
        {5, 20000, 4, 512}, // as given
    };
    for (const Case &c : cases) {
        struct dos_diskfree df;
        ASSERT_EQ(dos_getdiskfree(c.drive, &df), 0);
        EXPECT_EQ(df.avail_clusters, c.avail) << c.drive;
        EXPECT_EQ(df.sectors_per_cluster, c.spc) << c.drive;
        EXPECT_EQ(df.bytes_per_sector, c.bps) << c.drive;
    }
    // The host's own figure: 512-byte sectors, the smallest cluster that
    // keeps the counts in 16 bits, capped near 2 GB.
    struct dos_diskfree df;
    // Drive F has no free setting, so its figures depend on the machine running the test and just
    // their relations can be checked.
    ASSERT_EQ(dos_getdiskfree(6, &df), 0);
    EXPECT_EQ(df.bytes_per_sector, 512);
    EXPECT_LE(df.avail_clusters, df.total_clusters);
    // States that the cluster is no larger than needed. With more than 32767 clusters, halving the
    // cluster would double the count past 65535; the exceptions are the upper limit of 64 sectors
    // and the smallest size, 1.
    EXPECT_TRUE(df.sectors_per_cluster == 64 || df.total_clusters > 32767 || df.sectors_per_cluster == 1);
    // A power of two has a single bit set, so clearing the lowest one leaves zero.
    EXPECT_EQ(df.sectors_per_cluster & (df.sectors_per_cluster - 1), 0);
    EXPECT_LE((uint64_t)df.avail_clusters * df.sectors_per_cluster * 512, 2147483648ULL);
    // dos_setdrive counts from 0, so 3 is D here, while dos_getdiskfree would call D 4 and takes 0
    // as the current drive. Hence D's 40000 clusters.
    dos_setdrive(3);
    ASSERT_EQ(dos_getdiskfree(0, &df), 0);
    EXPECT_EQ(df.avail_clusters, 40000);
}

// C may hold 1000 bytes in all and D refuses changes. The first half fills C and then tries a
// buffered stream on the full disk; the second runs through the calls that would alter D.
TEST_F(Dos, CapacityShortWritesAndReadOnlyDrive) {
    file("d/KEEP.TXT", "keep");
    boot("[drive C]\nroot = c\ncapacity = 1000\n[drive D]\nroot = d\nreadonly = yes\n");
    int h;
    unsigned done;
    std::string data(600, 'x');
    ASSERT_EQ(dos_creat("C:\\BIG.DAT", &h), 0);
    ASSERT_EQ(dos_write(h, data.data(), 600, &done), 0);
    EXPECT_EQ(done, 600u);
    // A full disk is no error: the call returns 0 and done shows the 1000 - 600 = 400 bytes that
    // still fitted. Callers must compare the count.
    ASSERT_EQ(dos_write(h, data.data(), 600, &done), 0);
    EXPECT_EQ(done, 400u); // the disk is full
    dos_close(h);
    EXPECT_EQ(fs::file_size(root / "c/BIG.DAT"), 1000u);
    DOS_FILE *f = dos_fopen("C:\\MORE.TXT", "wt");
    ASSERT_NE(f, nullptr);
    // The text fits the stream's buffer, so nothing has reached the full disk yet. The failure
    // comes out at the close, whose result must therefore be checked.
    EXPECT_EQ(dos_fputs("hello\n", f), 0); // buffered
    EXPECT_NE(dos_fclose(f), 0);           // the flush came up short

    EXPECT_EQ(dos_creat("D:\\NEW.TXT", &h), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_open("D:\\KEEP.TXT", DOS_O_WRONLY, &h), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_mkdir("D:\\DIR"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_unlink("D:\\KEEP.TXT"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_rename("D:\\KEEP.TXT", "D:\\GONE.TXT"), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(dos_setfileattr("D:\\KEEP.TXT", 0), DOS_E_ACCESS_DENIED);
    // Stream opens have no error code to return and report the refusal as a null pointer.
    EXPECT_EQ(dos_fopen("D:\\NEW.TXT", "wt"), nullptr);
    // Reading still works on the drive, and its read-only setting does not show up as a read-only
    // bit on the file.
    EXPECT_EQ(attr("D:\\KEEP.TXT"), (unsigned)DOS_A_ARCH);
    EXPECT_EQ(fs::directory_iterator(root / "d")->path().filename(), "KEEP.TXT");
    EXPECT_EQ(read("d/KEEP.TXT"), "keep");
}

// One input goes through a text and a binary stream, so the two results differ just by the
// translation: text mode drops carriage returns and stops at Ctrl-Z, binary mode hands over the
// bytes as they are.
TEST_F(Dos, TextStreamsTranslateAndStop) {
    file("c/IN.TXT", "one\r\ntwo\rx\n\x1athree\r\n");
    boot();
    DOS_FILE *f = dos_fopen("C:\\IN.TXT", "rt");
    ASSERT_NE(f, nullptr);
    std::string text;
    for (int c; (c = dos_fgetc(f)) >= 0;)
        text += (char)c;
    EXPECT_EQ(text, "one\ntwox\n"); // lone CR dropped, Ctrl-Z ends it
    // The end is reported although the bytes of "three" still follow the Ctrl-Z in the file.
    EXPECT_EQ(dos_feof(f), 1);
    dos_fclose(f);

    f = dos_fopen("C:\\IN.TXT", "rb");
    ASSERT_NE(f, nullptr);
    // Six places hold exactly the five bytes of the first line, its carriage return included, and
    // the closing NUL.
    char line[6];
    ASSERT_NE(dos_fgets(line, sizeof line, f), nullptr);
    EXPECT_STREQ(line, "one\r\n");
    ASSERT_NE(dos_fgets(line, 4, f), nullptr);
    EXPECT_STREQ(line, "two"); // bounded: n - 1 characters
    // Pushed back in upper case, unlike the t in the file, so the next read shows that the pushed
    // character is returned and not a byte fetched again.
    EXPECT_EQ(dos_ungetc('T', f), 'T');
    EXPECT_EQ(dos_fgetc(f), 'T');
    dos_fclose(f);

    f = dos_fopen("C:\\OUT.TXT", "wt");
    ASSERT_NE(f, nullptr);
    // The string and the single character both go through the translation, so each newline reaches
    // the file as CR LF.
    EXPECT_EQ(dos_fputs("a\nb", f), 0);
    EXPECT_EQ(dos_fputc('\n', f), '\n');
    EXPECT_EQ(dos_fclose(f), 0);
    EXPECT_EQ(read("c/OUT.TXT"), "a\r\nb\r\n");

    EXPECT_EQ(dos_fopen("C:\\NONE.TXT", "rt"), nullptr);
}

// The configured figure is a budget that goes down by exactly the size of each block: 100000 -
// 65534 leaves 34466.
TEST_F(Dos, MemoryFigureAndBlocks) {
    boot("[drive C]\nroot = c\n[dos]\nmemory = 100000\n");
    EXPECT_EQ(dos_coreleft(), 100000ul);
    void *a = dos_malloc(65534);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(dos_coreleft(), 100000ul - 65534);
    // This request and the next both exceed the 34466 bytes left. A refused one must not change
    // the budget, which the exact fit below relies on.
    EXPECT_EQ(dos_malloc(40000), nullptr);
    EXPECT_EQ(dos_malloc(65535), nullptr);
    void *b = dos_malloc(34466);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(dos_coreleft(), 0ul);
    // Both blocks must return their full sizes, or a program that allocates and frees repeatedly
    // would see its memory shrink.
    dos_free(a);
    dos_free(b);
    EXPECT_EQ(dos_coreleft(), 100000ul);
}

} // namespace

namespace {

// The first term repeats after 256 bytes, so a block put down 65536 bytes off would look right by
// that alone. The second adds a step every 4093 bytes: byte 0 is seed and byte 65536 is seed + 16.
// Different seeds make old and new data distinguishable.
std::string bytes_of(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 131 + i / 4093 + seed);
    return s;
}

// Write s through h in blocks of the given sizes (cycling), as the programs do.
void write_blocks(int h, const std::string &s, std::initializer_list<size_t> sizes, size_t *at) {
    // Copied because an initializer_list cannot be indexed. Progress goes out through at, as a
    // function that uses ASSERT must return void.
    std::vector<size_t> z(sizes);
    for (size_t i = 0; *at < s.size(); i++) {
        // The last block is clipped to what is left: 5000 bytes in blocks of 4000 go out as 4000
        // and 1000.
        size_t n = std::min(z[i % z.size()], s.size() - *at);
        unsigned done = 0;
        ASSERT_EQ(dos_write(h, s.data() + *at, (unsigned)n, &done), 0);
        ASSERT_EQ(done, n);
        *at += n;
    }
}

} // namespace

// Writes that end inside a 64 KiB stretch of the file keep their tail back
// (see hostfile.cpp): whatever the blocks, the file holds the bytes in
// order, a read, the end-of-file test, a cut and the date see every byte
// written before them, and a program that ends without closing loses none.
TEST_F(Dos, WritesKeptBackArriveWholeAndInOrder) {
    boot();
    // The sizes sit around 65536. Blocks of 65534 end two bytes further from a boundary each time,
    // B mixes tiny and oversized blocks, C fills one stretch exactly, D crosses the boundary by
    // one byte, and E stays below it.
    struct Case {
        const char *name;
        size_t size;
        std::initializer_list<size_t> blocks;
    } cases[] = {
        {"A.DAT", 40 * 65534 + 100, {65534}},
        {"B.DAT", 300000, {1, 65536, 70000, 3, 65535}},
        {"C.DAT", 65536, {65536}},
        {"D.DAT", 65537, {65535, 2}},
        {"E.DAT", 5000, {4000}},
    };
    for (const Case &c : cases) {
        std::string s = bytes_of(c.size, (unsigned)c.size), name = std::string("C:\\") + c.name;
        int h;
        ASSERT_EQ(dos_creat(name.c_str(), &h), 0);
        size_t at = 0;
        write_blocks(h, s, c.blocks, &at);
        ASSERT_EQ(dos_close(h), 0);
        EXPECT_EQ(read(std::string("c/") + c.name), s) << c.name;
    }

    // Read and write through one handle: the read comes after the kept bytes.
    std::string old = bytes_of(200000, 1), s = bytes_of(70000, 2);
    // Old and new bytes have different seeds, so a read that returned data from the wrong side of
    // the write would be noticed.
    file("c/RW.DAT", old);
    int h;
    ASSERT_EQ(dos_open("C:\\RW.DAT", DOS_O_RDWR, &h), 0);
    unsigned done = 0;
    ASSERT_EQ(dos_write(h, s.data(), 70000, &done), 0);
    char buf[10];
    ASSERT_EQ(dos_read(h, buf, sizeof buf, &done), 0);
    EXPECT_EQ(std::string(buf, done), old.substr(70000, 10));
    // The handle is at 70010 of 200000 bytes.
    EXPECT_EQ(dos_eof(h), 0);
    // A write of nothing ends the file where the handle is.
    ASSERT_EQ(dos_write(h, s.data(), 65534, &done), 0);
    // The position is 70010 + 65534 = 135544, and the file must end there. Bytes still held back
    // have to go out before the cut, or they would be lost or land after it.
    ASSERT_EQ(dos_write(h, s.data(), 0, &done), 0);
    EXPECT_EQ(dos_eof(h), 1);
    ASSERT_EQ(dos_close(h), 0);
    EXPECT_EQ(read("c/RW.DAT"), s + old.substr(70000, 10) + s.substr(0, 65534));

    // The date of the last write is read after every byte is out.
    ASSERT_EQ(dos_creat("C:\\T.DAT", &h), 0);
    ASSERT_EQ(dos_write(h, s.data(), 70000, &done), 0);
    // 70000 is 65536 + 4464, so the write ends inside the second stretch and the host file is
    // still short.
    EXPECT_LT(fs::file_size(root / "c/T.DAT"), 70000u); // the tail is kept
    unsigned date, time;
    // Asking for the date has to push the tail out first, because writing it afterwards would make
    // the host stamp the file anew.
    ASSERT_EQ(dos_getftime(h, &date, &time), 0);
    EXPECT_EQ(fs::file_size(root / "c/T.DAT"), 70000u);
    ASSERT_EQ(dos_close(h), 0);

    // Ending without a close, by exit or through the signal path.
    for (int how = 0; how < 2; how++) {
        // The child inherits the booted machine and the same root, so its files can be read here
        // once it has ended.
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            int hh;
            unsigned d;
            // The child leaves through _exit with a code for the failing step. An ASSERT would
            // return from the test body and let the child run on as a second copy of the test
            // program.
            if (dos_creat(how ? "C:\\SIG.DAT" : "C:\\EXIT.DAT", &hh) != 0) _exit(3);
            // 65534 + 4466 = 70000 bytes, so a tail is pending at the end. Both writes start from
            // the beginning of s, which the expected contents repeat.
            if (dos_write(hh, s.data(), 65534, &d) != 0 || dos_write(hh, s.data(), 4466, &d) != 0) _exit(4);
            if (how == 0) exit(0);
            // _exit runs no exit handlers, so the kept bytes reach the file through this call or
            // not at all; the other round relies on exit.
            plat::handles_ending();
            _exit(0);
        }
        int status = 0;
        // Waiting first ensures that the child has finished writing before its file is read.
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_EQ(read(how ? "c/SIG.DAT" : "c/EXIT.DAT"), s.substr(0, 65534) + s.substr(0, 4466)) << how;
    }
}
