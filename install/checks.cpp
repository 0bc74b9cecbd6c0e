/* Drive and path checks made before the screens act. */
#include <string.h>

#include "install/install.h"
#include "platform/dos.h"

/* In force only while drive_ready probes, so that an empty drive never
 * brings up DOS's own prompt over the installer's screen. */
int handler(unsigned status, unsigned error, void *device) {
    (void)error;
    (void)device;
    if (status & 0x8000u) {
        /* Not a disk error: nothing to ignore, go straight back to the
         * probe with the call failing. */
        dos_print_string("device error$");
        dos_getverify();
        return DOS_CRIT_DIRECT + 2;
    }
    return DOS_CRIT_IGNORE;
}

int drive_ready(int drive) {
    char dir[80];
    dos_crit_handler old = dos_getvect24();
    int rc;

    dos_setvect24(handler);
    rc = dos_getcurdir(drive, dir);
    dos_setvect24(old);
    return rc == 0 ? 1 : 0;
}

int search_path(const char *name) {
    dos_crit_handler old = dos_getvect24();
    int found;

    dos_setvect24(handler);
    found = dos_searchpath(name, NULL, 0);
    dos_setvect24(old);
    return found;
}

const char *below_root(const char *dir) {
    return dir[0] == '\\' ? dir + 1 : dir;
}

int isfile(const char *path) {
    unsigned attr;

    return dos_getfileattr(path, &attr) == 0 ? 1 : 0;
}

int valid_path(char *dir) {
    int count = 0;
    size_t len = strlen(dir);
    size_t i;

    /* The terminating NUL counts as a character of the last level, so a
     * last level without its backslash gets one character less. */
    for (i = 0; i <= len; i++) {
        if (dir[i] == '\\') {
            if (count == 0) return 0;
            count = 0;
        } else {
            if (count == 9) return 0;
            count++;
        }
    }
    if (len == 0 || dir[len - 1] != '\\') {
        dir[len] = '\\';
        dir[len + 1] = 0;
    }
    return 1;
}
