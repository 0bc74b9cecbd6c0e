/* The record of an update under way: a small text file, FL_INST.$$$, in
 * each directory where the installer replaces files (the root of the
 * startup drive, the install directory).  It is written before the first
 * change there and removed once the run has ended well, so that a later
 * run knows what a stopped or failed one left: which temporary files are
 * its own, and where the user's own CONFIG.SYS and AUTOEXEC.BAT are now
 * (under their own names, as the .FL copies, or nowhere).  Then the later
 * run starts from the user's files, whatever the stopped one had done.
 *
 * Lines, each ending in ";" (a line cut by a stop has none and counts for
 * nothing):
 *   FORGE LEDGER INSTALL RECORD;    the first line
 *   O CONFIG.SYS S;                 the user's file is CONFIG.SYS (S), is
 *                                   CONFIG.FL (F), or there is none (N)
 *   T CONFIG.$$0;                   a temporary file of the installer's
 *   R CONFIG.SYS CONFIG.$$0;        that complete new file is about to
 *                                   take CONFIG.SYS's place
 * Lines are only ever added.  Read in order, an O line says where the
 * user's file is; after an R line it is the .FL copy once the new file
 * has left its temporary name or CONFIG.SYS is gone.  Each run writes
 * an O line for every file the record knows before it deletes any
 * temporary file, so what it deletes never changes what the lines say. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "platform/dos.h"

#define RECORD_NAME "FL_INST.$$$"
#define RECORD_HEAD "FORGE LEDGER INSTALL RECORD;"
#define RECORDS 2
#define TRACKED 2 /* CONFIG.SYS and AUTOEXEC.BAT */

/* One record holds its directory ("C:\", "C:\FL_EST\"), the files it
 * follows (each as where the user's file is, 'S', 'F' or 'N', and its
 * name), and whether this run put the new one in place. */
struct record {
    char dir[60]; /* a drive, a colon and an install directory of 56 characters */
    char exists;
    unsigned char tracked;
    char track[TRACKED][14];
    char placed[TRACKED];
};
static struct record rec[RECORDS];
static int records;
static char path[80];

/* Builds the path of name in the record's directory, in path. */
static const char *in_dir(struct record *r, const char *name) {
    snprintf(path, sizeof path, "%.59s%.12s", r->dir, name);
    return path;
}

static struct record *find_record(const char *dir) {
    int i;

    for (i = 0; i < records; i++)
        if (strcmp(rec[i].dir, dir) == 0) return &rec[i];
    return NULL;
}

/* Returns the entry of a followed file, making one from what is there
 * when make is set and there is none yet. */
static char *follow_file(struct record *r, const char *name, int make) {
    char *t;
    int i;

    for (i = 0; i < r->tracked; i++)
        if (strcmp(r->track[i] + 1, name) == 0) return r->track[i];
    if (!make || i == TRACKED) return NULL;
    t = r->track[r->tracked++];
    t[0] = isfile(in_dir(r, name)) ? 'S' : 'N';
    snprintf(t + 1, 13, "%s", name);
    return t;
}

/* Takes in one whole line of the record ("K A;" or "K A B;"), read in
 * order: it tells where the user's files are or, with clean set, which
 * temporary files to delete.  Returns 1 when one of them cannot be
 * deleted. */
static int read_line(struct record *r, char *line, int clean) {
    char *a = line + 2;
    char *b = strchr(a, ' ');
    char *end = strchr(a, ';');
    char *t;

    /* Names longer than ours are cut where they are used (in_dir, the
     * table): a damaged line can name nothing outside the directory. */
    if (line[1] != ' ' || end == NULL || end[1] != 0) return 0;
    *end = 0;
    if (b != NULL && (*b++ = 0, strchr(b, ' ') != NULL)) return 0;
    if (clean) {
        /* Only a temporary name (NAME.$$n) in the record's own directory is
         * ever deleted, so a damaged line cannot take a user's file, one in
         * another directory or the record itself for a temporary one. */
        t = line[0] == 'T' && b == NULL ? a : line[0] == 'R' && b != NULL ? b : NULL;
        return t != NULL && (end = strpbrk(t, "\\/:.")) != NULL && end[0] == '.' && end[1] == '$' && end[2] == '$' &&
               end[3] != '$' && isfile(in_dir(r, t)) && dos_unlink(path) != 0;
    }
    if (b == NULL || (t = follow_file(r, a, 1)) == NULL) return 0;
    if (line[0] == 'O' && b[1] == 0 && (*b == 'S' || *b == 'F' || *b == 'N')) t[0] = *b;
    /* The old file was still under its name: it is the .FL copy once the
     * new file has left its temporary name or the old name is free. */
    if (line[0] == 'R' && t[0] == 'S' && !(isfile(in_dir(r, b)) && isfile(in_dir(r, a)))) t[0] = 'F';
    return 0;
}

/* Returns 0 when the record was read (or there is none), RECORD_OPEN when
 * a file of the record's name is no record of the installer's or cannot
 * be read, and RECORD_WRITE when a temporary file to be cleaned up stays.
 * A line without its line end (cut by a stop) counts for nothing, nor does
 * one longer than any of ours. */
static int read_record(struct record *r, int clean) {
    char line[40];
    DOS_FILE *f;
    int c, n = 0, first = 1, over = 0, left = 0;

    if (!isfile(in_dir(r, RECORD_NAME))) return 0;
    f = dos_fopen(path, "rb");
    if (f == NULL) return RECORD_OPEN;
    for (;;) {
        c = dos_fgetc(f);
        if (c >= 0 && c != '\n') {
            if (n == (int)sizeof line - 1)
                over = 1;
            else if (c != '\r')
                line[n++] = (char)c;
            continue;
        }
        line[n] = 0;
        if (first) {
            /* A record cut while its first line was written is still
             * ours, and is made again from the start. */
            if (c >= 0 && strcmp(line, RECORD_HEAD) == 0)
                r->exists = 1;
            else if (c >= 0 || strncmp(line, RECORD_HEAD, n) != 0)
                c = -2;
        } else if (c >= 0 && !over) {
            left |= read_line(r, line, clean);
        }
        if (c < 0) break;
        n = over = first = 0;
    }
    dos_fclose(f);
    return c == -2 ? RECORD_OPEN : left ? RECORD_WRITE : 0;
}

/* Adds whole lines at the end of the record, making the record with its
 * first line when it is not there yet. */
static int record_add(struct record *r, const char *text) {
    char buf[64];
    unsigned got, put;
    unsigned n = (unsigned)strlen(text);
    int h, last = '\n', ok = 1;

    in_dir(r, RECORD_NAME);
    if (!r->exists) {
        if (dos_creat(path, &h) != 0) return RECORD_OPEN;
        if (dos_write(h, RECORD_HEAD "\r\n", sizeof RECORD_HEAD + 1, &put) != 0 || put != sizeof RECORD_HEAD + 1)
            ok = 0;
    } else {
        if (dos_open(path, DOS_O_RDWR, &h) != 0) return RECORD_OPEN;
        /* Reading to the end puts the write position there. */
        while (dos_read(h, buf, sizeof buf, &got) == 0 && got > 0)
            last = buf[got - 1];
        /* A line cut by a stop is closed off, so that this one stands
         * on its own. */
        if (last != '\n' && (dos_write(h, "\r\n", 2, &put) != 0 || put != 2)) ok = 0;
    }
    if (ok && (dos_write(h, text, n, &put) != 0 || put != n)) ok = 0;
    if (dos_close(h) != 0) ok = 0;
    if (ok) {
        r->exists = 1;
        return 0;
    }
    /* A record made just now held nothing of value. */
    if (!r->exists) dos_unlink(in_dir(r, RECORD_NAME));
    return RECORD_WRITE;
}

/* Writes an O line for a followed file, then more (a T line, or nothing). */
static int add_state(struct record *r, const char *t, const char *more) {
    char text[60];

    snprintf(text, sizeof text, "O %s %c;\r\n%s", t + 1, t[0], more);
    return record_add(r, text);
}

int record_begin(const char *dir) {
    struct record *r = find_record(dir);
    int rc, i;

    if (r != NULL) return 0;
    if (records == RECORDS) return RECORD_OPEN;
    r = &rec[records];
    snprintf(r->dir, sizeof r->dir, "%s", dir);
    rc = read_record(r, 0);
    if (rc != 0) {
        memset(r, 0, sizeof *r);
        return rc;
    }
    records++;
    /* The record says where the user's files are now before any temporary
     * file is deleted. */
    for (i = 0; i < r->tracked; i++)
        if ((rc = add_state(r, r->track[i], "")) != 0) return rc;
    /* A stopped run's temporary files, partly written or complete, are
     * of no further use. */
    if (r->exists) read_record(r, 1);
    return 0;
}

int record_where(const char *dir, const char *name) {
    struct record *r = find_record(dir);
    char *t = r != NULL ? follow_file(r, name, 0) : NULL;

    return t != NULL ? t[0] : isfile(name) ? 'S' : 'N';
}

int record_temp(const char *dir, const char *name, const char *follow, char *temp) {
    char text[24];
    struct record *r = find_record(dir);
    char *t;

    if (r == NULL || !temp_name(temp, dir, name)) return RECORD_OPEN;
    snprintf(text, sizeof text, "T %s;\r\n", temp);
    if (follow == NULL || follow_file(r, follow, 0) != NULL) return record_add(r, text);
    /* The first time a file is met, its O line goes out with the temporary
     * one: the user's file is under its own name, or there is none. */
    if ((t = follow_file(r, follow, 1)) == NULL) return RECORD_OPEN;
    return add_state(r, t, text);
}

int record_replace(const char *dir, const char *name, const char *temp) {
    char text[40];
    struct record *r = find_record(dir);

    if (r == NULL) return RECORD_OPEN;
    snprintf(text, sizeof text, "R %s %s;\r\n", name, temp);
    return record_add(r, text);
}

int record_state(const char *dir, const char *name, int where) {
    struct record *r = find_record(dir);
    char *t = r != NULL ? follow_file(r, name, 1) : NULL;

    if (t == NULL) return RECORD_OPEN;
    if (where == 0) {
        r->placed[(t - r->track[0]) / 14] = 1;
        return 0;
    }
    t[0] = (char)where;
    return add_state(r, t, "");
}

void record_end(void) {
    struct record *r;
    int i, done;

    for (r = rec; r < rec + records; r++) {
        if (!r->exists) continue;
        /* A file this run left alone that an earlier one had changed
         * keeps its record: the user's file is still the .FL copy. */
        done = 1;
        for (i = 0; i < r->tracked; i++)
            if (!r->placed[i] && r->track[i][0] != 'S') done = 0;
        if (read_record(r, 1) != 0) done = 0;
        if (done && dos_unlink(in_dir(r, RECORD_NAME)) == 0) r->exists = 0;
    }
}
