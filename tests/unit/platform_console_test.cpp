// The console model: output rules, windows, rectangle copy, the dump.
#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/host/runtime.h"
#include "platform/portable/console.h"

namespace {

using plat::screen;

// A quiet front end, so that bells do not reach a real one.
struct QuietFrontend : plat::Frontend {
    // Counts calls of bell for the whole test. The tests that zero screen().bells between runs
    // leave this one alone, so it adds up over all of them.
    int bells = 0;
    // Answers at once with 13, the Enter key, so a wait for a key cannot hang a test.
    int wait_key() override { return 13; }
    bool key_waiting() override { return false; }
    int take_key() override { return 13; }
    void bell() override { bells++; }
};

// The screen is one shared object, so each test starts by setting mode 3 and clearing the bell
// count. The previous front end is put back in TearDown, before fe_ is destroyed with the fixture.
class Console : public ::testing::Test {
  protected:
    void SetUp() override {
        old_ = plat::set_frontend(&fe_);
        con_setmode(3);
        screen().bells = 0;
    }
    void TearDown() override { plat::set_frontend(old_); }
    // Takes screen coordinates counted from 1, whatever window is set, while the arrays count from
    // 0 with the row first.
    static int ch(int x, int y) { return screen().ch[y - 1][x - 1]; }
    static int at(int x, int y) { return screen().attr[y - 1][x - 1]; }
    // Characters of screen row y from column x, n cells.
    static std::string row(int x, int y, int n) {
        // The explicit length lets a zero cell be part of the result.
        return std::string((const char *)&screen().ch[y - 1][x - 1], n);
    }
    QuietFrontend fe_;
    plat::Frontend *old_ = nullptr;
};

// The installer's frame, drawn by its exact steps: nothing may scroll, the
// corner reaches column 80 of row 25 only through the cell copy.
TEST_F(Console, FrameStepsGiveTheFrameWithoutScrolling) {
    con_window(1, 1, 80, 25);
    con_textbackground(1);
    con_textcolor(15);
    con_clrscr();
    // 81 codes for an 80-column row: the last one wraps and draws the left edge of row 2.
    std::string top = "\xC9" + std::string(78, '\xCD') + "\xBB\xBA";
    con_gotoxy(1, 1);
    con_cputs(top.c_str());
    for (int r = 2; r <= 24; r++) {
        con_gotoxy(80, r);
        // The first code fills column 80 and the second wraps to column 1 of the next row. The
        // last turn, r = 24, thus puts an edge at column 1 of row 25, which the bottom line later
        // overwrites with its corner.
        con_cputs("\xBA\xBA");
    }
    // Exactly 80 codes, laid over the edges already drawn in row 23. The cursor wraps to the start
    // of row 24 without scrolling, as that is not the bottom row.
    std::string sep = "\xCC" + std::string(78, '\xCD') + "\xB9";
    con_gotoxy(1, 23);
    con_cputs(sep.c_str());
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 24);
    con_gotoxy(15, 24);
    con_cputs("Press ENTER to continue, Press ESC to cancel INSTALL");
    // Only 79 codes: one more would fill the last cell of the window and scroll the frame up. The
    // right corner therefore lands in column 79 for now.
    std::string bottom = "\xC8" + std::string(77, '\xCD') + "\xBC";
    con_gotoxy(1, 25);
    con_cputs(bottom.c_str());
    EXPECT_EQ(con_wherex(), 80);
    EXPECT_EQ(con_wherey(), 25);
    // Moves columns 77 to 79 one to the right. The corner goes from 79 to 80, a horizontal line
    // takes its place, and the cursor is not involved, so nothing scrolls.
    con_movetext(77, 25, 79, 25, 78, 25);
    // Setting a window also homes the cursor, to (1, 1) of the window, which is (2, 2) of the
    // screen.
    con_window(2, 2, 79, 22);

    EXPECT_EQ(row(1, 1, 80), "\xC9" + std::string(78, '\xCD') + "\xBB");
    for (int r = 2; r <= 24; r++) {
        // Row 23 ends in the separator's two junctions, every other row between the corners in
        // plain edges.
        int edge = r == 23 ? 0xCC : 0xBA, right = r == 23 ? 0xB9 : 0xBA;
        EXPECT_EQ(ch(1, r), edge) << "row " << r;
        EXPECT_EQ(ch(80, r), right) << "row " << r;
    }
    EXPECT_EQ(row(2, 23, 78), std::string(78, '\xCD'));
    EXPECT_EQ(row(15, 24, 52), "Press ENTER to continue, Press ESC to cancel INSTALL");
    // The message starts at column 15, so columns 2 to 14 must still be blank from the clear.
    EXPECT_EQ(row(2, 24, 13), std::string(13, ' '));
    EXPECT_EQ(row(1, 25, 80), "\xC8" + std::string(78, '\xCD') + "\xBC");
    EXPECT_EQ(row(2, 2, 78), std::string(78, ' '));
    // Background 1 and colour 15 make 1 * 16 + 15 = 0x1F. The last cell was reached only by the
    // copy, so this also shows that movetext carries attributes.
    for (int r = 1; r <= 25; r++)
        for (int c = 1; c <= 80; c++)
            ASSERT_EQ(at(c, r), 0x1F) << c << "," << r;
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 1);
    EXPECT_EQ(screen().cur_x, 2);
    EXPECT_EQ(screen().cur_y, 2);
}

// Output rules in a small window (columns 11-15, rows 5-7), marked cells
// outside it stay as they are; the same whether the codes come one at a
// time or as one string.
TEST_F(Console, OutputRulesInsideAWindow) {
    struct Case {
        const char *name;
        std::vector<int> out;          // codes written from window (1, 1)
        int x, y;                      // cursor afterwards, window coordinates
        std::vector<std::string> rows; // window rows afterwards
        int bells;
    };
    // A scroll comes as soon as the last cell is filled, not with the next character: 15 codes
    // fill the 5 by 3 window, the top row is lost and the cursor stands at (1, 3) on a blank row.
    // In the 17-letter case the same scroll follows "o", leaving "p" and "q" on the bottom row
    // with the cursor at (3, 3).
    const std::vector<Case> cases = {
        {"wrap at the right edge", {'a', 'b', 'c', 'd', 'e', 'f'}, 2, 2, {"abcde", "f    ", "     "}, 0},
        {"last cell of the bottom row scrolls",
         {'1', '1', '1', '1', '1', '2', '2', '2', '2', '2', '3', '3', '3', '3', '3'},
         1,
         3,
         {"22222", "33333", "     "},
         0},
        {"one short of the last cell does not scroll",
         {'1', '1', '1', '1', '1', '2', '2', '2', '2', '2', '3', '3', '3', '3'},
         5,
         3,
         {"11111", "22222", "3333 "},
         0},
        {"line feed keeps the column", {'a', 'b', 10, 'c'}, 4, 2, {"ab   ", "  c  ", "     "}, 0},
        {"line feed at the bottom scrolls",
         {'a', 10, 10, 'b', 10, 'c'},
         4,
         3,
         {"     ", " b   ", "  c  "},
         0},
        {"carriage return to the left edge", {'a', 'b', 'c', 13, 'x'}, 2, 1, {"xbc  ", "     ", "     "}, 0},
        {"line feed and carriage return", {'a', 'b', 10, 13, 'c'}, 2, 2, {"ab   ", "c    ", "     "}, 0},
        {"backspace stops at the left edge", {'a', 'b', 8, 8, 8, 'x'}, 2, 1, {"xb   ", "     ", "     "}, 0},
        {"bell does not move", {'a', 7, 'b', 7}, 3, 1, {"ab   ", "     ", "     "}, 2},
        {"zero is a character", {'a', 0, 'b'}, 4, 1, {std::string("a\0b  ", 5), "     ", "     "}, 0},
        {"tab is a character", {9, 'a'}, 3, 1, {"\ta   ", "     ", "     "}, 0},
        {"a long run wraps twice and scrolls",
         {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'},
         3,
         3,
         {"fghij", "klmno", "pq   "},
         0},
        {"codes inside a run",
         {'a', 'b', 13, 'c', 10, 8, 'd', 7, 'e', 'f', 'g', 'h'},
         1,
         3,
         {"cb   ", "defgh", "     "},
         1},
    };
    // Bells expected from the string passes alone. Cases with a zero code skip that pass and add
    // nothing.
    int string_bells = 0;
    for (const Case &c : cases)
        for (bool as_string : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (as_string ? ", as one string" : ", one code at a time"));
            // Built from the range, so a zero code stays in the text and the test below can find
            // it.
            std::string text(c.out.begin(), c.out.end());
            if (as_string && text.find('\0') != std::string::npos) continue; // cputs ends there
            if (as_string) string_bells += c.bells;
            // A fresh screen for each pass. The console's bell count is zeroed as well, since it
            // is compared case by case.
            con_setmode(3);
            screen().bells = 0;
            // Marks are stored straight into the cells, past the output rules under test. Indexes
            // 3 and 7 are screen rows 4 and 8, just above and below the window.
            for (int x = 1; x <= 80; x++) {
                screen().ch[3][x - 1] = '#';
                screen().ch[7][x - 1] = '#';
            }
            // Indexes 9 and 15 are screen columns 10 and 16, the neighbours of the window's left
            // and right edges.
            for (int y = 5; y <= 7; y++)
                screen().ch[y - 1][9] = screen().ch[y - 1][15] = '|';
            con_window(11, 5, 15, 7);
            if (as_string)
                con_cputs(text.c_str());
            else
                for (int code : c.out)
                    con_putch(code);
            EXPECT_EQ(con_wherex(), c.x);
            EXPECT_EQ(con_wherey(), c.y);
            for (int y = 0; y < 3; y++)
                EXPECT_EQ(row(11, 5 + y, 5), c.rows[y]) << "window row " << y + 1;
            EXPECT_EQ(row(1, 4, 80), std::string(80, '#'));
            EXPECT_EQ(row(1, 8, 80), std::string(80, '#'));
            for (int y = 5; y <= 7; y++)
                EXPECT_EQ(row(10, y, 1) + row(16, y, 1), "||");
            EXPECT_EQ((int)screen().bells, c.bells);
        }
    // The 3 is the sum of the bells column, 2 + 1, for the passes with one code at a time. It has
    // to change along with the table.
    EXPECT_EQ(fe_.bells, 3 + string_bells);
}

// Long strings, with codes below 14 at every sort of place in their runs,
// give through con_cputs what their codes give one at a time: cells,
// attributes, cursor and bells, in the whole screen and in a window that
// scrolls.
TEST_F(Console, AStringGivesWhatItsCodesGiveOneAtATime) {
    // Some literals are split because a hex escape takes in every hex digit after it: "\x1f"
    // followed directly by "ABC" would be read as one number. The long runs wrap in every window
    // and scroll the small ones; 400 characters overfill the 190 cells of a window 38 wide and 5
    // high.
    const std::string texts[] = {
        "ABCDEFGH\rIJ",
        "ABCDEFG\nHIJKLMNOPQRSTUVWXYZ",
        std::string(90, 'x') + "\b\b" + std::string(75, 'y') + "\r\n" + std::string(30, 'z'),
        "\t\x0b\x0c\x0e\x1f"
        "ABCDEFGHIJ\x01\x02\x03\x04\x05\x06"
        "KLMNOPQRSTUVW\x7f\xff",
        "0123456789\a0123456789\a\a" + std::string(200, '.'),
        std::string(400, '#') + "\n\n\n" + std::string(39, '-'),
    };
    // A copy of the whole outcome, needed because the second run writes over the same screen.
    struct Screenful {
        std::string ch, attr;
        int x, y;
        unsigned bells;
    };
    // Both runs start alike: cleared screen, same window and attribute, cursor at (2, 2) so that a
    // run does not begin at the left edge.
    auto write = [&](const std::string &text, const int *w, bool as_string) {
        con_setmode(3);
        screen().bells = 0;
        con_window(w[0], w[1], w[2], w[3]);
        con_textattr(0x1E);
        con_gotoxy(2, 2);
        if (as_string)
            con_cputs(text.c_str());
        else
            for (unsigned char c : text)
                con_putch(c);
        // The full arrays are taken, not just the window, so a stray write outside it shows up as
        // well.
        return Screenful{std::string((const char *)screen().ch, sizeof screen().ch),
                         std::string((const char *)screen().attr, sizeof screen().attr), screen().cur_x,
                         screen().cur_y, screen().bells};
    };
    // The whole screen, a window in its middle, and one 11 columns wide that ends in the screen's
    // last cell.
    const int windows[][4] = {{1, 1, 80, 25}, {3, 2, 40, 6}, {70, 20, 80, 25}};
    for (const std::string &text : texts)
        for (const int *w : windows) {
            SCOPED_TRACE(text.substr(0, 20) + " in the window from " + std::to_string(w[0]) + "," +
                         std::to_string(w[1]));
            // The run with one code at a time is the reference for the string run.
            Screenful one = write(text, w, false), whole = write(text, w, true);
            EXPECT_EQ(whole.ch, one.ch);
            EXPECT_EQ(whole.attr, one.attr);
            EXPECT_EQ(whole.x, one.x);
            EXPECT_EQ(whole.y, one.y);
            EXPECT_EQ(whole.bells, one.bells);
        }
}

TEST_F(Console, ScrollFillsTheNewRowInTheCurrentAttribute) {
    con_window(1, 1, 80, 25);
    con_textattr(0x4E);
    con_gotoxy(80, 25);
    // Written to the last cell, the character scrolls at once and is then found in row 24.
    con_putch('z');
    EXPECT_EQ(ch(80, 24), 'z');
    EXPECT_EQ(at(80, 24), 0x4E);
    EXPECT_EQ(row(1, 25, 80), std::string(80, ' '));
    // The new bottom row takes the current attribute, while cell (1, 24) keeps the 0x07 it had
    // before it moved up from row 25.
    EXPECT_EQ(at(1, 25), 0x4E);
    EXPECT_EQ(at(1, 24), 0x07);
    EXPECT_EQ(screen().cur_x, 1);
    EXPECT_EQ(screen().cur_y, 25);
}

TEST_F(Console, WindowsAndCursor) {
    con_window(22, 4, 62, 19);
    EXPECT_EQ(screen().cur_x, 22);
    EXPECT_EQ(screen().cur_y, 4);
    // The window is 62 - 22 + 1 = 41 columns by 19 - 4 + 1 = 16 rows, so this is its last cell,
    // (62, 19) on the screen.
    con_gotoxy(41, 16);
    EXPECT_EQ(con_wherex(), 41);
    EXPECT_EQ(con_wherey(), 16);
    EXPECT_EQ(screen().cur_x, 62);
    EXPECT_EQ(screen().cur_y, 19);
    // One step past each edge, and a negative pair. Such a move is ignored, not clamped: the
    // cursor stays where it was.
    const int outside[][2] = {{0, 1}, {1, 0}, {42, 1}, {1, 17}, {-1, -1}};
    for (auto &p : outside) {
        con_gotoxy(p[0], p[1]);
        EXPECT_EQ(con_wherex(), 41) << p[0] << "," << p[1];
        EXPECT_EQ(con_wherey(), 16) << p[0] << "," << p[1];
    }
    // Each of these leaves the screen on one side or has its edges in the wrong order. The request
    // is dropped whole, with the old window and cursor kept.
    const int impossible[][4] = {{0, 1, 80, 25}, {1, 0, 80, 25}, {1, 1, 81, 25},
                                 {1, 1, 80, 26}, {10, 5, 9, 6},  {10, 5, 12, 4}};
    for (auto &w : impossible) {
        con_window(w[0], w[1], w[2], w[3]);
        EXPECT_EQ(screen().win_l, 22);
        EXPECT_EQ(screen().win_b, 19);
        EXPECT_EQ(con_wherex(), 41);
    }
    con_window(5, 5, 5, 5); // one cell: every character scrolls it
    con_putch('q');
    // The character has already been scrolled out and replaced by a blank.
    EXPECT_EQ(ch(5, 5), ' ');
    EXPECT_EQ(con_wherex(), 1);
}

TEST_F(Console, ClearWindowAndLineInTheCurrentAttribute) {
    // The cells are filled directly, so their attributes stay at 0x07 and show later which cells a
    // clear has touched.
    for (int y = 1; y <= 25; y++)
        for (int x = 1; x <= 80; x++)
            screen().ch[y - 1][x - 1] = 'x';
    con_window(2, 2, 79, 22);
    con_textattr(0x1F);
    con_clrscr();
    // Rows 1 and 23 and columns 1 and 80 lie just outside the window and must keep their marks.
    EXPECT_EQ(row(1, 1, 80), std::string(80, 'x'));
    EXPECT_EQ(row(1, 2, 80), "x" + std::string(78, ' ') + "x");
    EXPECT_EQ(at(2, 22), 0x1F);
    EXPECT_EQ(at(1, 22), 0x07);
    EXPECT_EQ(row(1, 23, 80), std::string(80, 'x'));
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 1);

    // Back to the full screen, since row 23 and column 80 are outside the window used so far.
    con_window(1, 1, 80, 25);
    con_textattr(0x4F);
    con_gotoxy(70, 23);
    con_clreol();
    // From column 60, ten marks survive up to column 69; columns 70 to 80 are the 11 cells
    // cleared.
    EXPECT_EQ(row(60, 23, 21), std::string(10, 'x') + std::string(11, ' '));
    EXPECT_EQ(at(69, 23), 0x07);
    EXPECT_EQ(at(80, 23), 0x4F);
    EXPECT_EQ(row(1, 24, 1), "x");
    // Unlike con_clrscr, con_clreol leaves the cursor where it is.
    EXPECT_EQ(con_wherex(), 70);
}

TEST_F(Console, ColoursMakeTheAttribute) {
    con_textbackground(1);
    con_textcolor(15);
    EXPECT_EQ(screen().color, 0x1F);
    // The background sits in the high four bits and the colour in the low four, and setting one
    // keeps the other: 0x1F becomes 0x14 here, then 0x74 with background 7.
    con_textcolor(4);
    EXPECT_EQ(screen().color, 0x14);
    con_textbackground(7);
    EXPECT_EQ(screen().color, 0x74);
    // Replaces both halves at once: 15 + 16 * 4 = 79, which is 0x4F.
    con_textattr(15 + 16 * 4);
    EXPECT_EQ(screen().color, 0x4F);
    con_putch('a');
    EXPECT_EQ(at(1, 1), 0x4F);
}

TEST_F(Console, SetModeClearsAndResets) {
    con_window(2, 2, 79, 22);
    con_textattr(0x1F);
    con_cputs("hello");
    // A mode change drops all the state set above: text, attribute, window and cursor.
    con_setmode(2);
    EXPECT_EQ(con_getmode(), 2);
    EXPECT_EQ(screen().color, 0x07);
    EXPECT_EQ(row(1, 2, 80), std::string(80, ' '));
    EXPECT_EQ(at(3, 2), 0x07);
    EXPECT_EQ(screen().win_l, 1);
    EXPECT_EQ(screen().win_t, 1);
    EXPECT_EQ(screen().win_r, 80);
    EXPECT_EQ(screen().win_b, 25);
    EXPECT_EQ(con_wherex(), 1);
    EXPECT_EQ(con_wherey(), 1);
    con_setmode(5); // no such text mode
    // A mode the console does not support is ignored, so mode 2 stays in force.
    EXPECT_EQ(con_getmode(), 2);
}

TEST_F(Console, CprintfWritesEveryCharacterOfTheResult) {
    con_gotoxy(1, 3);
    // The zero from %c counts as a character: 14 characters of text and the zero make 15, and the
    // cursor moves on to column 16.
    EXPECT_EQ(con_cprintf("Floppy drive: %c", 0), 15);
    // Compared with an explicit length, as the zero would otherwise end the expected string early.
    EXPECT_EQ(row(1, 3, 16), std::string("Floppy drive: \0 ", 16));
    EXPECT_EQ(con_wherex(), 16);
    con_gotoxy(1, 4);
    EXPECT_EQ(con_cprintf("FILE %d OF %d", 3, 12), 12);
    EXPECT_EQ(row(1, 4, 12), "FILE 3 OF 12");
    // A conversion met after others were read goes whole to vsnprintf.
    con_gotoxy(1, 5);
    EXPECT_EQ(con_cprintf("%s=%x %d%5d|", "ab", 255, 1, 2), 13);
    EXPECT_EQ(row(1, 5, 13), "ab=ff 1    2|");
    // Longer than the buffer: cut, never overrun.
    con_gotoxy(1, 1);
    std::string big(3000, 'w');
    int n = con_cprintf("%s", big.c_str());
    // The exact cut depends on the console's buffer size, so only the bounds are checked.
    EXPECT_GT(n, 0);
    EXPECT_LT(n, 3000);
}

// The console's own formatting of the common conversions gives exactly
// what vsnprintf gives, cut at the buffer alike; any other format is left
// to vsnprintf.
struct FormatOnly {
    // Settings for an instance of the console template that is used only for its static
    // quick_format; no console object is made from it.
    enum { printf_buf = 64, rows = 0, quick_printf = 1 };
};
using Quick = conport::Console<FormatOnly>;

// Turns plain arguments into the va_list that quick_format takes. The result is the length, or -1
// when the format is one it leaves to vsnprintf.
int quick(char *buf, int cap, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = Quick::quick_format(buf, cap, format, ap);
    va_end(ap);
    return n;
}

// Takes the same arguments as quick, so that results and buffers can be compared directly.
int reference(char *buf, int cap, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, (size_t)cap, format, ap);
    va_end(ap);
    return n;
}

TEST(QuickFormat, SameAsVsnprintf) {
    const char *null_text = nullptr;
    const std::string long_path(90, 'P');
    struct Case {
        int cap;
        const char *format;
        const char *s;
        int a, b;
    } cases[] = {
        {64, "COPYING: %s", "A:\\FILES\\CUSTOMER.DB", 0, 0},
        {64, "FILE %d OF %d", nullptr, 3, 12},
        {64, "FILE %d OF %d", nullptr, 0, -5},
        {64, "FILE %d OF %d", nullptr, INT_MIN, INT_MAX},
        {64, "%s at %d%%", "half", 50, 0},
        {64, "%s", null_text, 0, 0},
        {64, "plain text", nullptr, 0, 0},
        {64, "", nullptr, 0, 0},
        {8, "COPYING: %s", "A:\\LONG.DAT", 0, 0},
        {8, "FILE %d OF %d", nullptr, 12345, 67890},
        {1, "FILE %d", nullptr, 7, 0},
        {64, "%s", long_path.c_str(), 0, 0},
        {5, "%s and more", "abc", 0, 0},
        {6, "ab%dcd", nullptr, 12345, 0},
        {64, "%%%d%%", nullptr, 7, 0},
        {64, "100%% done", nullptr, 0, 0},
        {64, "%c%c", nullptr, 'x', 'y'},
        {0, "FILE %d", nullptr, 7, 0},
    };
    // The result is the full length even when the text is cut: with a cap of 8, "FILE 12345 OF
    // 67890" gives 19 and leaves "FILE 12" and a zero in the buffer. With a cap of 0 nothing is
    // compared but that length.
    for (const Case &c : cases) {
        char got[64], want[64];
        // The same filler in both buffers makes bytes that neither should have touched compare
        // equal, and a stray write within the cap stand out.
        memset(got, 'x', sizeof got);
        memset(want, 'x', sizeof want);
        // The string goes in only where the format reads one; otherwise the first %d would pick up
        // the pointer. The strstr test is for the null string case, which c.s alone cannot tell
        // from "no string". Arguments left over at the end are ignored.
        int n = c.s || strstr(c.format, "%s") ? quick(got, c.cap, c.format, c.s, c.a, c.b)
                                              : quick(got, c.cap, c.format, c.a, c.b);
        int m = c.s || strstr(c.format, "%s") ? reference(want, c.cap, c.format, c.s, c.a, c.b)
                                              : reference(want, c.cap, c.format, c.a, c.b);
        EXPECT_EQ(n, m) << c.format << " cap " << c.cap;
        EXPECT_EQ(std::string(got, (size_t)c.cap), std::string(want, (size_t)c.cap)) << c.format << " cap " << c.cap;
    }
    char buf[64];
    EXPECT_EQ(quick(buf, 64, "%c%c%c", 0xC9, 0, 'A'), 3);
    // Four bytes: the three characters, one of them zero, and the terminator.
    EXPECT_EQ(std::string(buf, 4), std::string("\xC9\0A\0", 4));
    // Widths, flags, precisions, length modifiers, other conversions and a lone % at the end are
    // all declined. The mixed formats show that one such conversion is enough, even after others
    // that could be handled. The arguments are integers, so the string forms have to be declined
    // before an argument is read as a pointer.
    for (const char *other : {"%5d", "%-s", "%ld", "%x", "%u", "100%", "%.3s", "%*d", "%d%x", "%c %5d"})
        EXPECT_EQ(quick(buf, 64, other, 1, 2), -1) << other;
    EXPECT_EQ(quick(buf, 64, "%s%x", "a", 2), -1);
}

TEST_F(Console, MovetextCopiesAsIfReadFirst) {
    con_gotoxy(1, 1);
    con_cputs("ABCDEFGH");
    con_textattr(0x2A);
    con_gotoxy(1, 2);
    con_cputs("abcdefgh");
    con_movetext(1, 1, 4, 2, 3, 1); // overlapping to the right
    // Columns 1 to 4 land on 3 to 6. Copied in place from the left, "C" and "D" would be
    // overwritten before they were read, giving "ABABABGH".
    EXPECT_EQ(row(1, 1, 8), "ABABCDGH");
    EXPECT_EQ(row(1, 2, 8), "ababcdgh");
    // The attribute travels with the character. Row 1 was written before the change to 0x2A, so
    // its cells carry 0x07.
    EXPECT_EQ(at(3, 1), 0x07);
    EXPECT_EQ(at(3, 2), 0x2A);
    con_movetext(3, 1, 6, 1, 1, 1); // overlapping to the left
    // The source is now "ABCD" in columns 3 to 6. Columns 5 and 6 lie outside the target and keep
    // "CD".
    EXPECT_EQ(row(1, 1, 8), "ABCDCDGH");
    con_movetext(1, 1, 2, 2, 1, 2); // overlapping downwards
    // Rows 1 and 2 move to rows 2 and 3. Copied in place from the top, row 3 would get "AB" a
    // second time in place of "ab".
    EXPECT_EQ(row(1, 2, 2), "AB");
    EXPECT_EQ(row(1, 3, 2), "ab");
    // Rectangles reaching off the screen are ignored.
    con_movetext(79, 1, 81, 1, 1, 1);
    // The source is valid here, but two columns starting at 80 would end at 81. The next call has
    // a target row of 0.
    con_movetext(1, 1, 2, 1, 80, 1);
    con_movetext(1, 1, 2, 1, 1, 0);
    EXPECT_EQ(row(1, 1, 8), "ABCDCDGH");
    // Still blank, so the part of a rectangle that would have fitted was not copied either.
    EXPECT_EQ(row(79, 1, 2), "  ");
}

// Function 09h ends at '$' and writes at the cursor through the console.
TEST_F(Console, PrintStringStopsAtDollar) {
    con_window(2, 2, 79, 22);
    // In the window at (2, 2), this is screen column 6 of row 4, where the text is looked for
    // below.
    con_gotoxy(5, 3);
    dos_print_string("device error$ and more");
    // Two cells more than the 12 characters of text, to show that neither '$' nor what follows it
    // was written.
    EXPECT_EQ(row(6, 4, 14), "device error  ");
    EXPECT_EQ(con_wherex(), 17);
    EXPECT_EQ(con_wherey(), 3);
}

// Only growth of the counter is required after each kind of change, not a particular step, so an
// operation may count more than once.
TEST_F(Console, EveryChangeIsCounted) {
    uint64_t before = screen().changes;
    con_putch('a');
    uint64_t after_put = screen().changes;
    EXPECT_GT(after_put, before);
    con_clreol();
    EXPECT_GT(screen().changes, after_put);
    uint64_t c = screen().changes;
    con_movetext(1, 1, 1, 1, 2, 1);
    EXPECT_GT(screen().changes, c);
}

// The dump: 51 lines, the header in screen coordinates, 80 characters of
// text and 160 lower-case hex digits a row.
TEST_F(Console, DumpFormat) {
    con_textattr(0xAB);
    con_window(2, 2, 79, 22);
    // Screen position (4, 5): the three characters fill columns 4 to 6 of row 5.
    con_gotoxy(3, 4);
    con_cprintf("%c%c%c", 0xC9, 0, 'A');
    con_bell();
    // The header reports the cursor on the screen, so window position (1, 1) has to come out as "2
    // 2".
    con_gotoxy(1, 1);
    // Stored directly, since writing to the last cell of the screen is not possible through this
    // window.
    screen().ch[24][79] = 0xFF;
    std::string d = plat::screen_dump(screen());
    std::vector<std::string> lines;
    std::istringstream in(d);
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    // One header, 25 rows of text and 25 rows of attributes. Screen row r is thus lines[r] for
    // text and lines[25 + r] for attributes.
    ASSERT_EQ(lines.size(), 51u);
    EXPECT_EQ(d.back(), '\n');
    EXPECT_EQ(lines[0], "mode 3 cursor 2 2 window 2 2 79 22 bells 1");
    EXPECT_EQ(lines[5].substr(0, 3), "   ");
    // Offsets are in bytes: the box corner 0xC9 takes three bytes in UTF-8, so the next cell
    // starts at 6. The zero there is shown as a space.
    EXPECT_EQ(lines[5].substr(3, 3), "\u2554");
    EXPECT_EQ(lines[5].substr(6, 3), " A ");
    EXPECT_EQ(lines[25].substr(lines[25].size() - 2), "\u00a0");
    for (int r = 1; r <= 25; r++) {
        const std::string &l = lines[r];
        int points = 0;
        // Bytes of the form 10xxxxxx continue a character in UTF-8. Counting the others gives the
        // number of characters, which is 80 even where the line has more bytes.
        for (unsigned char c : l)
            points += (c & 0xC0) != 0x80;
        EXPECT_EQ(points, 80) << "row " << r;
    }
    for (int r = 26; r <= 50; r++) {
        // Two digits for each of the 80 cells.
        ASSERT_EQ(lines[r].size(), 160u) << "line " << r + 1;
        EXPECT_EQ(lines[r].find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    // Attributes of row 5: three untouched cells at 07, then the three written in 0xAB.
    EXPECT_EQ(lines[30].substr(0, 12), "070707ababab");
    // The fixed-buffer form is the same text.
    char buf[plat::screen_dump_max];
    size_t n = plat::format_screen_dump(screen(), buf, sizeof buf);
    // The returned length is used for the comparison, so the test does not depend on a terminator.
    EXPECT_EQ(std::string(buf, n), d);
}

// Checks chosen codes against their Unicode characters, then the form of all 256 entries. Code 0
// maps to a space rather than to an empty string, so each cell of a dump row yields one character.
TEST(Cp437, MapsToUnicode) {
    const struct {
        int c;
        const char *u;
    } cases[] = {
        {0x00, " "},      {0x01, "\u263a"}, {0x1b, "\u2190"}, {0x20, " "},      {0x41, "A"},
        {0x7e, "~"},      {0x7f, "\u2302"}, {0x80, "\u00c7"}, {0x9e, "\u20a7"}, {0xb0, "\u2591"},
        {0xb9, "\u2563"}, {0xba, "\u2551"}, {0xbb, "\u2557"}, {0xbc, "\u255d"}, {0xc8, "\u255a"},
        {0xc9, "\u2554"}, {0xcc, "\u2560"}, {0xcd, "\u2550"}, {0xdb, "\u2588"}, {0xe1, "\u00df"},
        {0xe6, "\u00b5"}, {0xf9, "\u2219"}, {0xfe, "\u25a0"}, {0xff, "\u00a0"},
    };
    for (auto &c : cases)
        EXPECT_STREQ(plat::cp437_utf8((uint8_t)c.c), c.u) << std::hex << c.c;
    // Every entry is one code point of valid UTF-8.
    for (int i = 0; i < 256; i++) {
        const unsigned char *s = (const unsigned char *)plat::cp437_utf8((uint8_t)i);
        size_t len = strlen((const char *)s);
        ASSERT_GE(len, 1u);
        // The first byte tells how long the sequence is: below 0x80 one byte, below 0xE0 two,
        // otherwise three. An entry with a second character would be longer than that.
        size_t want = s[0] < 0x80 ? 1 : s[0] < 0xE0 ? 2 : 3;
        EXPECT_EQ(len, want) << i;
    }
}

} // namespace
