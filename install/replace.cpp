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

/* A temporary name's extension: $$0 to $$9, then $$A to $$Z, so that
 * files left under the first names (a user's own, or ones no record
 * names) never leave a run without one. */
int temp_name(char *out, const char *dir, const char *name) {
    char path[94];
    size_t n = strcspn(name, ".");
    int i;

    if (n > 8) n = 8;
    for (i = 0; i < 36; i++) {
        snprintf(path, sizeof path, "%s%.*s.$$%c", dir, (int)n, name, i < 10 ? '0' + i : 'A' + i - 10);
        if (!isfile(path)) {
            snprintf(out, 13, "%s", path + strlen(dir));
            return 1;
        }
    }
    return 0;
}

/* Returns 1 when both files hold the same bytes. */
static int same_bytes(const char *a, const char *b) {
    DOS_FILE *fa = dos_fopen(a, "rb");
    DOS_FILE *fb = dos_fopen(b, "rb");
    int c = 0, same = fa != NULL && fb != NULL;

    while (same && (c = dos_fgetc(fa)) == dos_fgetc(fb) && c >= 0)
        ;
    same = same && c < 0 && !dos_ferror(fa) && !dos_ferror(fb);
    if (fa != NULL) dos_fclose(fa);
    if (fb != NULL) dos_fclose(fb);
    return same;
}

int replace_file(const char *temp, const char *name) {
    if (isfile(name) && dos_unlink(name) != 0) {
        dos_unlink(temp);
        return REPLACE_DELETE;
    }
    if (dos_rename(temp, name) != 0) {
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

/* The record of the startup files is kept in the root of the startup
 * drive, which is current while they are updated. */
static void startup_dir(char *dir) {
    snprintf(dir, 4, "%c:\\", 'A' + dos_getdrive());
}

/* The old file read is the user's: the file itself, or the .FL copy when
 * the record says a stopped run had already put it there, or none.  A
 * CONFIG.FL without CONFIG.SYS that no record tells of is an older copy,
 * not the file in force, and is not read. */
void open_update(const char *name, const char *keep, const char *NAME, char *temp, DOS_FILE **in,
                 DOS_FILE **out) {
    char dir[4];
    const char *old;
    int where, rc;

    *in = NULL;
    *out = NULL;
    startup_dir(dir);
    rc = record_begin(dir);
    where = record_where(dir, NAME);
    old = where == 'S' && isfile(name) ? name : where == 'F' && isfile(keep) ? keep : NULL;
    if (rc == 0 && old != NULL && (*in = dos_fopen(old, "rt")) == NULL) rc = RECORD_OPEN;
    if (rc == 0) rc = record_temp(dir, NAME, NAME, temp);
    if (rc == 0 && (*out = dos_fopen(temp, "wt")) != NULL) return;
    if (*in != NULL) dos_fclose(*in);
    if (rc == RECORD_WRITE) fail_update("Unable to write new %s", NAME);
    if (old != NULL) fail_update("Unable to open file for read/write", "");
    fail_update("Unable to create new %s", NAME);
}

/* After a failed step of the replacement, the record is told where the
 * user's file is now, before the temporary file that would show it is
 * deleted. */
[[noreturn]] static void fail_replace(const char *dir, const char *NAME, int where, const char *temp,
                                      const char *format, const char *what) {
    if (record_state(dir, NAME, where) == 0) dos_unlink(temp);
    fail_update(format, what);
}

void close_update(int ok, DOS_FILE *in, DOS_FILE *out, const char *name, const char *keep, const char *NAME,
                  const char *KEEP, const char *temp) {
    char dir[4];
    int where, was;

    startup_dir(dir);
    where = record_where(dir, NAME);
    was = where;
    if (in != NULL) dos_fclose(in);
    if (dos_fclose(out) != 0) ok = 0;
    if (!ok) {
        dos_unlink(temp);
        fail_update("Unable to write new %s", NAME);
    }
    /* A file that already reads as the new one (a second installation)
     * is left as it is, so that its .FL copy goes on holding the user's
     * own older file instead of a copy of this one. */
    if (where == 'S' && isfile(name) && isfile(keep) && same_bytes(temp, name)) {
        dos_unlink(temp);
        return;
    }
    /* The line may be there even when the write says it failed: the
     * temporary file then stays, so that the record still reads right. */
    if (record_replace(dir, NAME, temp) != 0) fail_update("Unable to write new %s", NAME);
    if (where == 'S' && isfile(name)) {
        /* The older .FL copy goes only now that a complete new file is
         * there to take the old file's place. */
        if (isfile(keep) && dos_unlink(keep) != 0)
            fail_replace(dir, NAME, 'S', temp, "Unable to overwrite %s", KEEP);
        if (dos_rename(name, keep) != 0) fail_replace(dir, NAME, 'S', temp, "Unable to rename %s", NAME);
        where = 'F';
    } else if (where == 'S') {
        where = 'N';
    }
    /* A file still there is a stopped run's new one: the user's is the
     * .FL copy, or there is none. */
    if (isfile(name) && dos_unlink(name) != 0) fail_replace(dir, NAME, where, temp, "Unable to write new %s", NAME);
    if (dos_rename(temp, name) != 0) {
        /* The old file goes back where it was. */
        if (was == 'S' && where == 'F' && dos_rename(keep, name) == 0) where = 'S';
        fail_replace(dir, NAME, where, temp, "Unable to write new %s", NAME);
    }
    record_state(dir, NAME, 0);
}
