/* Updates CONFIG.SYS so that FILES and BUFFERS are at least what the
 * application needs. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

/* Pieces of at most this many characters are read from the old file.  A
 * command is judged on the first piece of its line, so the piece is long
 * enough that a keyword behind blanks, or its value, is not cut off from
 * it; the rest of a longer line passes as it is. */
#define CONFIG_PIECE 255

/* Reads the decimal value after a setting's equals sign.  Blanks and tabs
 * are skipped, a sign is optional, and no digits give 0.  The value is held
 * to the 16-bit range rather than wrapped, so that a huge figure never
 * reads as a small one. */
static int setting_value(const char *s) {
    long v = 0;
    int neg = 0;

    while (*s == ' ' || *s == '\t')
        s++;
    if (*s == '+' || *s == '-') neg = *s++ == '-';
    while (*s >= '0' && *s <= '9')
        v = number_digit(v, *s++);
    return number_value(v, neg);
}

/* A line is the command for keyword when the keyword begins it, after any
 * leading blanks or tabs, followed by its equals sign, with blanks or tabs
 * around it as DOS allows ("FILES = 40").  The keyword inside a REM line
 * or in another command's options sets nothing in DOS: such lines are
 * neither replaced nor taken as the setting being present.  Returns 1 and
 * the value for the command. */
static int config_setting(const char *line, const char *keyword, int *value) {
    size_t n = strlen(keyword);

    while (*line == ' ' || *line == '\t')
        line++;
    if (strncmp(line, keyword, n) != 0) return 0;
    line += n;
    while (*line == ' ' || *line == '\t')
        line++;
    if (*line != '=') return 0;
    *value = setting_value(line + 1);
    return 1;
}

/* Like dos_fgets, but a NUL byte in the old file is dropped: kept, it
 * would end the piece early, losing the rest and joining the line to the
 * next one.  Returns NULL only when no byte was left to read. */
char *read_piece(char *buf, int n, DOS_FILE *f) {
    int i = 0, any = 0, c;

    while (i < n - 1 && (c = dos_fgetc(f)) >= 0) {
        any = 1;
        if (c == 0) continue;
        buf[i++] = (char)c;
        if (c == '\n') break;
    }
    buf[i] = 0;
    return any ? buf : NULL;
}

int config_rewrite(DOS_FILE *in, DOS_FILE *out) {
    char piece[CONFIG_PIECE + 6];
    int files_missing = 1, buffers_missing = 1;
    int mid = 0;  /* the next piece continues a line of the old file */
    int skip = 0; /* the rest of a replaced line is dropped */
    int open = 0; /* the line written last still lacks its end */
    int ok = 1;
    int value;
    size_t len;
    int has_end;

    while (in != NULL && read_piece(piece, CONFIG_PIECE + 1, in) != NULL) {
        upper_line(piece);
        len = strlen(piece);
        has_end = len > 0 && piece[len - 1] == '\n';
        if (!mid) {
            const char *with = NULL;
            if (config_setting(piece, "FILES", &value)) {
                files_missing = 0;
                if (value < 20) with = "FILES=20\n";
            } else if (config_setting(piece, "BUFFERS", &value)) {
                buffers_missing = 0;
                if (value < 20) with = "BUFFERS=20\n";
            }
            skip = with != NULL;
            if (dos_fputs(with != NULL ? with : piece, out) != 0) ok = 0;
            open = with == NULL && !has_end;
        } else if (!skip) {
            /* A line longer than a piece stays one line. */
            if (dos_fputs(piece, out) != 0) ok = 0;
            open = !has_end;
        }
        mid = !has_end;
    }
    if (in != NULL && dos_ferror(in)) ok = 0;
    if (open && dos_fputs("\n", out) != 0) ok = 0;
    if (files_missing && dos_fputs("FILES=20\n", out) != 0) ok = 0;
    if (buffers_missing && dos_fputs("BUFFERS=20\n", out) != 0) ok = 0;
    if (dos_ferror(out)) ok = 0;
    return ok;
}

void config_update(char *boot_drive, int *ask_boot) {
    DOS_FILE *in, *out;
    char temp[13];

    get_boot(boot_drive, "CONFIG.SYS", ask_boot);
    dos_chdir("\\");
    open_update("config.sys", "config.fl", "CONFIG.SYS", temp, &in, &out);
    close_update(config_rewrite(in, out), in, out, "config.sys", "config.fl", "CONFIG.SYS", "CONFIG.FL",
                 temp);
}

/* A yes/no question at (x, y) with its default answer: BACKSPACE empties
 * it (shown as a blank), Y and N set it, ENTER takes it only when there is
 * one, ESC cancels the installation, other keys (extended ones too) are
 * ignored. */
int ask_yes_no(int x, int y, const char *question, int answer) {
    int c;

    for (;;) {
        con_gotoxy(x, y);
        con_cputs(question);
        con_putch(answer);
        c = upper(read_key());
        if (c == 27) exit_screen();
        if (c == 8)
            answer = 0;
        else if (c == 'Y' || c == 'N')
            answer = c;
        else if (c == 13 && answer != 0)
            return answer;
    }
}

void config_screen(char *install_dir, int target_drive, char *boot_drive, int *ask_boot) {
    con_clrscr();
    con_gotoxy(9, 4);
    con_cputs("In order for FORGE LEDGER to work properly, you MUST have a");
    con_gotoxy(9, 5);
    con_cputs("CONFIG.SYS with the two commands \"FILES=20\" and \"BUFFERS=20\".");
    con_gotoxy(5, 6);
    con_cprintf("(A sample CONFIG.SYS file can be viewed in the \"%c:\\%s\" directory.)", target_drive,
                below_root(install_dir));
    con_gotoxy(9, 9);
    con_cputs("If you want the file checked and updated automatically, then press");
    con_gotoxy(9, 10);
    con_cputs("ENTER.  If your \"FILES\" or \"BUFFERS\" are currently set to greater");
    con_gotoxy(9, 11);
    con_cputs("than 20, then they will not be changed.");
    con_gotoxy(16, 12);
    con_cputs("(The old CONFIG.SYS will be renamed CONFIG.FL.)");
    con_gotoxy(21, 14);
    con_cputs("Otherwise, type N and press ENTER.");

    if (ask_yes_no(25, 18, "Automatic update (Y/N)? ", 'Y') == 'Y') config_update(boot_drive, ask_boot);
}
