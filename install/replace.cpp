/* Replacing a file the installer rewrites (CONFIG.SYS, AUTOEXEC.BAT and
 * the launchers) so that a stop at any point, a full disk or a failed
 * write never costs the old file: the new file is written in full under a
 * temporary name beside it and closed first, and only then do the names
 * change. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/dos.h"

int temp_name(char *out, const char *name) {
    size_t n = strcspn(name, ".");
    int d;

    if (n > 8) n = 8;
    for (d = '0'; d <= '9'; d++) {
        snprintf(out, 13, "%.*s.$$%c", (int)n, name, d);
        if (!isfile(out)) return 1;
    }
    return 0;
}

/* 1 when both files hold the same bytes. */
static int same_bytes(const char *a, const char *b) {
    char ba[128], bb[128];
    unsigned na, nb;
    int ha, hb, same = 0;

    if (dos_open(a, DOS_O_RDONLY, &ha) != 0) return 0;
    if (dos_open(b, DOS_O_RDONLY, &hb) != 0) {
        dos_close(ha);
        return 0;
    }
    for (;;) {
        if (dos_read(ha, ba, sizeof ba, &na) != 0 || dos_read(hb, bb, sizeof bb, &nb) != 0) break;
        if (na != nb || memcmp(ba, bb, na) != 0) break;
        if (na == 0) {
            same = 1;
            break;
        }
    }
    dos_close(ha);
    dos_close(hb);
    return same;
}

int replace_file(const char *temp, const char *name, const char *keep) {
    int kept = 0;

    /* A file that already reads as the new one (a rerun after a stop, or a
     * second installation) is left as it is, so that its keep copy goes on
     * holding the user's own older file instead of a copy of this one. */
    if (keep != NULL && isfile(name) && isfile(keep) && same_bytes(temp, name)) {
        dos_unlink(temp);
        return 0;
    }
    if (isfile(name)) {
        if (keep == NULL) {
            if (dos_unlink(name) != 0) {
                dos_unlink(temp);
                return REPLACE_DELETE;
            }
        } else {
            /* The older keep copy goes only now that a complete new file
             * is there to take the old file's place. */
            if (isfile(keep) && dos_unlink(keep) != 0) {
                dos_unlink(temp);
                return REPLACE_DELETE;
            }
            if (dos_rename(name, keep) != 0) {
                dos_unlink(temp);
                return REPLACE_RENAME;
            }
            kept = 1;
        }
    }
    if (dos_rename(temp, name) != 0) {
        if (kept) dos_rename(keep, name);
        dos_unlink(temp);
        return REPLACE_PLACE;
    }
    return 0;
}

[[noreturn]] static void fail_update(const char *format, const char *what) {
    char message[60];

    snprintf(message, sizeof message, format, what);
    error_message(message);
    exit_screen();
}

/* The old file read is the file itself; when it is missing but its keep
 * copy is there, a run stopped after keeping it, and the keep copy is read
 * in its place (and stays as it is). */
void open_update(const char *name, const char *keep, const char *NAME, char *temp, DOS_FILE **in,
                 DOS_FILE **out) {
    const char *old = isfile(name) ? name : isfile(keep) ? keep : NULL;

    *in = NULL;
    *out = NULL;
    if (old != NULL) {
        *in = dos_fopen(old, "rt");
        if (*in != NULL && temp_name(temp, name)) *out = dos_fopen(temp, "wt");
        if (*in == NULL || *out == NULL) {
            if (*in != NULL) dos_fclose(*in);
            error_message("Unable to open file for read/write");
            exit_screen();
        }
    } else {
        if (temp_name(temp, name)) *out = dos_fopen(temp, "wt");
        if (*out == NULL) fail_update("Unable to create new %s", NAME);
    }
}

void close_update(int ok, DOS_FILE *in, DOS_FILE *out, const char *name, const char *keep, const char *NAME,
                  const char *KEEP, const char *temp) {
    if (in != NULL) dos_fclose(in);
    if (dos_fclose(out) != 0) ok = 0;
    if (!ok) {
        dos_unlink(temp);
        fail_update("Unable to write new %s", NAME);
    }
    switch (replace_file(temp, name, keep)) {
    case REPLACE_DELETE:
        fail_update("Unable to overwrite %s", KEEP);
    case REPLACE_RENAME:
        fail_update("Unable to rename %s", NAME);
    case REPLACE_PLACE:
        fail_update("Unable to write new %s", NAME);
    }
}
