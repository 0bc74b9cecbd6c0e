// Terminal set-up strings and key sequences from terminfo.  Kept apart:
// term.h defines macros with everyday names.
#include "platform/host/terminal.h"

#include <curses.h>
#include <term.h>

namespace plat::term {

namespace {

// Null (capability absent) and -1 (not a string capability) both become an empty string, so
// callers need only test empty().
std::string cap(const char *name) {
    const char *s = tigetstr(name);
    if (s == nullptr || s == (const char *)-1) return "";
    return s;
}

} // namespace

bool load_caps(int fd, Caps *caps, std::string *error) {
    int err = 0;
    // Passing err makes setupterm return its failure instead of printing a message and exiting. It
    // must precede every cap() and tigetnum call, which read the entry it loads.
    if (setupterm(nullptr, fd, &err) != OK) {
        *error = "the terminal type (TERM) is unknown";
        return false;
    }
    if (cap("cup").empty()) {
        *error = "the terminal cannot place the cursor";
        return false;
    }
    caps->enter = cap("smcup") + cap("smkx");
    // Undoes enter in reverse: keypad mode first, then the alternate screen.
    caps->leave = cap("rmkx") + cap("rmcup");
    caps->wrap_off = cap("rmam");
    caps->wrap_on = cap("smam");
    int n = tigetnum("colors");
    // tigetnum is negative when the number is absent.
    caps->colours = n > 0 ? n : 8;

    struct Key {
        const char *name;
        int code;
    };
    static const Key keys[] = {
        {"kcuu1", 0x148}, {"kcud1", 0x150}, {"kcub1", 0x14b}, {"kcuf1", 0x14d}, {"khome", 0x147},
        {"kend", 0x14f},  {"kpp", 0x149},   {"knp", 0x151},   {"kich1", 0x152}, {"kdch1", 0x153},
        {"kcbt", 0x10f},  {"kbs", 8},       {"kent", 13},
    };
    for (const Key &k : keys) {
        std::string s = cap(k.name);
        if (!s.empty()) caps->keys.emplace_back(s, k.code);
    }
    // kf1..kf12 plain, kf13..kf24 shifted, kf25..kf36 with ctrl, as xterm-like
    // terminals number them.
    for (int i = 1; i <= 36; i++) {
        char name[8];
        snprintf(name, sizeof name, "kf%d", i);
        std::string s = cap(name);
        if (s.empty()) continue;
        int n = (i - 1) % 12 + 1, group = (i - 1) / 12;
        int code;
        // F11 and F12 do not continue the F1 to F10 codes, so they have their own bases. kf28
        // gives n 4, group 2: 0x5d + 4 = 0x61, key_ctrl_f4; kf12 gives 0x85 + 1 = 0x86, key_f12.
        if (n <= 10)
            code = 0x100 | ((group == 0 ? 0x3a : group == 1 ? 0x53 : 0x5d) + n);
        else
            code = 0x100 | ((group == 0 ? 0x85 : group == 1 ? 0x87 : 0x89) + (n - 11));
        caps->keys.emplace_back(s, code);
    }
    return true;
}

} // namespace plat::term
