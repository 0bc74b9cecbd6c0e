// TF12.EXE: F12 from the keyboard under DOS_MOUNT, under DOSBox.  The keys
// are put into the BIOS keyboard buffer (int 16h function 05h) and read
// through the platform; the volume label of the drive shows the disk in it.
//   TF12 X LABEL1 LABEL2 ...   DOS_MOUNT has the drive's disks in this order
//   TF12 PLAIN X LABEL         no DOS_MOUNT: F12 changes nothing
//   TF12 LABELS X LABEL ...    drive X has the label LABEL (each pair)
// Drive B, when it has the label ONEDISK, has a single disk in DOS_MOUNT
// and must stay as it is.  One line per check on standard output; exit
// status 0 when every check held.
#include <stdio.h>
#include <string.h>

#include "platform/conio.h"
#include "platform/dos.h"
#include "platform/realdos/tests/report.h"
#include "platform/realdos/dosint.h"

namespace {

using dostest::check;
using dostest::failures;
using dostest::say;

// Reads the volume label of drive letter d without its padding, "" if none.
void label_of(char d, char *out, unsigned size) {
    char pattern[] = "?:\\*.*";
    pattern[0] = d;
    dos_find f;
    out[0] = 0;
    if (dos_findfirst(pattern, DOS_A_VOLID, &f) != 0) return;
    unsigned n = 0;
    for (const char *p = f.name; *p && n + 1 < size; p++)
        if (*p != '.') out[n++] = *p;
    while (n > 0 && out[n - 1] == ' ')
        n--;
    out[n] = 0;
}

// Puts a key into the BIOS buffer: scan code and character, as int 16h
// gives them.
bool stuff(int scan, int ch) {
    uint16_t ax = 0x0500, cx = (uint16_t)(scan << 8 | ch);
    asm volatile("int $0x16" : "+a"(ax) : "c"(cx) : "cc");
    return (ax & 0xff) == 0;
}

const int f12 = 0x86, ctrl_f4 = 0x61, f1 = 0x3b;

bool label_is(char drive, const char *want, const char *when) {
    char got[16];
    label_of(drive, got, sizeof got);
    char what[120];
    snprintf(what, sizeof what, "%s: %c: is %s (want %s)", when, drive, got[0] ? got : "-", want);
    check(strcmp(got, want) == 0, what);
    return strcmp(got, want) == 0;
}

void b_untouched() {
    char b[16];
    label_of('B', b, sizeof b);
    if (b[0] && strcmp(b, "ONEDISK") != 0) check(false, "drive B with one disk was changed");
}

int with_mount(char drive, int disks, char **labels) {
    char env[80];
    check(dosrt::env_get("DOS_MOUNT", env, sizeof env) && env[0], "DOS_MOUNT is set");
    check(kbd_hit() == 0, "no key waiting at the start");
    label_is(drive, labels[0], "at the start");
    // With F12 in front of a key, the key comes through, F12 does not, and
    // the next disk is in.  Go round the set, then past the last to the first.
    for (int i = 1; i <= disks; i++) {
        check(stuff(f12, 0) && stuff(0x2d, 'x'), "F12 and x into the keyboard buffer");
        int k = kbd_getch();
        char what[80];
        snprintf(what, sizeof what, "F12 %d: kbd_getch gives x (got %d)", i, k);
        check(k == 'x', what);
        snprintf(what, sizeof what, "after F12 %d", i);
        label_is(drive, labels[i % disks], what);
        b_untouched();
    }
    // With F12 alone, kbd_hit takes it and says no key is waiting.
    check(stuff(f12, 0), "F12 into the keyboard buffer");
    check(kbd_hit() == 0, "F12 alone: kbd_hit says no key");
    label_is(drive, labels[1 % disks], "after F12 seen by kbd_hit");
    // Two F12 then a key: kbd_hit says yes, and both have changed disks.
    check(stuff(f12, 0) && stuff(f12, 0) && stuff(0x15, 'y'), "F12, F12 and y into the keyboard buffer");
    check(kbd_hit() == 1, "F12 F12 y: kbd_hit says a key");
    label_is(drive, labels[3 % disks], "after two F12 seen by kbd_hit");
    check(kbd_getch() == 'y', "then y comes");
    // Ctrl-F4, if a DOSBox lets it through, does what F12 does.
    check(stuff(ctrl_f4, 0) && stuff(0x2c, 'z'), "Ctrl-F4 and z into the keyboard buffer");
    check(kbd_getch() == 'z', "Ctrl-F4: kbd_getch gives z");
    label_is(drive, labels[4 % disks], "after Ctrl-F4");
    // Another extended key is the program's.
    check(stuff(f1, 0), "F1 into the keyboard buffer");
    int a = kbd_getch(), b = kbd_getch();
    check(a == 0 && b == f1, "F1 comes as 0, 3Bh");
    label_is(drive, labels[4 % disks], "after F1");
    b_untouched();
    return failures;
}

int plain(char drive, const char *label) {
    char env[80];
    check(!dosrt::env_get("DOS_MOUNT", env, sizeof env) || !env[0], "DOS_MOUNT is not set");
    check(stuff(f12, 0) && stuff(0x2d, 'x'), "F12 and x into the keyboard buffer");
    // As before: the BIOS read may drop F12 (DOSBox does) or give it.
    int k = kbd_getch();
    if (k == 0) {
        int scan = kbd_getch();
        check(scan == f12, "F12 comes as 0, 86h");
        k = kbd_getch();
    }
    check(k == 'x', "then x");
    label_is(drive, label, "after F12 without DOS_MOUNT");
    return failures;
}

} // namespace

int main(int argc, char **argv) {
    int rc;
    if (argc == 4 && strcmp(argv[1], "PLAIN") == 0) {
        rc = plain(argv[2][0], argv[3]);
    } else if (argc >= 4 && argc % 2 == 0 && strcmp(argv[1], "LABELS") == 0) {
        for (int i = 2; i < argc; i += 2)
            label_is(argv[i][0], argv[i + 1], "the mounted drives");
        rc = failures;
    } else if (argc >= 4) {
        rc = with_mount(argv[1][0], argc - 2, argv + 2);
    } else {
        say("usage: TF12 X LABEL1 LABEL2 ... | TF12 PLAIN X LABEL | TF12 LABELS X LABEL ...");
        return 2;
    }
    char line[40];
    snprintf(line, sizeof line, "failures %d", rc);
    say(line);
    return rc ? 1 : 0;
}
