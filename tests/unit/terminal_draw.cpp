// The terminal writer: PC colours as SGR, frames replayed on a small model
// of a terminal, the last screen's text.
#include "platform/host/terminal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using plat::Screen;
using plat::term::ColourMode;
using plat::term::ScreenWriter;

namespace {

// The tests feed PC screens to ScreenWriter and replay the bytes it produces on Term, a small
// terminal model that keeps the text and colour of each cell. expect_shows then compares the model
// with the screen, so the writer may choose its own escape sequences as long as the result is
// right. A writer remembers what it sent last, so writer and model have to be kept together from
// frame to frame. The remaining tests check the colour table, the plain-text dump and the message
// for a small terminal directly.
TEST(TerminalColours, PcAttributesAsSgr) {
    // The low four bits are the foreground, the high ones the background. For 0x1f, foreground 15
    // is bright white (97) and background 1 is PC blue (44). The ansi8 mode has no 97 and gives
    // "1;37" instead.
    struct Case {
        uint8_t attr;
        ColourMode mode;
        const char *sgr;
    } cases[] = {
        {0x1f, ColourMode::ansi16, "0;97;44"}, // white on blue: PC blue is ANSI 4
        {0x4f, ColourMode::ansi16, "0;97;41"}, // white on red
        {0x07, ColourMode::ansi16, "0;37;40"},
        {0x70, ColourMode::ansi16, "0;30;47"},
        {0x36, ColourMode::ansi16, "0;33;46"},  // brown on cyan
        {0x8e, ColourMode::ansi16, "0;93;100"}, // blink bit: bright background
        {0x1f, ColourMode::ansi8, "0;1;37;44"},
        {0x15, ColourMode::ansi8, "0;35;44"},
        {0x1f, ColourMode::rgb, "0;38;2;255;255;255;48;2;0;0;170"},
        {0x06, ColourMode::rgb, "0;38;2;170;85;0;48;2;0;0;0"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(plat::term::sgr_params(c.attr, c.mode), c.sgr) << (int)c.attr;
}

// Enough of a terminal to replay what the writer sends: cursor moves,
// SGR, clear, erase to end of line and UTF-8 text; no wrap.
struct Term {
    // Cells are counted from 1 as in cursor moves, so the tables get one spare row and column at
    // index 0.
    int rows, cols;
    std::vector<std::vector<std::string>> ch, sgr;
    int x = 1, y = 1;
    std::string cur = "0";
    Term(int r, int c) : rows(r), cols(c) { clear(); }
    void clear() {
        ch.assign(rows + 1, std::vector<std::string>(cols + 1, " "));
        sgr.assign(rows + 1, std::vector<std::string>(cols + 1, "0"));
    }
    void run(const std::string &s) {
        for (size_t i = 0; i < s.size();) {
            if (s[i] == 0x1b) {
                ASSERT_EQ(s[i + 1], '[');
                size_t j = i + 2;
                // Parameters run up to the first byte from 0x40 to 0x7e, which names the command.
                while (j < s.size() && !(s[j] >= 0x40 && s[j] <= 0x7e))
                    j++;
                std::string p = s.substr(i + 2, j - i - 2);
                char f = s[j];
                if (f == 'H' && p.empty()) {
                    x = y = 1;
                } else if (f == 'H') {
                    // The sequence gives the row first: "5;2" is row 5, column 2.
                    ASSERT_EQ(sscanf(p.c_str(), "%d;%d", &y, &x), 2) << p;
                } else if (f == 'm') {
                    cur = p;
                } else if (f == 'J') {
                    clear();
                } else if (f == 'K') {
                    // Erased cells take the colour in force, so the writer may use an erase for a
                    // run of blanks only after setting their colour.
                    for (int c = x; c <= cols; c++)
                        ch[y][c] = " ", sgr[y][c] = cur;
                } else {
                    EXPECT_TRUE(p + f == "?25l" || p + f == "?25h") << p << f;
                }
                i = j + 1;
                continue;
            }
            size_t len = (unsigned char)s[i] < 0x80 ? 1 : (unsigned char)s[i] < 0xe0 ? 2 : 3;
            EXPECT_TRUE(x >= 1 && x <= cols && y >= 1 && y <= rows) << "write outside at " << x << "," << y;
            if (x <= cols && y <= rows) {
                ch[y][x] = s.substr(i, len);
                sgr[y][x] = cur;
            }
            // The column moves on even past the right edge, so each further character there is
            // flagged as well.
            x++;
            i += len;
        }
    }
    std::string row_text(int r) const {
        std::string t;
        for (int c = 1; c <= cols; c++)
            t += ch[r][c];
        return t;
    }
};

Screen blank() {
    Screen s;
    memset(s.ch, ' ', sizeof s.ch);
    memset(s.attr, 0x07, sizeof s.attr);
    return s;
}

void put(Screen &s, int x, int y, const char *text, uint8_t attr) {
    for (int i = 0; text[i]; i++) {
        s.ch[y - 1][x - 1 + i] = (uint8_t)text[i];
        s.attr[y - 1][x - 1 + i] = attr;
    }
}

// Compares the part that screen and terminal have in common. A cell never written still has colour
// "0", which differs from the "0;37;40" of a blank in 0x07, so blanks left undrawn are noticed
// too.
void expect_shows(const Term &t, const Screen &s) {
    for (int r = 1; r <= 25 && r <= t.rows; r++)
        for (int c = 1; c <= 80 && c <= t.cols; c++) {
            ASSERT_EQ(t.ch[r][c], plat::cp437_utf8(s.ch[r - 1][c - 1])) << c << "," << r;
            ASSERT_EQ(t.sgr[r][c], plat::term::sgr_params(s.attr[r - 1][c - 1], ColourMode::ansi16))
                << c << "," << r;
        }
}

TEST(TerminalWriter, FirstFrameThenOnlyChanges) {
    Screen s = blank();
    s.ch[0][0] = 0xc9;
    s.ch[0][79] = 0xbb;
    s.ch[24][79] = 0xbc;
    put(s, 15, 24, "Press ENTER", 0x1f);
    s.cur_x = 40;
    s.cur_y = 12;
    ScreenWriter w;
    Term t(25, 80);
    std::string out;
    w.frame(s, "A: disk 1 of 3", 25, 80, &out);
    t.run(out);
    expect_shows(t, s);
    EXPECT_EQ(t.ch[1][1], "\u2554");
    EXPECT_EQ(t.ch[25][80], "\u255d");
    EXPECT_EQ(t.x, 40);
    EXPECT_EQ(t.y, 12);

    // Unchanged: nothing is sent.
    out.clear();
    // out is emptied before each frame so that it holds the bytes of that frame alone.
    w.frame(s, "A: disk 1 of 3", 25, 80, &out);
    EXPECT_EQ(out, "");

    // One word changed: only its cells are sent, and the terminal matches.
    put(s, 2, 5, "Hi", 0x4f);
    s.cur_x = 4;
    s.cur_y = 5;
    out.clear();
    w.frame(s, "A: disk 1 of 3", 25, 80, &out);
    t.run(out);
    expect_shows(t, s);
    // A move such as ESC [5;2H takes 6 bytes, the colour 10 and the word 2. The limit leaves room
    // for a few more moves but not for a redraw.
    EXPECT_LT(out.size(), 40u) << out;
    EXPECT_EQ(t.x, 4);
    EXPECT_EQ(t.y, 5);

    // The cursor alone moved.
    s.cur_x = 1;
    out.clear();
    w.frame(s, "A: disk 1 of 3", 25, 80, &out);
    t.run(out);
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(out.find("Hi"), std::string::npos);

    // After invalidate everything is drawn again.
    w.invalidate();
    // A new model knows nothing of earlier frames, so cells the writer still took for drawn would
    // show up as wrong.
    Term fresh(25, 80);
    out.clear();
    w.frame(s, "", 25, 80, &out);
    fresh.run(out);
    expect_shows(fresh, s);
}

TEST(TerminalWriter, StatusLineWhereThereIsRoom) {
    Screen s = blank();
    ScreenWriter w;
    Term t(30, 100);
    std::string out;
    w.frame(s, " A: disk 1 of 3", 30, 100, &out);
    t.run(out);
    // Row 26 is the first one below the 25 rows of the PC screen.
    EXPECT_EQ(t.row_text(26).substr(0, 16), " A: disk 1 of 3 ");
    EXPECT_EQ(t.sgr[26][2], "0;7");

    out.clear();
    w.frame(s, " A: disk 2 of 3", 30, 100, &out);
    t.run(out);
    EXPECT_EQ(t.row_text(26).substr(0, 16), " A: disk 2 of 3 ");
    EXPECT_LT(out.size(), 60u) << "only the status line is sent again";

    // No row 26: no status line, and nothing is drawn outside the terminal.
    ScreenWriter small;
    Term t2(25, 80);
    out.clear();
    small.frame(s, " A: disk 1 of 3", 25, 80, &out);
    t2.run(out);
    EXPECT_EQ(out.find("disk"), std::string::npos);
}

TEST(TerminalWriter, ClipsToASmallerTerminal) {
    Screen s = blank();
    // Row 24 lies below the 20 rows of the terminal and the text also runs past column 72, so none
    // of it may be sent.
    put(s, 70, 24, "0123456789", 0x1f);
    ScreenWriter w;
    Term t(20, 72);
    std::string out;
    w.frame(s, "status", 20, 72, &out);
    t.run(out); // the model flags every write outside its 72x20 cells
    expect_shows(t, s);
}

TEST(TerminalWriter, LastScreenText) {
    Screen s = blank();
    char buf[plat::screen_dump_max];
    // Trailing blanks and empty rows at the end are dropped, so a blank screen gives no text at
    // all.
    EXPECT_EQ(plat::term::screen_text(s, buf, sizeof buf), 0u);

    put(s, 1, 1, "FORGE LEDGER not installed", 0x07);
    size_t n = plat::term::screen_text(s, buf, sizeof buf);
    EXPECT_EQ(std::string(buf, n), "FORGE LEDGER not installed\n");

    s.ch[2][0] = 0xc8;
    s.ch[2][1] = 0; // character 0 shows as a blank
    s.ch[2][2] = 0xbc;
    n = plat::term::screen_text(s, buf, sizeof buf);
    // The empty second row lies between two rows with text and therefore stays as an empty line.
    EXPECT_EQ(std::string(buf, n), "FORGE LEDGER not installed\n\n\u255a \u255d\n");

    // A buffer too small is never overrun and stays terminated.
    char tiny[10];
    n = plat::term::screen_text(s, tiny, sizeof tiny);
    // n leaves out the terminating zero, so it has to stay below the buffer size for tiny[n] to
    // lie inside.
    EXPECT_LT(n, sizeof tiny);
    EXPECT_EQ(tiny[n], 0);
}

} // namespace

namespace {

// The message for a terminal too small fits whatever is left of it, and says
// everything when there are rows enough.
TEST(TerminalTooSmall, MessageWrapsToTheTerminal) {
    // whole is false where the rows cannot hold the full message; there only the size limits are
    // checked.
    struct Case {
        int cols, rows;
        bool whole;
    } cases[] = {{80, 24, true}, {79, 60, true}, {40, 30, true}, {20, 40, true}, {30, 3, false}, {1, 2, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
        std::vector<std::string> lines = plat::term::too_small_lines(c.cols, c.rows);
        EXPECT_LE(lines.size(), (size_t)c.rows);
        std::string joined;
        for (const std::string &l : lines) {
            // The last column stays free, except on a terminal one column wide, where a line may
            // have one character.
            EXPECT_LE(l.size(), (size_t)(c.cols > 1 ? c.cols - 1 : 1)) << l;
            // Joining wrapped lines with a blank lets a sentence be found wherever it was broken.
            joined += l.empty() ? "\n" : l + " ";
        }
        std::string size = "this one has " + std::to_string(c.cols) + " by " + std::to_string(c.rows) + ".";
        if (c.whole) {
            EXPECT_NE(joined.find(size), std::string::npos) << joined;
            EXPECT_NE(joined.find("Ctrl-C ends it."), std::string::npos) << joined;
            EXPECT_NE(joined.find("Keys typed meanwhile are ignored."), std::string::npos) << joined;
        }
    }
    // This sentence has 79 characters, just what 80 columns allow with the last one free, so it
    // must not be wrapped.
    EXPECT_EQ(plat::term::too_small_lines(80, 24).at(0),
              "The PC screen needs a terminal of 80 columns by 25 rows; this one has 80 by 24.");
}

} // namespace
