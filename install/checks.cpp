/* Drive and path checks made before the screens act. */
#include <string.h>

#include "install/install.h"
#include "platform/dos.h"

/* The handler sets this when the probe met a critical error, whatever the
 * call then reported. */
static int probe_failed;

/* In force only while drive_ready probes, so that an empty drive never
 * brings up DOS's own prompt over the installer's screen. */
int handler(unsigned status, unsigned error, void *device) {
    int major, minor;

    (void)error;
    (void)device;
    probe_failed = 1;
    if (status & 0x8000u) {
        /* Not a disk error: nothing to ignore, go straight back to the
         * probe with the call failing. */
        dos_print_string("device error$");
        dos_getverify();
        return DOS_CRIT_DIRECT + 2;
    }
    /* A disk error fails the call where DOS allows it (3.0 on): an
     * ignored read would hand the program whatever the buffer held. */
    dos_version(&major, &minor);
    return major >= 3 ? DOS_CRIT_FAIL : DOS_CRIT_IGNORE;
}

/* The probe reads the disk itself: DOS answers the current directory from
 * its own tables, so an empty drive would pass that test and the next
 * read would meet DOS's prompt.  A search for the volume label reads the
 * root directory; finding none is an answer too. */
int drive_ready(int drive) {
    char pattern[8] = "?:\\*.*";
    struct dos_find f;
    dos_crit_handler old = dos_getvect24();
    int rc;

    if (drive < 0 || drive > 26) return 0;
    /* Drive 0 means the current drive, so its root is named without a
     * letter. */
    pattern[0] = (char)('A' + drive - 1);
    probe_failed = 0;
    dos_setvect24(handler);
    rc = dos_findfirst(drive ? pattern : pattern + 2, DOS_A_VOLID, &f);
    dos_setvect24(old);
    if (probe_failed) return 0;
    return rc == 0 || rc == DOS_E_FILE_NOT_FOUND || rc == DOS_E_NO_MORE_FILES ? 1 : 0;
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
