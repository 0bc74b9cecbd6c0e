// The key script (the keyboard read from a text file), streamed: the
// script comes in through a read callback, a piece at a time, so that its
// memory is this fixed reader whatever the script's size.  Plain C++ with
// fixed buffers, for every target.
//
// Script text: every character is the key of that character (line ends
// are ignored); <NAME> tokens stand for named keys, <KEY n>, <ASYNC t>,
// <DISK X n>, <SNAP name>, <PEEK name>, <# comment>.  See the README.
#ifndef PLATFORM_PORTABLE_KEYSCRIPT_H
#define PLATFORM_PORTABLE_KEYSCRIPT_H

namespace keyscript {

enum Kind { key, async, disk, snap, peek };

// Key codes: 0..255, or 0x100 | scan code for an extended key.
struct Step {
    Kind kind;
    int code;           // key, async
    int drive;          // disk: 0 = A
    int number;         // disk: 1-based, 0 = take the disk out
    char name[65];      // snap, peek
    unsigned long line; // where it stands in the script, 1-based
};

// Reads up to n bytes into buf and returns the count, 0 at the end, or -1
// on a read error.
typedef long (*ReadFn)(void *ctx, char *buf, unsigned n);

enum { max_token = 127 };

struct Reader {
    ReadFn read;
    void *ctx;
    unsigned long max_bytes; // a script longer than this is a fault; 0: no limit
    unsigned long bytes;     // read so far
    unsigned long line;
    unsigned pos, len;
    int ended;
    char buf[256];
    char fault[200];          // after a fault: its text, without file and line
    unsigned long fault_line; // and its line
};

void reader_init(Reader *r, ReadFn read, void *ctx, unsigned long max_bytes);
// The next step: 1 with it in *out, 0 at the end of the script, -1 on a
// fault (fault and fault_line set; the reader stays at the fault).
int reader_next(Reader *r, Step *out);

// Delivery of the steps as the program tests and waits for keys: ordinary
// keys only at a key wait; DISK, SNAP and PEEK take effect at the next key
// wait, before the key after them; a keyboard test takes the one PEEK
// that stands next, then looks for an ASYNC key.
struct Hooks {
    void *ctx;
    void (*effect)(void *ctx, const Step &s);  // DISK, SNAP, PEEK
    void (*exhausted)(void *ctx);              // a key wait with no key left: must not return
    void (*fault)(void *ctx, const Reader &r); // a fault met while running: must not return
};

struct Player {
    Reader reader;
    Hooks hooks;
    Step ahead;
    int have_ahead; // 1: ahead holds the next step; -1: the script is at its end
    int waiting;    // an ASYNC key a keyboard test has seen, -1 none
};

void player_init(Player *p, ReadFn read, void *ctx, unsigned long max_bytes, const Hooks &hooks);
int player_wait_key(Player *p);
int player_key_waiting(Player *p); // 1 or 0
int player_take_key(Player *p);    // after player_key_waiting said 1

// FNV-1a, 32 bits, over a NUL-terminated text; it gives a dump its DOS
// name.
unsigned long fnv1a(const char *s);

} // namespace keyscript

#endif
