/* The startup drive question, asked at most once per run. */
#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

void get_boot(char *boot_drive, const char *name, int *ask_boot) {
    int c;

    con_clrscr();
    con_gotoxy(10, 4);
    con_cprintf("In order to change the %s file, INSTALL needs to", name);
    con_gotoxy(10, 5);
    con_cputs("know which drive is the startup drive.");
    con_gotoxy(15, 7);
    con_cputs("- If drive C is your startup drive, press ENTER.");
    con_gotoxy(15, 9);
    con_cputs("- If C is not your startup drive:");
    con_gotoxy(20, 10);
    con_cputs("- Type the letter of your startup drive");
    con_gotoxy(20, 11);
    con_cputs("- Press ENTER.");

    for (;;) {
        /* An empty letter is written as character 0, which shows as a blank
         * over the old letter. */
        con_gotoxy(20, 15);
        con_cputs("Startup drive: ");
        con_putch(*boot_drive);

        c = upper(read_key());
        if (c == 27) {
            exit_screen();
        } else if (c == 8) {
            *boot_drive = 0;
        } else if (c >= 'C' && c <= 'Z') {
            *boot_drive = (char)c;
        } else if (c == 13) {
            /* DOS leaves the current drive alone for a drive it does not
             * know; the empty letter must select nothing at all. */
            if (*boot_drive != 0) {
                dos_setdrive(*boot_drive - 'A');
                if (dos_getdrive() == *boot_drive - 'A') break;
            }
            error_message("Invalid drive letter");
        } else {
            beep();
        }
    }
    *ask_boot = 0;
}
