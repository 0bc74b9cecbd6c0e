// Terminal key sequences to DOS keys: ordinary bytes as they are, the
// function, cursor and editing keys as extended keys (0, then the scan
// code), ESC alone as ESC.
#include "platform/host/terminal.h"

#include <cstring>

namespace plat::term {

namespace {

constexpr char esc = 0x1b;

int ext(int scan) {
    return 0x100 | scan;
}

// Modifier bits of an xterm-style parameter (2 shift, 3 alt, 5 ctrl ...).
enum { mod_shift = 1, mod_alt = 2, mod_ctrl = 4 };

int mods_of(int param) {
    return param >= 2 && param <= 16 ? (param - 1) & 7 : 0;
}

// Function key n (1..12) with modifiers.
int fkey(int n, int mods) {
    if (n < 1 || n > 12) return KeyDecoder::none;
    if (n <= 10) {
        if (mods & mod_ctrl) return ext(0x5d + n);
        if (mods & mod_alt) return ext(0x67 + n);
        if (mods & mod_shift) return ext(0x53 + n);
        return ext(0x3a + n);
    }
    int k = n - 11; // F11 0, F12 1
    if (mods & mod_ctrl) return ext(0x89 + k);
    if (mods & mod_alt) return ext(0x8b + k);
    if (mods & mod_shift) return ext(0x87 + k);
    return ext(0x85 + k);
}

// The cursor and editing block: plain, ctrl and alt scan codes.
struct NavKey {
    char name;
    int plain, ctrl, alt;
};
const NavKey nav_keys[] = {
    {'U', 0x48, 0x8d, 0x98}, // up
    {'D', 0x50, 0x91, 0xa0}, // down
    {'L', 0x4b, 0x73, 0x9b}, // left
    {'R', 0x4d, 0x74, 0x9d}, // right
    {'H', 0x47, 0x77, 0x97}, // home
    {'E', 0x4f, 0x75, 0x9f}, // end
    {'u', 0x49, 0x84, 0x99}, // page up
    {'d', 0x51, 0x76, 0xa1}, // page down
    {'I', 0x52, 0x92, 0xa2}, // insert
    {'X', 0x53, 0x93, 0xa3}, // delete
};

int nav(char name, int mods) {
    for (const NavKey &k : nav_keys)
        if (k.name == name) {
            if (mods & mod_ctrl) return ext(k.ctrl);
            if (mods & mod_alt) return ext(k.alt);
            return ext(k.plain);
        }
    return KeyDecoder::none;
}

// Alt with a letter or digit: the key's scan code.
int alt_key(unsigned char c) {
    static const char rows[] = "qwertyuiop\0\0\0\0asdfghjkl\0\0\0\0\0zxcvbnm";
    if (c >= 'A' && c <= 'Z') c = (unsigned char)(c - 'A' + 'a');
    if (c >= 'a' && c <= 'z') {
        for (int i = 0; i < (int)sizeof rows - 1; i++)
            if (rows[i] == (char)c) return ext(0x10 + i);
    }
    if (c >= '1' && c <= '9') return ext(0x78 + (c - '1'));
    if (c == '0') return ext(0x81);
    return KeyDecoder::none;
}

// Finds the code page 437 character that shows a code point, -1 if none.
int cp437_of(unsigned long cp) {
    if (cp < 0x80) return (int)cp;
    char utf[5] = {};
    if (cp < 0x800) {
        utf[0] = (char)(0xc0 | (cp >> 6));
        utf[1] = (char)(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        utf[0] = (char)(0xe0 | (cp >> 12));
        utf[1] = (char)(0x80 | ((cp >> 6) & 0x3f));
        utf[2] = (char)(0x80 | (cp & 0x3f));
    } else {
        return -1;
    }
    for (int c = 0x80; c < 0x100; c++)
        if (strcmp(cp437_utf8((uint8_t)c), utf) == 0) return c;
    return -1;
}

int ss3_key(char c, int mods);

// Finds the key of a complete CSI sequence from its parameters p (count n)
// and its final byte.
int csi_key(const int *p, int n, char final) {
    int mods = n >= 2 ? mods_of(p[1]) : 0;
    switch (final) {
    case 'A':
    case 'B':
    case 'C':
    case 'D':
    case 'H':
    case 'F':
    case 'P':
    case 'Q':
    case 'R':
    case 'S':
        return ss3_key(final, mods); // the same keys as their SS3 forms
    case 'Z':
        return ext(0x0f); // shift-tab
    case '~':
        if (n < 1) return KeyDecoder::none;
        switch (p[0]) {
        case 1:
        case 7:
            return nav('H', mods);
        case 2:
            return nav('I', mods);
        case 3:
            return nav('X', mods);
        case 4:
        case 8:
            return nav('E', mods);
        case 5:
            return nav('u', mods);
        case 6:
            return nav('d', mods);
        case 11:
        case 12:
        case 13:
        case 14:
        case 15:
            return fkey(p[0] - 10, mods);
        case 17:
        case 18:
        case 19:
        case 20:
        case 21:
            return fkey(p[0] - 11, mods);
        case 23:
        case 24:
            return fkey(p[0] - 12, mods);
        }
        return KeyDecoder::none;
    }
    return KeyDecoder::none;
}

int ss3_key(char c, int mods) {
    switch (c) {
    case 'A':
        return nav('U', mods);
    case 'B':
        return nav('D', mods);
    case 'C':
        return nav('R', mods);
    case 'D':
        return nav('L', mods);
    case 'H':
        return nav('H', mods);
    case 'F':
        return nav('E', mods);
    case 'P':
        return fkey(1, mods);
    case 'Q':
        return fkey(2, mods);
    case 'R':
        return fkey(3, mods);
    case 'S':
        return fkey(4, mods);
    case 'M':
        return 13; // keypad enter
    }
    return KeyDecoder::none;
}

} // namespace

void KeyDecoder::add_sequence(const std::string &seq, int code) {
    if (seq.size() < 2) return; // a single byte is that byte's key anyway
    seqs_.emplace_back(seq, code);
}

void KeyDecoder::feed(const char *bytes, size_t n) {
    buf_.append(bytes, n);
}

int KeyDecoder::match(int *code) const {
    const size_t n = buf_.size();
    // Sequences this terminal declares, the longest that matches.
    size_t best = 0;
    bool prefix = false;
    for (const auto &[seq, key] : seqs_) {
        if (n >= seq.size()) {
            if (buf_.compare(0, seq.size(), seq) == 0 && seq.size() > best) {
                best = seq.size();
                *code = key;
            }
        } else if (seq.compare(0, n, buf_) == 0) {
            prefix = true;
        }
    }
    if (best > 0) return (int)best;
    if (prefix) return 0;

    if (n < 2) return 0;
    const char kind = buf_[1];
    if (kind == '[') {
        // Linux console function keys: ESC [ [ A .. E.
        if (n >= 3 && buf_[2] == '[') {
            if (n < 4) return 0;
            char c = buf_[3];
            *code = c >= 'A' && c <= 'E' ? fkey(c - 'A' + 1, 0) : none;
            return 4;
        }
        int p[8] = {};
        int np = 0;
        bool digit = false;
        for (size_t i = 2; i < n; i++) {
            unsigned char c = (unsigned char)buf_[i];
            if (c >= '0' && c <= '9') {
                if (np < 8 && p[np] < 10000) p[np] = p[np] * 10 + (c - '0');
                digit = true;
            } else if (c == ';') {
                np++;
                digit = false;
            } else if (c >= 0x20 && c <= 0x3f) {
                // other parameter and intermediate bytes: a sequence we drop
            } else if (c >= 0x40 && c <= 0x7e) {
                int count = np + (digit || np > 0 ? 1 : 0);
                if (count > 8) count = 8;
                *code = csi_key(p, count, (char)c);
                return (int)(i + 1);
            } else {
                *code = none; // broken: drop what came so far
                return (int)i;
            }
        }
        return 0;
    }
    if (kind == 'O') {
        // SS3, possibly with a modifier digit before the final byte.
        size_t i = 2;
        int mods = 0;
        while (i < n && buf_[i] >= '0' && buf_[i] <= '9')
            mods = mods_of(buf_[i++] - '0');
        if (i >= n) return 0;
        *code = ss3_key(buf_[i], mods);
        return (int)(i + 1);
    }
    return -1;
}

int KeyDecoder::next(bool flush) {
    while (!buf_.empty()) {
        const unsigned char c = (unsigned char)buf_[0];
        if (c == esc) {
            int code = none;
            int len = match(&code);
            if (len > 0) {
                buf_.erase(0, (size_t)len);
                if (code == none) continue;
                return code;
            }
            if (len == 0 && !flush) return none; // wait: more may follow
            if (len == 0) {
                // Cut short by the timeout: a lone ESC is the key, the
                // start of a sequence is dropped.
                bool lone = buf_.size() == 1;
                buf_.clear();
                if (lone) return 27;
                continue;
            }
            // ESC then an ordinary byte: Alt with a letter or digit, else
            // ESC on its own and the byte after it as its own key.
            int alt = alt_key((unsigned char)buf_[1]);
            if (alt != none) {
                buf_.erase(0, 2);
                return alt;
            }
            buf_.erase(0, 1);
            return 27;
        }
        if (c < 0x80) {
            buf_.erase(0, 1);
            if (c == 0x7f) return 8; // the other backspace
            if (c == 0) return ext(0x03);
            return c;
        }
        // A UTF-8 sequence is the code page 437 character it shows, if there
        // is one.
        int len = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (len == 1) {
            buf_.erase(0, 1);
            continue;
        }
        if ((int)buf_.size() < len) {
            if (!flush) return none;
            buf_.clear();
            return none;
        }
        unsigned long cp = c & (0x3f >> (len - 1));
        bool ok = true;
        for (int i = 1; i < len; i++) {
            unsigned char b = (unsigned char)buf_[i];
            if ((b & 0xc0) != 0x80) ok = false;
            cp = (cp << 6) | (b & 0x3f);
        }
        buf_.erase(0, ok ? (size_t)len : 1);
        if (!ok) continue;
        int k = cp437_of(cp);
        if (k >= 0) return k;
    }
    return none;
}

} // namespace plat::term
