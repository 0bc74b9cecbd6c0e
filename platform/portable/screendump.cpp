// The screen dump format and the code page 437 table (see screendump.h).
#include "platform/portable/screendump.h"

#include <stdint.h>

namespace screendump {

namespace {

// Code page 437 as Unicode code points where it is not ASCII: characters
// 0 to 31 (0 shows as a blank), then 127 to 255; 32 to 126 are themselves.
constexpr uint16_t cp437_low[32] = {
    0x0020, 0x263a, 0x263b, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25d8, 0x25cb, 0x25d9, 0x2642, 0x2640,
    0x266a, 0x266b, 0x263c, 0x25ba, 0x25c4, 0x2195, 0x203c, 0x00b6, 0x00a7, 0x25ac, 0x21a8, 0x2191, 0x2193,
    0x2192, 0x2190, 0x221f, 0x2194, 0x25b2, 0x25bc,
};
// Indexed by the character less 127, so the order and the count of 129 must stay: entry 0 is
// character 127 and entry 128 is character 255.
constexpr uint16_t cp437_high[129] = {
    0x2302, 0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7, 0x00ea, 0x00eb, 0x00e8, 0x00ef,
    0x00ee, 0x00ec, 0x00c4, 0x00c5, 0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9, 0x00ff,
    0x00d6, 0x00dc, 0x00a2, 0x00a3, 0x00a5, 0x20a7, 0x0192, 0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1,
    0x00aa, 0x00ba, 0x00bf, 0x2310, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb, 0x2591, 0x2592, 0x2593,
    0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255d, 0x255c, 0x255b, 0x2510,
    0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x255e, 0x255f, 0x255a, 0x2554, 0x2569, 0x2566, 0x2560,
    0x2550, 0x256c, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256b, 0x256a, 0x2518,
    0x250c, 0x2588, 0x2584, 0x258c, 0x2590, 0x2580, 0x03b1, 0x00df, 0x0393, 0x03c0, 0x03a3, 0x03c3, 0x00b5,
    0x03c4, 0x03a6, 0x0398, 0x03a9, 0x03b4, 0x221e, 0x03c6, 0x03b5, 0x2229, 0x2261, 0x00b1, 0x2265, 0x2264,
    0x2320, 0x2321, 0x00f7, 0x2248, 0x00b0, 0x2219, 0x00b7, 0x221a, 0x207f, 0x00b2, 0x25a0, 0x00a0,
};

// Character 0xc4 (196), for example, takes cp437_high[69], which is 0x2500, the horizontal line.
constexpr unsigned code_point(unsigned char c) {
    return c < 32 ? cp437_low[c] : c < 127 ? c : cp437_high[c - 127];
}

// The table as UTF-8, built at compile time.
struct Utf8Table {
    // No code point here needs more than three bytes, so the zero fill leaves a NUL after each
    // sequence and every entry can be used as a C string.
    char text[256][4] = {};
    constexpr Utf8Table() {
        for (int i = 0; i < 256; i++) {
            unsigned c = code_point((unsigned char)i);
            char *o = text[i];
            if (c < 0x80) {
                o[0] = (char)c;
            } else if (c < 0x800) {
                o[0] = (char)(0xc0 | (c >> 6));
                o[1] = (char)(0x80 | (c & 0x3f));
            } else {
                // Three bytes carry 4, 6 and 6 bits of the code point: 0x2500 becomes e2 94 80.
                o[0] = (char)(0xe0 | (c >> 12));
                o[1] = (char)(0x80 | ((c >> 6) & 0x3f));
                o[2] = (char)(0x80 | (c & 0x3f));
            }
        }
    }
};

constexpr Utf8Table utf8 = Utf8Table();

// One line of output, gathered before it is handed on. The text gets no NUL, so len alone tells
// where it ends; put and num silently cut what goes past max_line.
struct Line {
    char text[max_line + 1];
    unsigned len = 0;
    void put(const char *s) {
        while (*s && len < max_line)
            text[len++] = *s++;
    }
    // A code page 437 character as UTF-8, from the table of code points
    // (the DOS build has no room for the UTF-8 table as well).
    void put437(unsigned char ch) {
        // There is no test of len here, so the room must be there beforehand: a row of 80
        // characters at three bytes each, with its line end, takes 241 bytes.
        unsigned c = code_point(ch);
        if (c < 0x80) {
            text[len++] = (char)c;
        } else if (c < 0x800) {
            text[len++] = (char)(0xc0 | (c >> 6));
            text[len++] = (char)(0x80 | (c & 0x3f));
        } else {
            text[len++] = (char)(0xe0 | (c >> 12));
            text[len++] = (char)(0x80 | ((c >> 6) & 0x3f));
            text[len++] = (char)(0x80 | (c & 0x3f));
        }
    }
    void num(unsigned long v) {
        char tmp[24];
        int n = 0;
        // The digits come out lowest first and are then copied backwards. The test stands at the
        // end so that 0 still gives one digit.
        do {
            tmp[n++] = (char)('0' + v % 10);
            v /= 10;
        } while (v);
        while (n > 0 && len < max_line)
            text[len++] = tmp[--n];
    }
};

} // namespace

// The result points into the constant table, so it stays valid and is not the caller's to free.
const char *cp437_utf8(unsigned char c) {
    return utf8.text[c];
}

// Hands out one head line, 25 rows of characters and 25 rows of attributes, each in its own call
// of out. The first refusal ends the dump with false, and what was already handed out stays out.
bool write(const Head &h, RowFn row, void *row_ctx, OutFn out, void *out_ctx) {
    static const char hex[] = "0123456789abcdef";
    Line l;
    // The order here is the order in the dump, and each label brings its own blanks, as in "mode 3
    // cursor 0 0 window 0 0 79 24 bells 0".
    const struct {
        const char *before;
        unsigned long value;
    } head[] = {{"mode ", (unsigned long)h.mode},   {" cursor ", (unsigned long)h.cur_x},
                {" ", (unsigned long)h.cur_y},      {" window ", (unsigned long)h.win_l},
                {" ", (unsigned long)h.win_t},      {" ", (unsigned long)h.win_r},
                {" ", (unsigned long)h.win_b},      {" bells ", h.bells}};
    for (const auto &f : head) {
        l.put(f.before);
        l.num(f.value);
    }
    l.put("\n");
    if (!out(out_ctx, l.text, l.len)) return false;
    unsigned char ch[80], at[80];
    for (int pass = 0; pass < 2; pass++) {
        for (int r = 0; r < 25; r++) {
            // Both arrays are filled in both passes though each pass uses one, so row is asked
            // twice for every row and must answer the same for characters and attributes to agree.
            row(row_ctx, r, ch, at);
            Line t;
            for (int c = 0; c < 80; c++) {
                if (pass == 0) {
                    t.put437(ch[c]);
                } else {
                    // Two digits for each attribute, high half first: 0x1f is written as 1f, and a
                    // row is 160 digits and the line end.
                    t.text[t.len++] = hex[at[c] >> 4];
                    t.text[t.len++] = hex[at[c] & 15];
                }
            }
            t.text[t.len++] = '\n';
            if (!out(out_ctx, t.text, t.len)) return false;
        }
    }
    return true;
}

} // namespace screendump
