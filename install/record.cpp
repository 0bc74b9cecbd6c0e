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
#define RECORD_HEAD "FORGE LEDGER INSTALL RECORD;\r\n"
#define RECORDS 2
#define TRACKED 4
#define TEMPS 24

/* One record: its directory ("C:\", "C:\FL_EST\"), the files it follows
 * (name, where the user's file is, put in place by this run), the
 * temporary files it names. */
static char rec_dir[RECORDS][80];
static int rec_exists[RECORDS];
static int records;
static char track_name[RECORDS][TRACKED][13];
static char track_where[RECORDS][TRACKED];
static int track_placed[RECORDS][TRACKED];
static int tracked[RECORDS];
static char temp_names[RECORDS][TEMPS][13];
static int temps[RECORDS];

static void in_dir(char *out, int r, const char *name) {
    snprintf(out, 94, "%s%s", rec_dir[r], name);
}

static int exists_in(int r, const char *name) {
    char path[94];

    if (r < 0) return isfile(name);
    in_dir(path, r, name);
    return isfile(path);
}

static int find_record(const char *dir) {
    int r;

    for (r = 0; r < records; r++)
        if (strcmp(rec_dir[r], dir) == 0) return r;
    return -1;
}

static int track(int r, const char *name) {
    int i;

    for (i = 0; i < tracked[r]; i++)
        if (strcmp(track_name[r][i], name) == 0) return i;
    if (tracked[r] == TRACKED) return -1;
    snprintf(track_name[r][i], 13, "%s", name);
    track_where[r][i] = exists_in(r, name) ? 'S' : 'N';
    track_placed[r][i] = 0;
    tracked[r]++;
    return i;
}

static void add_temp(int r, const char *name) {
    int i;

    for (i = 0; i < temps[r]; i++)
        if (strcmp(temp_names[r][i], name) == 0) return;
    if (temps[r] < TEMPS) snprintf(temp_names[r][temps[r]++], 13, "%s", name);
}

/* A DOS name as the installer writes one: 1 to 12 characters, no blank. */
static int take_name(const char **p, char *out) {
    size_t n = strcspn(*p, " ;");

    if (n == 0 || n > 12) return 0;
    memcpy(out, *p, n);
    out[n] = 0;
    *p += n;
    return 1;
}

static void read_line(int r, const char *line) {
    char a[13], b[13];
    const char *p = line + 2;
    size_t len = strlen(line);
    int i;

    if (len < 4 || line[1] != ' ' || line[len - 1] != ';') return;
    if (!take_name(&p, a)) return;
    if (line[0] == 'T' && *p == ';') {
        add_temp(r, a);
    } else if (line[0] == 'O' && p[0] == ' ' && (p[1] == 'S' || p[1] == 'F' || p[1] == 'N') && p[2] == ';') {
        if ((i = track(r, a)) >= 0) track_where[r][i] = p[1];
    } else if (line[0] == 'R' && *p++ == ' ' && take_name(&p, b) && *p == ';') {
        add_temp(r, b);
        if ((i = track(r, a)) < 0) return;
        /* The old file was still under its name: it is the .FL copy
         * once the rename of the new file went through or the old name
         * is free. */
        if (track_where[r][i] == 'S' && !(exists_in(r, b) && exists_in(r, a))) track_where[r][i] = 'F';
    }
}

/* 0 read (or no record there), RECORD_OPEN when a file of the record's
 * name is no record of the installer's or cannot be read. */
static int read_record(int r) {
    char path[94];
    char line[82];
    DOS_FILE *f;
    int first = 1, whole = 1, ended;
    size_t len;

    in_dir(path, r, RECORD_NAME);
    if (!isfile(path)) return 0;
    f = dos_fopen(path, "rt");
    if (f == NULL) return RECORD_OPEN;
    while (read_piece(line, sizeof line, f) != NULL) {
        len = strlen(line);
        ended = len > 0 && line[len - 1] == '\n';
        if (ended) line[--len] = 0;
        if (first) {
            /* A record cut while its first line was written is still
             * ours, and is made again from the start. */
            first = 0;
            if (ended && strcmp(line, "FORGE LEDGER INSTALL RECORD;") == 0) {
                rec_exists[r] = 1;
                continue;
            }
            if (!ended && dos_feof(f) && strncmp(line, RECORD_HEAD, len) == 0) break;
            dos_fclose(f);
            return RECORD_OPEN;
        }
        /* A piece of a line longer than any of ours counts for nothing,
         * nor does the rest of that line. */
        if (whole && (ended || dos_feof(f))) read_line(r, line);
        whole = ended;
    }
    dos_fclose(f);
    return 0;
}

/* Text (whole lines) added at the end of the record, which is made with
 * its first line when it is not there yet. */
static int record_add(int r, const char *text) {
    char path[94];
    char buf[64];
    unsigned got, put;
    int h, last = '\n', ok = 1;

    in_dir(path, r, RECORD_NAME);
    if (!rec_exists[r]) {
        if (dos_creat(path, &h) != 0) return RECORD_OPEN;
        if (dos_write(h, RECORD_HEAD, sizeof RECORD_HEAD - 1, &put) != 0 || put != sizeof RECORD_HEAD - 1)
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
    if (ok && (dos_write(h, text, (unsigned)strlen(text), &put) != 0 || put != strlen(text))) ok = 0;
    if (dos_close(h) != 0) ok = 0;
    if (!ok && !rec_exists[r]) {
        /* Nothing of value was in it. */
        dos_unlink(path);
        return RECORD_WRITE;
    }
    if (!ok) return RECORD_WRITE;
    rec_exists[r] = 1;
    return 0;
}

int record_begin(const char *dir) {
    char line[40];
    char path[94];
    int r = find_record(dir);
    int rc, i;

    if (r >= 0) return 0;
    if (records == RECORDS) return RECORD_OPEN;
    r = records++;
    snprintf(rec_dir[r], sizeof rec_dir[r], "%s", dir);
    rec_exists[r] = 0;
    tracked[r] = 0;
    temps[r] = 0;
    rc = read_record(r);
    if (rc != 0) {
        records--;
        return rc;
    }
    if (!rec_exists[r]) return 0;
    /* Where the user's files are now, before any temporary file goes. */
    for (i = 0; i < tracked[r]; i++) {
        snprintf(line, sizeof line, "O %s %c;\r\n", track_name[r][i], track_where[r][i]);
        if ((rc = record_add(r, line)) != 0) return rc;
    }
    /* A stopped run's temporary files, partly written or complete, are
     * of no further use. */
    for (i = 0; i < temps[r]; i++) {
        in_dir(path, r, temp_names[r][i]);
        if (isfile(path)) dos_unlink(path);
    }
    return 0;
}

int record_where(const char *dir, const char *name) {
    int r = find_record(dir);
    int i;

    for (i = 0; r >= 0 && i < tracked[r]; i++)
        if (strcmp(track_name[r][i], name) == 0) return track_where[r][i];
    return exists_in(r, name) ? 'S' : 'N';
}

int record_temp(const char *dir, const char *name, const char *follow, char *temp) {
    char line[60];
    int r = find_record(dir);
    int i;
    size_t n = 0;

    if (r < 0 || !temp_name(temp, rec_dir[r], name)) return RECORD_OPEN;
    line[0] = 0;
    if (follow != NULL) {
        for (i = 0; i < tracked[r]; i++)
            if (strcmp(track_name[r][i], follow) == 0) break;
        if (i == tracked[r]) {
            /* First met: the user's file is under its own name, or there
             * is none. */
            if ((i = track(r, follow)) < 0) return RECORD_OPEN;
            n = (size_t)snprintf(line, sizeof line, "O %s %c;\r\n", follow, track_where[r][i]);
        }
    }
    snprintf(line + n, sizeof line - n, "T %s;\r\n", temp);
    add_temp(r, temp);
    return record_add(r, line);
}

int record_replace(const char *dir, const char *name, const char *temp) {
    char line[40];
    int r = find_record(dir);

    if (r < 0) return RECORD_OPEN;
    snprintf(line, sizeof line, "R %s %s;\r\n", name, temp);
    return record_add(r, line);
}

int record_state(const char *dir, const char *name, int where) {
    char line[40];
    int r = find_record(dir);
    int i;

    if (r < 0 || (i = track(r, name)) < 0) return RECORD_OPEN;
    track_where[r][i] = (char)where;
    snprintf(line, sizeof line, "O %s %c;\r\n", name, where);
    return record_add(r, line);
}

void record_placed(const char *dir, const char *name) {
    int r = find_record(dir);
    int i;

    if (r < 0 || (i = track(r, name)) < 0) return;
    track_placed[r][i] = 1;
}

void record_end(void) {
    char path[94];
    int r, i, done;

    for (r = 0; r < records; r++) {
        if (!rec_exists[r]) continue;
        /* A file this run left alone that an earlier one had changed
         * keeps its record: the user's file is still the .FL copy. */
        done = 1;
        for (i = 0; i < tracked[r]; i++) {
            if (track_placed[r][i] || track_where[r][i] == 'S') continue;
            if (track_where[r][i] == 'N' && !exists_in(r, track_name[r][i])) continue;
            done = 0;
        }
        for (i = 0; i < temps[r]; i++) {
            in_dir(path, r, temp_names[r][i]);
            if (isfile(path) && dos_unlink(path) != 0) done = 0;
        }
        in_dir(path, r, RECORD_NAME);
        if (done && dos_unlink(path) == 0) rec_exists[r] = 0;
    }
}
