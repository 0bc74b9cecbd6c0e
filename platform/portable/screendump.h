// The screen dump (51 lines: the state line, 25 rows of text as UTF-8,
// 25 rows of attributes in hex) and code page 437 as UTF-8, shared by
// every target so that all write the same bytes.  No allocation: the dump
// goes out through a callback a line at a time.
#ifndef PLATFORM_PORTABLE_SCREENDUMP_H
#define PLATFORM_PORTABLE_SCREENDUMP_H

namespace screendump {

// Returns a code page 437 character as NUL-terminated UTF-8 (0 as a blank).
const char *cp437_utf8(unsigned char c);

struct Head {
    int mode, cur_x, cur_y, win_l, win_t, win_r, win_b; // screen coordinates
    unsigned long bells;
};

// Fills in row r (0..24) of the screen: characters and attributes.
typedef void (*RowFn)(void *ctx, int r, unsigned char ch[80], unsigned char at[80]);
// Takes a piece of the dump text; returning false (a write failed) stops
// the dump.
typedef bool (*OutFn)(void *ctx, const char *text, unsigned n);

// The longest line (a text row: 80 characters of up to 3 bytes, the LF).
enum { max_line = 80 * 3 + 1 };

// Writes the dump; false when out refused a piece.
bool write(const Head &h, RowFn row, void *row_ctx, OutFn out, void *out_ctx);

} // namespace screendump

#endif
