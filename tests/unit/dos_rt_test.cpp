// The DOS build's pieces that run on the host as well: its snprintf
// (against the host C library), the MZ header of its programs, and the
// shared screen dump format.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/realdos/tools/mzheader.h"
#include "platform/portable/screendump.h"

// The formatter is plain C++ with no library calls: built here as it is.
#include "platform/realdos/rt/format.cpp"

namespace {

std::string ours(size_t size, const char *f, ...) {
    char buf[256];
    memset(buf, 'X', sizeof buf);
    va_list ap;
    va_start(ap, f);
    int n = rt_vsnprintf(buf, size, f, ap);
    va_end(ap);
    return std::to_string(n) + ":" + std::string(buf, size ? strlen(buf) : 0);
}

std::string libc(size_t size, const char *f, ...) {
    char buf[256];
    memset(buf, 'X', sizeof buf);
    va_list ap;
    va_start(ap, f);
    int n = vsnprintf(buf, size, f, ap);
    va_end(ap);
    return std::to_string(n) + ":" + std::string(buf, size ? strlen(buf) : 0);
}

#define SAME(size, ...) EXPECT_EQ(ours(size, __VA_ARGS__), libc(size, __VA_ARGS__)) << #__VA_ARGS__

TEST(DosSnprintf, AgreesWithTheHostLibrary) {
    SAME(64, "plain text");
    SAME(64, "%d %d %d %d", 0, 7, -7, -2147483647 - 1);
    SAME(64, "%u %u", 0u, 4294967295u);
    SAME(64, "%ld %lu %li", -123456789L, 4000000000ul, 42L);
    SAME(64, "%x %X %#x %#X %o %#o %#o", 0xbeefu, 0xbeefu, 255u, 255u, 8u, 8u, 0u);
    SAME(64, "%02d:%02d %5d|%-5d|%05d|%+d|% d", 3, 45, 42, 42, -42, 5, 5);
    SAME(64, "%.3d %.0d %8.3d %-8.3d|", 7, 0, -7, 7);
    SAME(64, "%s|%10s|%-10s|%.2s|%.*s|%*s", "abc", "abc", "abc", "abc", 1, "xyz", -4, "q");
    SAME(64, "%c%c%c %3c|%-3c|", 'a', 'B', '%', 'z', 'y');
    SAME(64, "%% %hd %hu %hhd %zu", 70000, 70000u, 300, (size_t)12);
    SAME(64, "COPYING: %s", "A:\\FILES\\LEDGER.PRG");
    SAME(64, "FILE %d OF %d", 12, 340);
}

TEST(DosSnprintf, CutsAtTheBufferAndCountsTheWhole) {
    SAME(5, "%s", "abcdefgh");
    SAME(1, "%d", 12345);
    SAME(0, "%s", "abc");
    SAME(8, "%-10s|", "ab");
    SAME(3, "%c%c%c", 'a', 'b', 'c');
}

// The header makes the image load at 100h of the PSP's segment with the
// whole 64 KB segment allocated to it.
TEST(DosExeHeader, TinyModelLayout) {
    auto word = [](const unsigned char *h, int at) { return h[at] | h[at + 1] << 8; };
    const struct {
        size_t image;
        int last_page, pages;
    } cases[] = {{1, 33, 1}, {480, 0, 1}, {481, 1, 2}, {39472, 80, 78}};
    for (auto &c : cases) {
        unsigned char h[mz::header_size];
        ASSERT_TRUE(mz::make_header(c.image, h)) << c.image;
        EXPECT_EQ(h[0], 'M');
        EXPECT_EQ(h[1], 'Z');
        EXPECT_EQ(word(h, 2), c.last_page) << c.image;
        EXPECT_EQ(word(h, 4), c.pages) << c.image;
        EXPECT_EQ(word(h, 6), 0);       // no relocations
        EXPECT_EQ(word(h, 8), 2);       // 32-byte header
        EXPECT_EQ(word(h, 22), 0xfff0); // CS = load segment - 10h = the PSP
        EXPECT_EQ(word(h, 20), 0x100);
        EXPECT_EQ(word(h, 14), 0xfff0);
        EXPECT_EQ(word(h, 16) & 1, 0);
        // PSP + image + allocation covers the segment, and no more than a
        // paragraph beyond it.
        unsigned paras = 0x10 + (unsigned)(c.image + 15) / 16 + word(h, 10);
        EXPECT_GE(paras, 0x1000u) << c.image;
        EXPECT_LE(paras, 0x1001u) << c.image;
        EXPECT_EQ(word(h, 12), word(h, 10));
    }
    unsigned char h[mz::header_size];
    EXPECT_FALSE(mz::make_header(0, h));
    EXPECT_FALSE(mz::make_header(0x10000 - 0x100, h));
}

// The dump goes out a line at a time, as both builds write it.
TEST(ScreenDump, FiftyOneLinesInTheSharedFormat) {
    struct Cells {
        unsigned char ch[25][80], at[25][80];
    } cells;
    memset(cells.ch, ' ', sizeof cells.ch);
    memset(cells.at, 0x07, sizeof cells.at);
    cells.ch[0][0] = 0xc9; // double-line corner
    cells.ch[0][1] = 0;    // shows as a blank
    cells.ch[0][2] = 0x41;
    cells.ch[24][79] = 0xb0; // light shade
    cells.at[0][0] = 0x1f;
    cells.at[24][79] = 0xce;
    screendump::Head head = {3, 11, 2, 2, 2, 79, 22, 4};
    std::string out;
    int pieces = 0;
    auto row = [](void *ctx, int r, unsigned char ch[80], unsigned char at[80]) {
        memcpy(ch, static_cast<Cells *>(ctx)->ch[r], 80);
        memcpy(at, static_cast<Cells *>(ctx)->at[r], 80);
    };
    struct Sink {
        std::string *out;
        int *pieces;
    } sink{&out, &pieces};
    auto put = [](void *ctx, const char *text, unsigned n) {
        Sink *s = static_cast<Sink *>(ctx);
        s->out->append(text, n);
        ++*s->pieces;
        return true;
    };
    ASSERT_TRUE(screendump::write(head, row, &cells, put, &sink));
    EXPECT_EQ(pieces, 51);
    std::string expect = "mode 3 cursor 11 2 window 2 2 79 22 bells 4\n";
    expect += "\u2554 A" + std::string(77, ' ') + "\n";
    for (int r = 1; r < 24; r++)
        expect += std::string(80, ' ') + "\n";
    expect += std::string(79, ' ') + "\u2591\n";
    std::string attrs;
    for (int c = 0; c < 80; c++)
        attrs += "07";
    expect += "1f" + attrs.substr(2) + "\n";
    for (int r = 1; r < 24; r++)
        expect += attrs + "\n";
    expect += attrs.substr(0, 158) + "ce\n";
    EXPECT_EQ(out, expect);

    // A refused piece stops the dump.
    auto refuse = [](void *ctx, const char *, unsigned) { return ++*static_cast<int *>(ctx) < 3; };
    int calls = 0;
    EXPECT_FALSE(screendump::write(head, row, &cells, refuse, &calls));
    EXPECT_EQ(calls, 3);
}

TEST(ScreenDump, CodePage437AsUtf8) {
    const struct {
        unsigned char c;
        const char *utf8;
    } cases[] = {{0, " "},         {1, "\u263a"},    {'A', "A"},       {0x7f, "\u2302"}, {0x80, "\u00c7"},
                 {0xb3, "\u2502"}, {0xcd, "\u2550"}, {0xdb, "\u2588"}, {0xe1, "\u00df"}, {0xff, "\u00a0"}};
    for (auto &c : cases)
        EXPECT_STREQ(screendump::cp437_utf8(c.c), c.utf8) << (int)c.c;
}

} // namespace
