// The keyboard as DOS functions 07h and 0Bh show it, read through the BIOS
// (int 16h) or from the key script: an extended key arrives as 0, then its
// scan code.
#include "platform/conio.h"
#include "platform/dos/dosint.h"

namespace {

int pending_scan = -1; // owed after an extended key's 0
bool key_seen = false; // a keyboard test said yes to the script's key

// int 16h: 0..255, or 0x100 | scan for an extended key.
int bios_key() {
    uint16_t ax = 0x0000;
    asm volatile("int $0x16" : "+a"(ax) : : "cc");
    int ch = ax & 0xff, scan = ax >> 8;
    if ((ch == 0 || ch == 0xe0) && scan != 0) return 0x100 | scan;
    return ch;
}

int bios_hit() {
    uint16_t ax = 0x0100;
    uint8_t zf;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=qm"(zf) : : "cc");
    return !zf;
}

} // namespace

extern "C" {

int kbd_getch(void) {
    if (pending_scan >= 0) {
        int c = pending_scan;
        pending_scan = -1;
        return c;
    }
    int k;
    if (dosrt::script_active()) {
        if (key_seen) {
            key_seen = false;
            k = dosrt::script_take_key();
        } else {
            k = dosrt::script_wait_key();
        }
    } else {
        k = bios_key();
    }
    if (k & 0x100) {
        pending_scan = k & 0xff;
        return 0;
    }
    return k & 0xff;
}

int kbd_hit(void) {
    if (pending_scan >= 0) return 1;
    if (!dosrt::script_active()) return bios_hit();
    if (dosrt::script_key_waiting()) key_seen = true;
    return key_seen ? 1 : 0;
}

} // extern "C"
