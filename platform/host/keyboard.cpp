// The keyboard as DOS function 07h and 0Bh show it: one key without echo,
// an extended key split into 0 and its scan code.
#include "platform/conio.h"
#include "platform/host/runtime.h"

namespace {
// The scan code still owed after an extended key's 0; -1 when none.
int pending_scan = -1;
// A keyboard test said yes: the next read takes that key.
bool key_seen = false;
} // namespace

extern "C" {

int kbd_getch(void) {
    if (pending_scan >= 0) {
        int c = pending_scan;
        pending_scan = -1;
        return c;
    }
    plat::Frontend &f = plat::frontend();
    int k;
    if (key_seen) {
        key_seen = false;
        k = f.take_key();
    } else {
        f.present(plat::screen());
        k = f.wait_key();
    }
    if (k & 0x100) {
        pending_scan = k & 0xff;
        return 0;
    }
    return k & 0xff;
}

int kbd_hit(void) {
    if (pending_scan >= 0) return 1;
    plat::Frontend &f = plat::frontend();
    f.present(plat::screen());
    // Every test is shown to the front end (a key script takes a PEEK at each).
    if (f.key_waiting()) key_seen = true;
    return key_seen ? 1 : 0;
}

} // extern "C"
