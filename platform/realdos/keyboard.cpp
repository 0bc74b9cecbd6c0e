// The keyboard as DOS functions 07h and 0Bh show it, read through the BIOS
// (int 16h) or from the key script: an extended key arrives as 0, then its
// scan code.  Under DOS_MOUNT, F12 from the keyboard changes disks and never
// reaches the program (a key script has <DISK> for that).
#include "platform/conio.h"
#include "platform/realdos/dosint.h"
#include "platform/portable/keyboard.h"

namespace {

bool key_seen = false; // a keyboard test said yes to the script's key

// F12 and Ctrl-F4 change disks under DOS_MOUNT, as on the Linux PC (DOSBox
// keeps Ctrl-F4 for itself).
const int key_f12 = 0x100 | 0x86, key_ctrl_f4 = 0x100 | 0x61;

// The BIOS functions to read with: 10h/11h where the BIOS has them (an
// enhanced keyboard, flag in the BIOS data area), as 00h/01h drop F11 and
// F12 under DOSBox; else 00h/01h.  Enhanced reads are only needed for
// F12 under DOS_MOUNT, so without it the keyboard is read as it always was.
int bios_fn = -1;

int read_fn() {
    if (bios_fn < 0) bios_fn = dosrt::mount_active() && (dosrt::peekb(0x40, 0x96) & 0x10) ? 0x10 : 0x00;
    return bios_fn;
}

int decode(uint16_t ax) {
    int ch = ax & 0xff, scan = ax >> 8;
    if ((ch == 0 || ch == 0xe0) && scan != 0) return 0x100 | scan;
    return ch;
}

// Reads a key through int 16h: 0..255, or 0x100 | scan for an extended key.
int bios_key() {
    uint16_t ax = (uint16_t)(read_fn() << 8);
    asm volatile("int $0x16" : "+a"(ax) : : "cc");
    return decode(ax);
}

// Returns the key waiting (left in the buffer), or -1.
int bios_peek() {
    uint16_t ax = (uint16_t)((read_fn() + 1) << 8);
    uint8_t zf;
    asm volatile("int $0x16\n\tsetz %1" : "+a"(ax), "=qm"(zf) : : "cc");
    return zf ? -1 : decode(ax);
}

bool changes_disk(int k) {
    return (k == key_f12 || k == key_ctrl_f4) && dosrt::mount_active();
}

struct DosKeys {
    static int read() {
        if (dosrt::script_active()) {
            if (key_seen) {
                key_seen = false;
                return dosrt::script_take_key();
            }
            return dosrt::script_wait_key();
        }
        int k;
        while (changes_disk(k = bios_key()))
            dosrt::next_disks();
        return k;
    }
    static bool waiting() {
        if (!dosrt::script_active()) {
            int k;
            while ((k = bios_peek()) >= 0 && changes_disk(k)) {
                bios_key();
                dosrt::next_disks();
            }
            return k >= 0;
        }
        if (dosrt::script_key_waiting()) key_seen = true;
        return key_seen;
    }
};

using Kbd = keyport::Keyboard<DosKeys>;

} // namespace

extern "C" {

int kbd_getch(void) {
    return Kbd::getch();
}

int kbd_hit(void) {
    return Kbd::hit();
}

} // extern "C"
