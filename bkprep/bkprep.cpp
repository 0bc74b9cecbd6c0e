/* BKPREP: run by FORGE LEDGER before a DOS backup (argument B) or restore
 * (argument R).  Tells the application through the exit status and a marker
 * file whether the DOS command can be found, and for a backup prepares the
 * archive attributes of the application's files.  Writes nothing to the
 * screen and reads no keys. */
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"

/* Set the archive bit when flag is 1, clear it otherwise.  A file whose
 * attributes cannot be read or written is skipped. */
static void arc_file(const char *path, int flag) {
    unsigned attr;

    if (dos_getfileattr(path, &attr) != 0) return;
    if (flag == 1)
        attr |= DOS_A_ARCH;
    else
        attr &= 0xDF;
    dos_setfileattr(path, attr);
}

/* Apply arc_file to every plain file of one directory, relative to the
 * current directory ("" is the current directory itself).  Subdirectories
 * are not entered; a missing directory is skipped. */
static void arc_dir(const char *dir, int flag) {
    char pattern[80];
    char prefix[80];
    char path[80];
    struct dos_find f;

    if (dir[0] != '\0') {
        if (dos_findfirst(dir, DOS_A_DIREC, &f) != 0) return;
        if (snprintf(pattern, sizeof pattern, "%s\\*.*", dir) >= (int)sizeof pattern) return;
        snprintf(prefix, sizeof prefix, "%s\\", dir);
    } else {
        strcpy(pattern, "*.*");
        prefix[0] = '\0';
    }
    if (dos_findfirst(pattern, 0, &f) != 0) return;
    do {
        /* A name that does not fit is skipped, never cut to another name. */
        if (snprintf(path, sizeof path, "%s%s", prefix, f.name) < (int)sizeof path) arc_file(path, flag);
    } while (dos_findnext(&f) == 0);
}

/* Write a marker holding "FL" unless an entry of that name is already
 * there (a read-only marker DOS refused to delete stays as it is). */
static void create_file(const char *name) {
    unsigned attr;
    DOS_FILE *fp;

    if (dos_getfileattr(name, &attr) == 0) return;
    fp = dos_fopen(name, "wt");
    if (fp == NULL) return;
    dos_fputs("FL", fp);
    dos_fclose(fp);
}

/* Returns 1 when name at path is a file, not a directory. */
static int is_program(const char *path) {
    unsigned attr;

    if (dos_getfileattr(path, &attr) != 0) return 0;
    return (attr & DOS_A_DIREC) == 0;
}

/* Look for name in the current directory, then in each directory of PATH
 * in order.  1 on the first hit.  Not dos_searchpath: that one reads an
 * entry of a bare drive ("C:") as the drive's root and drops blanks at
 * the end of an entry, where this search joins entry and name as a DOS
 * path would be written ("C:" + name: the drive's current directory) and
 * takes an entry as it is written. */
static int find_program(const char *name) {
    char path[80];
    const char *p;
    const char *end;
    int len;
    int n;

    if (is_program(name)) return 1;
    p = dos_getenv("PATH");
    if (p == NULL) return 0;
    while (*p != '\0') {
        end = strchr(p, ';');
        len = end != NULL ? (int)(end - p) : (int)strlen(p);
        if (len > 0) {
            /* "C:\" and "C:" take the name as they are; others need a
             * separator.  An entry too long for the buffer cannot name a
             * DOS directory and is passed over. */
            if (p[len - 1] == '\\' || p[len - 1] == ':')
                n = snprintf(path, sizeof path, "%.*s%s", len, p, name);
            else
                n = snprintf(path, sizeof path, "%.*s\\%s", len, p, name);
            if (n < (int)sizeof path && is_program(path)) return 1;
        }
        if (end == NULL) break;
        p = end + 1;
    }
    return 0;
}

int main(int argc, char **argv) {
    int major;
    int minor;

    if (argc != 2) return 1;

    dos_unlink("bkprep.dat");
    dos_unlink("bkprep.txt");

    if (argv[1][0] == 'B') {
        if (!find_program("backup.com") && !find_program("backup.exe")) return 0;
        dos_version(&major, &minor);
        if (major > 3 || (major == 3 && minor >= 30))
            create_file("bkprep.txt");
        else
            create_file("bkprep.dat");
        arc_dir("", 0);
        arc_file("rate.lib", 1);
        arc_dir("files", 1);
        arc_dir("estimate", 1);
        arc_dir("tutor", 0);
        arc_dir("tutor\\files", 0);
        arc_dir("tutor\\estimate", 0);
        return 1;
    }
    if (argv[1][0] == 'R') {
        if (!find_program("restore.com") && !find_program("restore.exe")) return 0;
        create_file("bkprep.dat");
        return 1;
    }
    /* Any other argument asks for neither a backup nor a restore: report
     * nothing found and do nothing. */
    return 0;
}
