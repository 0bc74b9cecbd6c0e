/* Updates AUTOEXEC.BAT so that the search path holds the install directory
 * and the directory of the DOS backup command. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

/* Pieces of at most this many characters are read from the old file. */
#define AUTO_PIECE 197
/* DOS reads at most this many characters of a line as a command; it cuts
 * the rest silently, so a longer PATH line would lose its last entries. */
#define COMMAND_MAX 127
/* Longest directory path DOS can name, leading and trailing backslash
 * included; deeper trees are not searched. */
#define DIR_MAX 64

int find_backup(char *result, const char *dir) {
    char path[80];
    char sub[80];
    struct dos_find f;
    int rc;

    if (snprintf(path, sizeof path, "%sbackup.com", dir) >= (int)sizeof path) return 0;
    if (dos_findfirst(path, 0, &f) == 0) {
        strcpy(result, dir);
        return 1;
    }
    snprintf(path, sizeof path, "%s*.*", dir);
    for (rc = dos_findfirst(path, DOS_A_DIREC, &f); rc == 0; rc = dos_findnext(&f)) {
        if (!(f.attrib & DOS_A_DIREC)) continue;
        if (strcmp(f.name, ".") == 0 || strcmp(f.name, "..") == 0) continue;
        if (snprintf(sub, sizeof sub, "%s%s\\", dir, f.name) > DIR_MAX) continue;
        if (find_backup(result, sub)) return 1;
    }
    return 0;
}

static int is_blank(int c) {
    return c == ' ' || c == '\t';
}

/* The PATH command ends its name at a blank, an equals sign, a
 * semicolon or the end of the line; PATHEDIT or PATHS is another
 * program. */
static int path_word(const char *p) {
    return strncmp(p, "PATH", 4) == 0 && (p[4] == 0 || is_blank(p[4]) || p[4] == '=' || p[4] == ';');
}

/* Returns 1 for the line that sets the search path: the PATH command, also
 * behind blanks or an '@', and SET PATH= (blanks around the equals sign
 * too).  Were that line taken for something else, it would get a PATH
 * line of its own after it, which at boot would replace the user's whole
 * path; another command taken for it would be corrupted. */
static int path_line(const char *line) {
    const char *p = line;

    while (is_blank(*p))
        p++;
    if (*p == '@') {
        p++;
        while (is_blank(*p))
            p++;
    }
    if (strncmp(p, "SET", 3) == 0 && is_blank(p[3])) {
        p += 3;
        while (is_blank(*p))
            p++;
        if (!path_word(p)) return 0;
        p += 4;
        while (is_blank(*p))
            p++;
        return *p == '=';
    }
    return path_word(p);
}

/* Append entry and its semicolon to a PATH line unless "entry;" is in it
 * already.  An entry that would make the line longer than DOS takes is
 * left out and noted in *left_out; so is every entry for a line that is
 * longer than a piece (whole != 0 only for a line read in one piece). */
static void path_add(char *line, int whole, const char *entry, int *left_out) {
    char with[82];
    size_t len = strlen(line);
    size_t need;

    snprintf(with, sizeof with, "%s;", entry);
    if (strstr(line, with) != NULL) return;
    need = strlen(with);
    if (len == 0 || line[len - 1] != ';') need++;
    if (!whole || len + need > COMMAND_MAX) {
        *left_out = 1;
        return;
    }
    if (len == 0 || line[len - 1] != ';') strcat(line, ";");
    strcat(line, with);
}

int auto_rewrite(DOS_FILE *in, DOS_FILE *out, const char *install_entry, const char *backup_entry,
                 int add_install, int add_backup, int *left_out) {
    char piece[AUTO_PIECE + 3];
    char line[200];
    int path_done = 0;
    int mid = 0; /* the next piece continues a line longer than a piece */
    int ok = 1;
    int continued;
    int c;
    size_t len;

    *left_out = 0;
    while (in != NULL && read_piece(piece, AUTO_PIECE + 1, in) != NULL) {
        upper_line(piece);
        len = strlen(piece);
        continued = 1;
        if (len > 0 && piece[len - 1] == '\n') {
            piece[--len] = 0;
            continued = 0;
        }
        if (len > 0 && piece[len - 1] == '\r') piece[--len] = 0;
        if (continued) {
            /* A piece that fills the buffer may be only the start of its
             * line: find out whether the line goes on. */
            c = dos_fgetc(in);
            if (c == -1)
                continued = 0;
            else
                dos_ungetc(c, in);
        }
        if (mid) {
            /* The rest of a long line goes out as it came, on the same line. */
            if (dos_fputs(piece, out) != 0) ok = 0;
            if (!continued && dos_fputs("\n", out) != 0) ok = 0;
            mid = continued;
            continue;
        }
        strcpy(line, piece);
        if (!path_done && path_line(line)) {
            path_done = 1;
            if (add_install == 'Y') path_add(line, !continued, install_entry, left_out);
            if (add_backup == 'Y') path_add(line, !continued, backup_entry, left_out);
        }
        if (line[0] != 0 || continued) {
            if (dos_fputs(line, out) != 0) ok = 0;
            if (!continued && dos_fputs("\n", out) != 0) ok = 0;
        }
        mid = continued;
    }
    if (in != NULL && dos_ferror(in)) ok = 0;
    if (mid && dos_fputs("\n", out) != 0) ok = 0;

    if (!path_done) {
        /* The file has no PATH line, so a new one is added at the end,
         * without a line end. */
        strcpy(line, "PATH ");
        if (add_install == 'Y') {
            if (strlen(line) + strlen(install_entry) + 1 > COMMAND_MAX) {
                *left_out = 1;
            } else {
                strcat(line, install_entry);
                strcat(line, ";");
            }
        }
        if (add_backup == 'Y') {
            if (strlen(line) + strlen(backup_entry) + 1 > COMMAND_MAX) {
                *left_out = 1;
            } else {
                strcat(line, backup_entry);
                strcat(line, ";");
            }
        }
        if (dos_fputs(line, out) != 0) ok = 0;
    }
    if (dos_ferror(out)) ok = 0;
    return ok;
}

void auto_update(char *boot_drive, const char *install_entry, const char *backup_entry, int add_install,
                 int add_backup, int *ask_boot) {
    DOS_FILE *in, *out;
    char temp[13];
    int ok;
    int left_out = 0;

    if (*ask_boot)
        get_boot(boot_drive, "AUTOEXEC.BAT", ask_boot);
    else
        dos_setdrive(*boot_drive - 'A');
    dos_chdir("\\");
    open_update("autoexec.bat", "autoexec.fl", "AUTOEXEC.BAT", temp, &in, &out);
    ok = auto_rewrite(in, out, install_entry, backup_entry, add_install, add_backup, &left_out);
    close_update(ok, in, out, "autoexec.bat", "autoexec.fl", "AUTOEXEC.BAT", "AUTOEXEC.FL", temp);
    if (left_out) error_message("PATH too long - directory not added to AUTOEXEC.BAT");
}

void auto_screen(char *install_dir, int target_drive, char *boot_drive, int *ask_boot) {
    char install_entry[80];
    char backup_entry[82]; /* a drive, a colon and a path of found */
    char found[80];
    int have_backup = 0;
    int add_install;
    int add_backup = 'N';
    int d;
    size_t len;

    backup_entry[0] = 0;
    /* Reachable is what the backup pre-check finds: the application runs
     * it from the install directory, which DOS searches before PATH.  The
     * root of the current drive is not on the search path at boot. */
    snprintf(found, sizeof found, "%c:\\%s", target_drive, below_root(install_dir));
    len = strlen(found);
    if (len > 3) found[len - 1] = 0;
    dos_setdrive(target_drive - 'A');
    dos_chdir(found);
    if (!search_path("backup.exe") && !search_path("backup.com")) {
        for (d = 'C'; d <= 'Z' && !have_backup; d++) {
            dos_setdrive(d - 'A');
            if (dos_getdrive() != d - 'A') continue;
            /* An empty or faulty drive is passed over quietly instead of
             * bringing up DOS's prompt over the screen. */
            if (!drive_ready(d - 64)) continue;
            con_gotoxy(1, 21);
            con_cputs("One moment...");
            if (find_backup(found, "\\")) {
                /* The root keeps its backslash: "C:" alone would name the
                 * drive's current directory. */
                len = strlen(found);
                if (len > 1) found[len - 1] = 0;
                snprintf(backup_entry, sizeof backup_entry, "%c:%s", d, found);
                have_backup = 1;
            }
            con_gotoxy(1, 21);
            con_clreol();
        }
    }

    con_clrscr();
    con_gotoxy(10, 4);
    con_cputs("In order to run FORGE LEDGER from any directory the AUTOEXEC.BAT");
    con_gotoxy(10, 5);
    con_cprintf("file must contain the directory \"%c:\\%s\", where FORGE LEDGER", target_drive,
                below_root(install_dir));
    con_gotoxy(10, 6);
    con_cputs("is located.  (A sample AUTOEXEC.BAT file can be view in the");
    con_gotoxy(10, 7);
    con_cprintf("\"%c:\\%s\" directory.)", target_drive, below_root(install_dir));
    con_gotoxy(10, 10);
    con_cputs("If you want the AUTOEXEC.BAT file to be changed press ENTER.");
    con_gotoxy(14, 11);
    con_cputs("(The old AUTOEXEC.BAT will be renamed AUTOEXEC.FL.)");
    con_gotoxy(20, 13);
    con_cputs("Otherwise, type N and press ENTER.");
    add_install = ask_yes_no(15, 17, "Add FORGE LEDGER to the AUTOEXEC.BAT (Y/N)? ", 'Y');

    if (have_backup) {
        con_clrscr();
        con_gotoxy(10, 4);
        con_cputs("Also, the FORGE LEDGER backup operation will allow you to");
        con_gotoxy(10, 5);
        con_cputs("backup to floppy disks if the DOS \"Backup\" command is listed");
        con_gotoxy(10, 6);
        con_cputs("in the AUTOEXEC.BAT file.");
        con_gotoxy(14, 8);
        con_cputs("If you want \"Backup\" added, then press ENTER.");
        con_gotoxy(20, 10);
        con_cputs("Otherwise, type N and press ENTER.");
        add_backup = ask_yes_no(15, 14, "Add \"Backup\" to the AUTOEXEC.BAT file (Y/N)? ", 'Y');
    }

    snprintf(install_entry, sizeof install_entry, "%c:\\%s", target_drive, install_dir);
    len = strlen(install_entry);
    if (len > 0 && install_entry[len - 1] == '\\') install_entry[len - 1] = 0;

    if (add_install == 'Y' || add_backup == 'Y')
        auto_update(boot_drive, install_entry, backup_entry, add_install, add_backup, ask_boot);
}
