// The keyboard as DOS function 07h and 0Bh show it, over the front end
// (the terminal, a key script or standard input).
#include "platform/conio.h"
#include "platform/host/runtime.h"
#include "platform/portable/keyboard.h"

namespace {

// Set when a keyboard test said yes: the next read takes that key.
bool key_seen = false;

struct FrontendKeys {
    static int read() {
        plat::Frontend &f = plat::frontend();
        if (key_seen) {
            key_seen = false;
            return f.take_key();
        }
        f.present(plat::screen());
        return f.wait_key();
    }
    static bool waiting() {
        plat::Frontend &f = plat::frontend();
        f.present(plat::screen());
        // Every test is shown to the front end (a key script takes a PEEK at each).
        if (f.key_waiting()) key_seen = true;
        return key_seen;
    }
};

using Kbd = keyport::Keyboard<FrontendKeys>;

} // namespace

extern "C" {

int kbd_getch(void) {
    return Kbd::getch();
}

int kbd_hit(void) {
    return Kbd::hit();
}

} // extern "C"
