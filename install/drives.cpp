/* The floppy drive and target drive screens. */
#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

/* Room the application needs on the target drive. */
#define NEEDED_BYTES 2000000UL

static void put_line(int x, int y, const char *text) {
    con_gotoxy(x, y);
    con_cputs(text);
}

int sdrive_screen(void) {
    int letter = 'A';
    int c;

    con_clrscr();
    put_line(10, 4, "INSTALL needs to know which floppy drive you are using.");
    put_line(15, 6, "- If you are using drive A, press ENTER.");
    put_line(15, 8, "- To use a different floppy drive:");
    put_line(20, 9, "- Type the letter of the floppy drive");
    put_line(20, 10, "- Press ENTER.");

    for (;;) {
        con_gotoxy(19, 14);
        con_cprintf("Floppy drive: %c", letter ? letter : ' ');
        c = upper(read_key());
        if (c == 27) exit_screen();
        if (c == 8)
            letter = 0;
        else if (c == 'A' || c == 'B')
            letter = c;
        else if (c == 13 && letter)
            return letter;
        else
            beep();
    }
}

/* Returns 1 when the drive whose letter is given can be made current; the
 * current drive is then that drive, otherwise it is left as it was. */
static int select_drive(int letter) {
    if (letter == 0) return 0;
    dos_setdrive(letter - 'A');
    return dos_getdrive() == letter - 'A';
}

int ddrive_screen(void) {
    struct dos_diskfree df;
    unsigned long free_bytes;
    int letter = 'C';
    int c;

    con_clrscr();
    put_line(13, 4, "Next INSTALL needs to know where to put FORGE LEDGER.");
    put_line(13, 6, "INSTALL will copy FORGE LEDGER to drive C or another");
    put_line(13, 7, "drive you specify.");
    put_line(18, 9, "- To use drive C, press ENTER.");
    put_line(18, 11, "- To use a different drive C:");
    put_line(23, 12, "- Type the letter of the drive");
    put_line(23, 13, "- Press ENTER.");

    for (;;) {
        con_gotoxy(13, 17);
        con_cprintf("Install FORGE LEDGER on drive: %c", letter ? letter : ' ');
        c = upper(read_key());
        if (c == 27) exit_screen();
        if (c == 8) {
            letter = 0;
        } else if (c >= 'C' && c <= 'Z') {
            letter = c;
        } else if (c == 13) {
            if (!select_drive(letter)) {
                error_message("Invalid drive letter");
                continue;
            }
            df.avail_clusters = df.total_clusters = df.bytes_per_sector = df.sectors_per_cluster = 0;
            dos_getdiskfree(0, &df);
            /* Widen before multiplying: the factors are 16-bit. */
            free_bytes = (unsigned long)df.avail_clusters * (unsigned long)df.sectors_per_cluster *
                         (unsigned long)df.bytes_per_sector;
            if (free_bytes >= NEEDED_BYTES) return letter;
            /* Too little room is still fine when the runtime is already
             * installed there. */
            if (search_path("pdoxrun3.exe")) return letter;
            error_message("Insufficient disk space for FORGE LEDGER - delete files and rerun INSTALL");
            exit_screen();
        } else {
            beep();
        }
    }
}
