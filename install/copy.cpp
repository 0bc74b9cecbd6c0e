/* The file copy engine: one file, the plain files of one directory, a
 * whole directory tree. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

/* One block per file: the whole of a small file moves in one read. */
#define COPY_BLOCK 65534u

/* Writes dir, name and tail one after the other into out (80 bytes).  A
 * path that would not fit is refused, because a cut path could name
 * another file. */
static void join_path(char *out, const char *dir, const char *name, const char *tail) {
    size_t a = strlen(dir), b = strlen(name), c = strlen(tail);

    if (a + b + c > 79) {
        error_message("Path name too long");
        exit_screen();
    }
    memcpy(out, dir, a);
    memcpy(out + a, name, b);
    memcpy(out + a + b, tail, c + 1);
}

/* The replace question is asked once per run, at the first target that
 * already exists. */
static void replace_question(int16_t *replace_asked) {
    int c;

    clear_row(2, 20);
    clear_row(2, 21);
    con_textattr(rev_fore + 16 * rev_back);
    con_gotoxy(12, 18);
    con_cputs(" FORGE LEDGER already exists.  Replace files (Y/N)? ");
    do {
        beep();
        c = upper(read_key());
    } while (c != 'Y' && c != 'N' && c != 27);
    if (c != 'Y') exit_screen();

    con_gotoxy(11, 15);
    con_cputs(" WARNING: Replacing files will erase all previous data. ");
    normal_colors();
    con_gotoxy(8, 18);
    con_cputs("Press ENTER to replace files and continue, Press ESC to cancel.");
    beep();
    enter_esc();
    clear_row(1, 18);
    clear_row(1, 15);
    *replace_asked = 1;
}

/* The total of the progress line never falls below the running number. */
static int progress_total(int16_t disk) {
    int k = disk - 1;

    if (maxfiles < 0) return file_count;
    if (k > maxfiles) k = maxfiles;
    if (k < 0) k = 0;
    return num_files[k] >= file_count ? num_files[k] : file_count;
}

static void close_and_end(const char *message, int in, int out) {
    error_message(message);
    if (in >= 0) dos_close(in);
    if (out >= 0) dos_close(out);
    exit_screen();
}

void copy(const char *source, const char *target, int16_t *replace_asked, int16_t disk) {
    int in, out;
    unsigned long left;
    unsigned size, got, put, date, time;
    char *buf;
    int total;

    if (*replace_asked == 0 && isfile(target)) replace_question(replace_asked);

    if (dos_open(source, DOS_O_RDONLY, &in) != 0) {
        error_message("Unable to open input file");
        exit_screen();
    }
    if (dos_creat(target, &out) != 0) close_and_end("Unable to open output file", in, -1);

    left = dos_coreleft();
    size = left > COPY_BLOCK ? COPY_BLOCK : (unsigned)left;
    buf = size > 0 ? (char *)dos_malloc(size) : NULL;
    if (buf == NULL) close_and_end("Not enough memory to complete copy", in, out);

    normal_colors();
    con_gotoxy(2, 20);
    con_cprintf("COPYING: %s", source);
    con_clreol();
    total = progress_total(disk);
    con_gotoxy(2, 21);
    con_cprintf("FILE %d OF %d", file_count, total);
    /* Held at the largest 16-bit figure: past it, a disk of more files
     * shows FILE 32767 OF 32767, never a number wrapped negative. */
    if (file_count < 32767) file_count++;
    con_clreol();

    while (dos_eof(in) == 0) {
        /* A read that fails, or delivers nothing short of the end, leaves
         * nothing to write: stop rather than write bytes never read. */
        if (dos_read(in, buf, size, &got) != 0 || got == 0) {
            dos_free(buf);
            close_and_end("Unable to read input file", in, out);
        }
        if (dos_write(out, buf, got, &put) != 0) {
            dos_free(buf);
            close_and_end("Unable to write output file", in, out);
        }
        if (put < got) {
            dos_free(buf);
            close_and_end("Disk full error", in, out);
        }
    }

    if (dos_getftime(in, &date, &time) == 0) dos_setftime(out, date, time);
    dos_close(in);
    if (dos_close(out) != 0) {
        dos_free(buf);
        error_message("Unable to write output file");
        exit_screen();
    }
    dos_free(buf);
}

/* Keys are looked at only between two files: keys typed during a copy are
 * thrown away, and ESC cancels once the file in hand is complete. */
static void check_escape(void) {
    int c;

    while (kbd_hit()) {
        c = read_key();
        if (c == 27) {
            while (kbd_hit())
                kbd_getch();
            exit_screen();
        }
    }
}

/* A search ends at the last entry (no more files, or none at all); any
 * other end is a directory that could not be read, and copying on would
 * leave its files out of an installation that says it is complete. */
static void search_end(int rc) {
    if (rc == DOS_E_NO_MORE_FILES || rc == DOS_E_FILE_NOT_FOUND) return;
    error_message("Unable to read input file");
    exit_screen();
}

void directory_copy(const char *source, const char *target, int16_t *replace_asked, int16_t disk) {
    char pattern[80], from[80], to[80];
    struct dos_find entry;
    int rc, i;

    join_path(pattern, source, "*.*", "");
    for (rc = dos_findfirst(pattern, 0, &entry); rc == 0; rc = dos_findnext(&entry)) {
        join_path(from, source, entry.name, "");
        join_path(to, target, entry.name, "");
        for (i = 0; from[i] != 0; i++)
            if (from[i] >= 'a' && from[i] <= 'z') from[i] = (char)(from[i] - 32);
        if (!never_copied(from)) copy(from, to, replace_asked, disk);
        check_escape();
    }
    search_end(rc);
}

void disk_copy(const char *source, const char *target, int16_t *replace_asked, int16_t disk) {
    char pattern[80], from[80], to[80];
    struct dos_find entry;
    int rc;

    directory_copy(source, target, replace_asked, disk);
    join_path(pattern, source, "*.*", "");
    for (rc = dos_findfirst(pattern, DOS_A_DIREC, &entry); rc == 0; rc = dos_findnext(&entry)) {
        if (!(entry.attrib & DOS_A_DIREC)) continue;
        if (strcmp(entry.name, ".") == 0 || strcmp(entry.name, "..") == 0) continue;
        join_path(from, source, entry.name, "\\");
        join_path(to, target, entry.name, "\\");
        disk_copy(from, to, replace_asked, disk);
    }
    search_end(rc);
}
