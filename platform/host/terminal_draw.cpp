// The PC screen as ANSI escape sequences: colours, and a writer that sends
// only the cells that changed since its last frame.
#include "platform/host/terminal.h"

#include <cstdio>
#include <cstring>

namespace plat::term {

namespace {

// Maps PC colour order (blue 1, red 4) to ANSI order (red 1, blue 4).
const int ansi_of_pc[8] = {0, 4, 2, 6, 1, 5, 3, 7};

// The PC's own palette, for terminals that take 24-bit colour.
const uint8_t pc_rgb[16][3] = {
    {0x00, 0x00, 0x00}, {0x00, 0x00, 0xaa}, {0x00, 0xaa, 0x00}, {0x00, 0xaa, 0xaa},
    {0xaa, 0x00, 0x00}, {0xaa, 0x00, 0xaa}, {0xaa, 0x55, 0x00}, {0xaa, 0xaa, 0xaa},
    {0x55, 0x55, 0x55}, {0x55, 0x55, 0xff}, {0x55, 0xff, 0x55}, {0x55, 0xff, 0xff},
    {0xff, 0x55, 0x55}, {0xff, 0x55, 0xff}, {0xff, 0xff, 0x55}, {0xff, 0xff, 0xff},
};

void append_num(std::string *out, int n) {
    char b[16];
    snprintf(b, sizeof b, "%d", n);
    *out += b;
}

} // namespace

std::string sgr_params(uint8_t attr, ColourMode mode) {
    const int fg = attr & 0x0f, bg = (attr >> 4) & 0x0f; // bit 7: bright background
    std::string s = "0";
    char b[40];
    switch (mode) {
    case ColourMode::rgb:
        snprintf(b, sizeof b, ";38;2;%d;%d;%d;48;2;%d;%d;%d", pc_rgb[fg][0], pc_rgb[fg][1], pc_rgb[fg][2],
                 pc_rgb[bg][0], pc_rgb[bg][1], pc_rgb[bg][2]);
        s += b;
        break;
    case ColourMode::ansi16:
        snprintf(b, sizeof b, ";%d;%d", (fg & 8 ? 90 : 30) + ansi_of_pc[fg & 7],
                 (bg & 8 ? 100 : 40) + ansi_of_pc[bg & 7]);
        s += b;
        break;
    case ColourMode::ansi8:
        snprintf(b, sizeof b, "%s;%d;%d", fg & 8 ? ";1" : "", 30 + ansi_of_pc[fg & 7],
                 40 + ansi_of_pc[bg & 7]);
        s += b;
        break;
    }
    return s;
}

void ScreenWriter::move(int x, int y, std::string *out) {
    if (x == x_ && y == y_) return;
    *out += "\x1b[";
    append_num(out, y);
    *out += ';';
    append_num(out, x);
    *out += 'H';
    x_ = x;
    y_ = y;
}

void ScreenWriter::set_attr(uint8_t a, std::string *out) {
    if (attr_now_ == a) return;
    *out += "\x1b[";
    *out += sgr_params(a, mode_);
    *out += 'm';
    attr_now_ = a;
}

void ScreenWriter::frame(const Screen &s, const std::string &status, int rows, int cols, std::string *out) {
    const size_t start = out->size();
    *out += "\x1b[?25l"; // no cursor flicker while cells are written
    if (!valid_) {
        *out += "\x1b[0m\x1b[H\x1b[2J";
        x_ = y_ = 1;
        attr_now_ = -1;
        status_.clear();
    }
    const int nr = rows < 25 ? rows : 25, nc = cols < 80 ? cols : 80;
    bool drawn = false;
    for (int r = 0; r < nr; r++)
        for (int c = 0; c < nc; c++) {
            const uint8_t ch = s.ch[r][c], a = s.attr[r][c];
            if (valid_ && ch_[r][c] == ch && attr_[r][c] == a) continue;
            move(c + 1, r + 1, out);
            set_attr(a, out);
            *out += cp437_utf8(ch);
            ch_[r][c] = ch;
            attr_[r][c] = a;
            // Past the last column the terminal's own idea of the cursor
            // is its business: place it afresh next time.
            x_ = c + 2 > nc ? -1 : x_ + 1;
            drawn = true;
        }
    if (rows >= 26 && (!valid_ || status != status_)) {
        move(1, 26, out);
        *out += "\x1b[0;7m";
        attr_now_ = -1;
        std::string line = status.substr(0, (size_t)(cols > 0 ? cols : 0));
        *out += line;
        *out += "\x1b[0m\x1b[K";
        x_ = -1;
        status_ = status;
        drawn = true;
    }
    valid_ = true;
    int cx = s.cur_x, cy = s.cur_y;
    if (cx < 1) cx = 1;
    if (cx > 80) cx = 80;
    if (cy < 1) cy = 1;
    if (cy > 25) cy = 25;
    if (!drawn && cx == x_ && cy == y_) {
        out->resize(start); // nothing changed
        return;
    }
    move(cx, cy, out);
    *out += "\x1b[?25h";
}

std::vector<std::string> too_small_lines(int cols, int rows) {
    char size[160];
    snprintf(size, sizeof size, "The PC screen needs a terminal of 80 columns by 25 rows; this one has %d by %d.",
             cols, rows);
    const std::string paras[] = {
        size,
        "Make the terminal larger and the program goes on where it stands. Ctrl-C ends it.",
        "Keys typed meanwhile are ignored.",
    };
    // Stop short of the last column, since a terminal may scroll on a full
    // last row.
    const size_t w = cols > 1 ? (size_t)cols - 1 : 1;
    std::vector<std::string> lines;
    for (const std::string &p : paras) {
        if (!lines.empty()) lines.emplace_back();
        for (size_t i = 0; i < p.size();) {
            size_t n = p.size() - i;
            if (n > w) {
                n = w;
                size_t sp = p.rfind(' ', i + w);
                if (sp != std::string::npos && sp > i) n = sp - i; // else a word longer than the line is cut
            }
            lines.push_back(p.substr(i, n));
            i += n;
            while (i < p.size() && p[i] == ' ')
                i++;
        }
    }
    if (rows >= 0 && lines.size() > (size_t)rows) lines.resize((size_t)rows);
    return lines;
}

size_t screen_text(const Screen &s, char *buf, size_t cap) {
    if (cap == 0) return 0;
    size_t n = 0, keep = 0; // keep: length up to the end of the last row with text
    for (int r = 0; r < 25; r++) {
        int last = 79;
        while (last >= 0 && (s.ch[r][last] == 0 || s.ch[r][last] == ' '))
            last--;
        for (int c = 0; c <= last; c++) {
            const char *u = cp437_utf8(s.ch[r][c]);
            size_t l = strlen(u);
            if (n + l + 1 >= cap) break;
            memcpy(buf + n, u, l);
            n += l;
        }
        if (n + 2 > cap) break;
        buf[n++] = '\n';
        if (last >= 0) keep = n;
    }
    buf[keep] = 0;
    return keep;
}

} // namespace plat::term
