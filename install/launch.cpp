/* The launchers FL.BAT and FLTUTOR.BAT in the install directory. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/dos.h"

/* One launcher in the current directory, written in full under a
 * temporary name before it replaces an old one.  A short write or a failed
 * close would leave a cut launcher behind an "installed" message, so it
 * counts as a failure like the creation. */
static void write_bat(const char *name, const char *run, const char *update_msg, const char *write_msg,
                      int target_drive, const char *dir, const char *here) {
    DOS_FILE *f = NULL;
    char line[80];
    char temp[13];
    int ok = 1;
    int rc;

    rc = record_temp(here, name, NULL, temp);
    if (rc == 0) f = dos_fopen(temp, "wt");
    if (f == NULL) {
        error_message(rc == RECORD_WRITE ? write_msg : "Unable to open file for read/write");
        exit_screen();
    }
    if (dos_fputs("ECHO OFF\n", f) != 0) ok = 0;
    snprintf(line, sizeof line, "%c:\n", target_drive);
    if (dos_fputs(line, f) != 0) ok = 0;
    snprintf(line, sizeof line, "CD \\%s\n", dir);
    if (dos_fputs(line, f) != 0) ok = 0;
    if (dos_fputs(run, f) != 0) ok = 0;
    if (dos_ferror(f)) ok = 0;
    if (dos_fclose(f) != 0) ok = 0;
    if (!ok) {
        dos_unlink(temp);
        error_message(write_msg);
        exit_screen();
    }
    rc = replace_file(temp, name);
    if (rc != 0) {
        error_message(rc == REPLACE_DELETE ? update_msg : write_msg);
        exit_screen();
    }
}

void make_bat(char *install_dir, int target_drive) {
    char dir[80];
    char path[82];
    char here[84]; /* the install directory, as the record names it */
    size_t len;

    dos_setdrive(target_drive - 'A');
    snprintf(dir, sizeof dir, "%s", install_dir);
    len = strlen(dir);
    if (len > 0) dir[len - 1] = 0;
    snprintf(path, sizeof path, "\\%s", dir);
    dos_chdir(path);
    snprintf(here, sizeof here, "%c:\\%s", target_drive, below_root(install_dir));
    if (record_begin(here) != 0) {
        error_message("Unable to open file for read/write");
        exit_screen();
    }

    write_bat("FL.BAT", "PDOXRUN3 FL\n", "Unable to update FL.SC", "Unable to write FL.BAT", target_drive,
              dir, here);
    write_bat("FLTUTOR.BAT", "PDOXRUN3 FLTUTOR\n", "Unable to update FLTUTOR.SC",
              "Unable to write FLTUTOR.BAT", target_drive, dir, here);
}
