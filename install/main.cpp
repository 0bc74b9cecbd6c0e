/* install: the installation driver. */
#include <stdio.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/dos.h"

/* Where the user started, for exit_screen to go back to. */
int current_drive;
char current_path[80];

int main() {
    char install_dir[80];
    int source_drive, target_drive;

    current_drive = dos_getdrive();
    snprintf(current_path, sizeof current_path, "%c:\\", 'A' + current_drive);
    dos_getcurdir(0, current_path + 3);

    title_screen();
    source_drive = sdrive_screen();
    target_drive = ddrive_screen();
    path_screen(install_dir, target_drive);
    /* Stands in for the disk set installation, which starts with it. */
    (void)source_drive;
    color_screen();
    return 0;
}
