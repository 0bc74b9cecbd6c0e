// The live terminal: the 80x25 PC screen drawn in a host terminal, keys
// read from it.  The pieces without I/O (colours, the diff writer, the key
// decoder) are declared here so they can be tested on their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host/runtime.h"

namespace plat {

// Create the terminal front end on the terminal of standard input.  A
// terminal that cannot address the cursor gets a one-line message on
// stderr and the program ends with status 1.  One smaller than 80x25 shows
// a message in place of the screen, and the program waits until it grows.
Frontend *make_terminal_frontend();

namespace term {

// How colours are sent: the terminal's 8 colours (bright foregrounds as
// bold), its 16 colours, or the PC's own palette as 24-bit colour.
enum class ColourMode { ansi8, ansi16, rgb };

// SGR parameters ("0;97;44") for a PC attribute byte.  Bit 7 (blink on the
// PC) is shown as a bright background.
std::string sgr_params(uint8_t attr, ColourMode mode);

// The extended key codes the front end keeps to itself: both swap disks.
constexpr int key_f12 = 0x100 | 0x86;
constexpr int key_ctrl_f4 = 0x100 | 0x61;

// Turns terminal bytes into DOS key codes (0..255, or 0x100 | scan code).
class KeyDecoder {
  public:
    // Key sequences this terminal sends, from terminfo; tried before the
    // built-in forms (CSI and SS3 sequences as xterm-like terminals send).
    void add_sequence(const std::string &seq, int code);
    void feed(const char *bytes, size_t n);
    // The next key; none (-1) when no bytes are left, or when what is left
    // may be the start of a longer sequence and more bytes could follow.
    // With flush set, such a prefix is resolved as it stands: a lone ESC is
    // the ESC key, a sequence cut short is dropped.
    static constexpr int none = -1;
    int next(bool flush);
    // True when bytes are held that next() would only resolve with flush.
    bool pending() const { return !buf_.empty(); }

  private:
    // Returns the length of a complete sequence at the front and sets its
    // key (none for a sequence to drop); returns 0 when there is only a
    // prefix and -1 when it is no sequence.
    int match(int *code) const;
    std::vector<std::pair<std::string, int>> seqs_;
    std::string buf_;
};

// Draws the PC screen into a terminal as escape sequences, sending only
// the cells that differ from what it sent before.
class ScreenWriter {
  public:
    explicit ScreenWriter(ColourMode mode = ColourMode::ansi16) : mode_(mode) {}
    // Forget what the terminal shows (after a clear or a resize).
    void invalidate() { valid_ = false; }
    // Append to out what brings the terminal from the last frame to s; the
    // terminal shows rows x cols cells (cells beyond are not drawn).  The
    // status text goes on row 26 when the terminal has one.
    void frame(const Screen &s, const std::string &status, int rows, int cols, std::string *out);

  private:
    void move(int x, int y, std::string *out); // 1-based terminal position
    void set_attr(uint8_t a, std::string *out);
    ColourMode mode_;
    bool valid_ = false;
    uint8_t ch_[25][80] = {};
    uint8_t attr_[25][80] = {};
    std::string status_;
    int x_ = -1, y_ = -1; // where the terminal cursor is, -1 unknown
    int attr_now_ = -1;   // attribute in force, -1 unknown or default
};

// The screen's text as the program left it: rows with trailing blanks cut,
// trailing empty rows dropped, each row ending in a line feed.  Written into
// buf without allocating (for a signal handler); returns its length.
size_t screen_text(const Screen &s, char *buf, size_t cap);

// The message shown in place of the screen while the terminal (cols x
// rows) is too small for it: word-wrapped lines, as many as fit.
std::vector<std::string> too_small_lines(int cols, int rows);

// What terminfo says about the terminal (TERM) that the front end uses.
struct Caps {
    std::string enter, leave; // alternate screen and keypad mode on / off
    std::string wrap_off, wrap_on;
    int colours = 8;
    std::vector<std::pair<std::string, int>> keys; // key sequences and their DOS keys
};
// False with a message when the terminal cannot address the cursor.
bool load_caps(int fd, Caps *caps, std::string *error);

} // namespace term
} // namespace plat
