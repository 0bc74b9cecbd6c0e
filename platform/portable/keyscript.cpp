// The streamed key script reader and its delivery (see keyscript.h).
#include "platform/portable/keyscript.h"

#include <stddef.h>
#include <string.h>

namespace keyscript {

namespace {

struct Named {
    const char *name;
    int code;
};

const Named named_keys[] = {
    {"ENTER", 13},
    {"ESC", 27},
    {"BS", 8},
    {"TAB", 9},
    {"SPACE", 32},
    {"LT", '<'},
    {"F1", 0x100 | 0x3b},
    {"F2", 0x100 | 0x3c},
    {"F3", 0x100 | 0x3d},
    {"F4", 0x100 | 0x3e},
    {"F5", 0x100 | 0x3f},
    {"F6", 0x100 | 0x40},
    {"F7", 0x100 | 0x41},
    {"F8", 0x100 | 0x42},
    {"F9", 0x100 | 0x43},
    {"F10", 0x100 | 0x44},
    {"UP", 0x100 | 0x48},
    {"DOWN", 0x100 | 0x50},
    {"LEFT", 0x100 | 0x4b},
    {"RIGHT", 0x100 | 0x4d},
};

int up(int c) {
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

// Case-blind comparison of a word with an upper-case name.
bool is(const char *w, const char *name) {
    while (*w && *name && up((unsigned char)*w) == *name) {
        w++;
        name++;
    }
    return !*w && !*name;
}

bool alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool digit(int c) {
    return c >= '0' && c <= '9';
}

// True when the whole word is a decimal number in [lo, hi]; the value goes
// to *out.
bool decimal(const char *s, int lo, int hi, int *out) {
    size_t n = strlen(s);
    if (n == 0 || n > 6) return false;
    int v = 0;
    for (; *s; s++) {
        if (!digit((unsigned char)*s)) return false;
        v = v * 10 + (*s - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Splits a copy of a token's text into words at runs of blanks.
struct Words {
    char text[max_token + 1];
    const char *w[8];
    int n;
};

void split(const char *body, Words *ws) {
    strcpy(ws->text, body);
    ws->n = 0;
    char *p = ws->text;
    while (*p) {
        while (*p == ' ')
            *p++ = 0;
        if (!*p) break;
        if (ws->n == 8) {
            ws->n = 9; // more words than any token has
            return;
        }
        ws->w[ws->n++] = p;
        while (*p && *p != ' ')
            p++;
    }
}

// Reads a key given by name from word `from` on (ENTER, F1, LT, KEY n);
// returns -1 when the words name no key.
int key_by_name(const Words &ws, int from) {
    int n = ws.n - from;
    if (n <= 0) return -1;
    const char *first = ws.w[from];
    if (is(first, "KEY")) {
        int v;
        if (n == 2 && decimal(ws.w[from + 1], 0, 255, &v)) return v;
        return -1;
    }
    if (n != 1) return -1;
    for (const Named &k : named_keys)
        if (is(first, k.name)) return k.code;
    return -1;
}

// A dump name becomes part of a file name, so it may hold no separators
// and no "..".
bool dump_name_ok(const char *s) {
    size_t n = strlen(s);
    if (n == 0 || n > 64 || s[0] == '.') return false;
    for (; *s; s++) {
        int c = (unsigned char)*s;
        if (!alpha(c) && !digit(c) && c != '_' && c != '-' && c != '.') return false;
    }
    return true;
}

// Appends to a fixed text, cut at its end.
struct Text {
    char *buf;
    size_t cap, len;
    void put(const char *s) {
        while (*s && len + 1 < cap)
            buf[len++] = *s++;
        buf[len] = 0;
    }
};

void fault_text(Reader *r, const char *what, const char *body) {
    Text t{r->fault, sizeof r->fault, 0};
    t.put(what);
    if (body) {
        t.put("<");
        t.put(body);
        t.put(">");
    }
}

// Turns one token's text (between < and >) into a step; returns false with
// the fault set.
bool parse_token(Reader *r, const char *body, Step *st) {
    Words ws;
    split(body, &ws);
    if (ws.n == 0) {
        fault_text(r, "empty token <>", nullptr);
        return false;
    }
    const char *n = ws.w[0];
    if (is(n, "ASYNC")) {
        st->kind = async;
        // The key is either the one character right after the blank (which
        // may be a blank too) or a key name.
        if (strlen(body) == 7 && body[5] == ' ') {
            st->code = (unsigned char)body[6];
            return true;
        }
        st->code = key_by_name(ws, 1);
        if (st->code < 0) {
            fault_text(r, "ASYNC needs one character or a key name: ", body);
            return false;
        }
        return true;
    }
    if (is(n, "DISK")) {
        st->kind = disk;
        if (ws.n == 3 && strlen(ws.w[1]) == 1 && alpha((unsigned char)ws.w[1][0]) &&
            decimal(ws.w[2], 0, 99, &st->number)) {
            st->drive = up((unsigned char)ws.w[1][0]) - 'A';
            return true;
        }
        fault_text(r, "DISK needs a drive letter and a disk number: ", body);
        return false;
    }
    if (is(n, "SNAP") || is(n, "PEEK")) {
        bool snap_token = is(n, "SNAP");
        st->kind = snap_token ? snap : peek;
        if (ws.n == 2 && dump_name_ok(ws.w[1])) {
            strcpy(st->name, ws.w[1]);
            return true;
        }
        fault_text(r, snap_token ? "SNAP" : "PEEK", nullptr);
        Text t{r->fault, sizeof r->fault, strlen(r->fault)};
        t.put(" needs one name of letters, digits, '_', '-' and '.': <");
        t.put(body);
        t.put(">");
        return false;
    }
    st->kind = key;
    st->code = key_by_name(ws, 0);
    if (st->code < 0) {
        fault_text(r, is(n, "KEY") ? "KEY needs a number from 0 to 255: " : "unknown token ", body);
        return false;
    }
    return true;
}

// Returns the next byte of the script, or -1 at its end (or after a fault).
int next_byte(Reader *r) {
    if (r->pos >= r->len) {
        if (r->ended) return -1;
        long got = r->read(r->ctx, r->buf, sizeof r->buf);
        if (got <= 0) {
            r->ended = got < 0 ? 2 : 1;
            return -1;
        }
        r->pos = 0;
        r->len = (unsigned)got;
        r->bytes += (unsigned long)got;
    }
    return (unsigned char)r->buf[r->pos++];
}

int fail(Reader *r, unsigned long line) {
    r->fault_line = line;
    r->ended = 3;
    r->pos = r->len = 0;
    return -1;
}

} // namespace

void reader_init(Reader *r, ReadFn read, void *ctx, unsigned long max_bytes) {
    memset(r, 0, sizeof *r);
    r->read = read;
    r->ctx = ctx;
    r->max_bytes = max_bytes;
    r->line = 1;
}

int reader_next(Reader *r, Step *out) {
    if (r->ended == 3) return -1;
    for (;;) {
        int c = next_byte(r);
        if (r->max_bytes && r->bytes > r->max_bytes) {
            Text t{r->fault, sizeof r->fault, 0};
            t.put("key script too large (more than ");
            char num[24];
            int n = 0;
            unsigned long v = r->max_bytes;
            do {
                num[n++] = (char)('0' + v % 10);
                v /= 10;
            } while (v);
            char rev[24];
            for (int i = 0; i < n; i++)
                rev[i] = num[n - 1 - i];
            rev[n] = 0;
            t.put(rev);
            t.put(" bytes)");
            return fail(r, r->line);
        }
        if (c < 0) {
            if (r->ended == 2) {
                fault_text(r, "cannot read the key script", nullptr);
                return fail(r, r->line);
            }
            return 0;
        }
        if (c == '\n') {
            r->line++;
            continue;
        }
        if (c == '\r') continue;
        memset(out, 0, sizeof *out);
        out->line = r->line;
        if (c != '<') {
            out->kind = key;
            out->code = c;
            return 1;
        }
        // A token: up to '>' on the same line.  A comment may be of any
        // length; other tokens fit max_token characters.
        char body[max_token + 1];
        size_t n = 0;
        bool comment = false, too_long = false;
        for (;;) {
            c = next_byte(r);
            if (c < 0 || c == '\n' || c == '>') break;
            if (n == 0 && c == '#') comment = true;
            if (comment) continue;
            if (n < max_token)
                body[n++] = (char)c;
            else
                too_long = true;
        }
        if (c != '>') {
            if (c < 0 && r->ended == 2) {
                fault_text(r, "cannot read the key script", nullptr);
                return fail(r, r->line);
            }
            fault_text(r, "unterminated token (a '<' is written <LT>)", nullptr);
            return fail(r, out->line);
        }
        if (comment) continue;
        if (too_long) {
            fault_text(r, "token longer than 127 characters", nullptr);
            return fail(r, out->line);
        }
        if (n > 0 && body[n - 1] == '\r') n--;
        body[n] = 0;
        if (!parse_token(r, body, out)) return fail(r, out->line);
        return 1;
    }
}

namespace {

// Reads ahead the step after those already taken; returns 0 at the end.
int look(Player *p) {
    if (p->have_ahead == 0) {
        int rc = reader_next(&p->reader, &p->ahead);
        if (rc < 0) {
            p->hooks.fault(p->hooks.ctx, p->reader);
            for (;;) {
            }
        }
        p->have_ahead = rc > 0 ? 1 : -1;
    }
    return p->have_ahead > 0;
}

void take(Player *p) {
    p->have_ahead = 0;
}

} // namespace

void player_init(Player *p, ReadFn read, void *ctx, unsigned long max_bytes, const Hooks &hooks) {
    reader_init(&p->reader, read, ctx, max_bytes);
    p->hooks = hooks;
    p->have_ahead = 0;
    p->waiting = -1;
}

int player_wait_key(Player *p) {
    if (p->waiting >= 0) return player_take_key(p);
    while (look(p)) {
        Step s = p->ahead;
        take(p);
        // An ASYNC key not yet seen by a keyboard test is simply the next key.
        if (s.kind == key || s.kind == async) return s.code;
        p->hooks.effect(p->hooks.ctx, s);
    }
    p->hooks.exhausted(p->hooks.ctx);
    for (;;) {
    }
}

int player_key_waiting(Player *p) {
    if (look(p) && p->ahead.kind == peek) {
        Step s = p->ahead;
        take(p);
        p->hooks.effect(p->hooks.ctx, s);
    }
    if (p->waiting >= 0) return 1;
    if (look(p) && p->ahead.kind == async) {
        p->waiting = p->ahead.code;
        take(p);
        return 1;
    }
    return 0;
}

int player_take_key(Player *p) {
    if (p->waiting < 0) return player_wait_key(p);
    int k = p->waiting;
    p->waiting = -1;
    return k;
}

unsigned long fnv1a(const char *s) {
    unsigned long h = 2166136261ul;
    for (; *s; s++) {
        h ^= (unsigned char)*s;
        h = (h * 16777619ul) & 0xfffffffful;
    }
    return h;
}

} // namespace keyscript
