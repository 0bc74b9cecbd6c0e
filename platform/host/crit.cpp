// Critical errors (interrupt 24h): raised before a DOS call touches a
// floppy drive without a disk or a drive whose FAT is damaged.
//
// Status word: drive in the low byte; bit 8 set for a write; bit 15 set
// (with the FAT area, bit 9) for a damaged FAT.  Error codes: 2 for a drive
// that is not ready, 12 (general failure) for a damaged FAT.
// An Abort answer ends the program with exit status 2, the termination
// type DOS reports for it.
#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/runtime.h"

#include <cstdio>

namespace plat {

namespace {

const int kAbortStatus = 2;
const unsigned kNotReady = 2, kGeneralFailure = 12;

// Stands for the block device driver's header; only its address matters.
struct DeviceHeader {
    uint32_t next;
    uint16_t attributes, strategy, interrupt;
    uint8_t units;
} device_header = {0xffffffffu, 0x0800, 0, 0, 1};

// DOS's own handler: it shows the message, then reads keys until A, R or F.
int own_handler(unsigned status, unsigned error, void *device) {
    (void)device;
    char line[64];
    char drive = (char)('A' + (status & 0xff));
    if (status & 0x8000)
        snprintf(line, sizeof line, "File allocation table bad, drive %c\r\n", drive);
    else
        snprintf(line, sizeof line, "%s %s drive %c\r\n",
                 error == kNotReady ? "Not ready" : "General failure",
                 (status & 0x100) ? "writing" : "reading", drive);
    con_cputs(line);
    con_cputs("Abort, Retry, Fail?");
    for (;;) {
        int k = kbd_getch();
        if (k == 0) {
            kbd_getch(); // the scan code of an extended key
            continue;
        }
        int u = k >= 'a' && k <= 'z' ? k - 32 : k;
        int answer = u == 'A' ? DOS_CRIT_ABORT : u == 'R' ? DOS_CRIT_RETRY : u == 'F' ? DOS_CRIT_FAIL : -1;
        if (answer < 0) continue;
        char echo[4] = {(char)k, '\r', '\n', 0};
        con_cputs(echo);
        return answer;
    }
}

} // namespace

void crit_reset() {
    dos().vector = own_handler;
    dos().in_crit = false;
}

namespace {

// Puts one critical error to the handler.  Returns -1 to try again,
// otherwise the DOS error code the call fails with (an Abort ends the
// program here).
int ask_handler(int drive, bool write, bool fat) {
    // An error met inside the handler itself fails at once.
    if (dos().in_crit) return DOS_E_FAIL_ON_INT24;
    unsigned status = (unsigned)drive | (write ? 0x100u : 0u) | (fat ? 0x8200u : 0u);
    unsigned error = fat ? kGeneralFailure : kNotReady;
    dos_crit_handler h = dos().vector ? dos().vector : own_handler;
    dos().in_crit = true;
    int answer = h(status, error, &device_header);
    dos().in_crit = false;
    if (answer >= DOS_CRIT_DIRECT) return answer - DOS_CRIT_DIRECT;
    switch (answer) {
    case DOS_CRIT_RETRY:
        return -1; // a disk may be in the drive by now
    case DOS_CRIT_ABORT:
        exit_now(kAbortStatus);
    case DOS_CRIT_IGNORE:
        // DOS cannot ignore a missing disk or a damaged FAT.
        return fat ? DOS_E_GENERAL_FAILURE : DOS_E_NOT_READY;
    default:
        return DOS_E_FAIL_ON_INT24;
    }
}

} // namespace

int drive_access(int drive, bool write) {
    if (drive < 0 || drive > 25 || !dos().d[drive].exists) return DOS_E_INVALID_DRIVE;
    for (;;) {
        bool fat = machine().drives[drive].fault_fat;
        bool not_ready = !fat && volume_of(drive) == nullptr;
        if (!fat && !not_ready) return 0;
        int rc = ask_handler(drive, write, fat);
        if (rc >= 0) return rc;
    }
}

int drive_fat_damaged(int drive) {
    if (drive < 0 || drive > 25) return DOS_E_GENERAL_FAILURE;
    return ask_handler(drive, false, true);
}

} // namespace plat

extern "C" {

dos_crit_handler dos_getvect24(void) {
    if (!plat::dos().vector) plat::crit_reset();
    return plat::dos().vector;
}

void dos_setvect24(dos_crit_handler handler) {
    plat::dos().vector = handler;
}

} // extern "C"
