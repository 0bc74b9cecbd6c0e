/* install: the installation driver. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

/* Where the user started, for exit_screen to go back to. */
int current_drive;
char current_path[80];

int main() {
    char install_dir[80];
    int source_drive, target_drive;
    char boot_drive = 'C'; /* asked at most once, by the first update */
    int ask_boot = 1;
    char path[84];

    current_drive = dos_getdrive();
    snprintf(current_path, sizeof current_path, "%c:\\", 'A' + current_drive);
    dos_getcurdir(0, current_path + 3);

    title_screen();
    source_drive = sdrive_screen();
    target_drive = ddrive_screen();
    path_screen(install_dir, target_drive);
    copy_screen(install_dir, source_drive, target_drive);
    config_screen(install_dir, target_drive, &boot_drive, &ask_boot);
    auto_screen(install_dir, target_drive, &boot_drive, &ask_boot);
    make_bat(install_dir, target_drive);
    /* Every change went through: no later run needs the records. */
    record_end();

    /* Leave the user in the install directory of the target drive. */
    dos_setdrive(target_drive - 'A');
    install_dir[strlen(install_dir) - 1] = 0;
    snprintf(path, sizeof path, "%c:\\%s", target_drive, install_dir);
    dos_chdir(path);
    con_window(1, 1, 80, 25);
    con_textcolor(7);
    con_textbackground(0);
    con_clrscr();
    con_textcolor(rev_fore);
    con_textbackground(rev_back);
    con_gotoxy(1, 1);
    con_cputs(" FORGE LEDGER installed - reboot (power off then power on) before starting    \n");
    con_textcolor(7);
    con_textbackground(0);
    return 0;
}
