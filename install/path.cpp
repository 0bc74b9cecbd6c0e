/* The install directory screen and the making of the directory. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

#define MAX_TYPED 55

/* The prompt "Directory: X:\" stands at (10, 18); the name follows it. */
#define PROMPT_X 10
#define PROMPT_Y 18
#define NAME_X (PROMPT_X + 14)
#define WINDOW_WIDTH 78

/* Finds the window cell of character i of the shown name.  A name of 56
 * characters (55 typed and the backslash added on ENTER) is one cell
 * longer than the line: its last character wraps to column 1 of the next
 * row, a cell that no message or question ever clears. */
static void name_cell(int i, int *x, int *y) {
    int col = NAME_X + i;

    *y = PROMPT_Y;
    if (col > WINDOW_WIDTH) {
        col -= WINDOW_WIDTH;
        *y = PROMPT_Y + 1;
    }
    *x = col;
}

static int dir_char(int c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\\';
}

int path_screen(char *dir, int drive) {
    size_t len;
    int c, x, y;

    con_clrscr();
    strcpy(dir, "FL_EST");
    con_gotoxy(10, 4);
    con_cputs("Now INSTALL needs to know which directory to use.");
    con_gotoxy(10, 6);
    con_cputs("INSTALL will copy FORGE LEDGER to a directory called FL_EST or");
    con_gotoxy(10, 7);
    con_cputs("to a directory you specify.  If the directory does not exist,");
    con_gotoxy(10, 8);
    con_cputs("INSTALL will create it for you.");
    con_gotoxy(15, 10);
    con_cputs("- To use FL_EST as the directory, press ENTER.");
    con_gotoxy(15, 12);
    con_cputs("- To use a different directory:");
    con_gotoxy(20, 13);
    con_cputs("- Press BACKSPACE to delete the characters below");
    con_gotoxy(20, 14);
    con_cputs("- Type the directory name");
    con_gotoxy(20, 15);
    con_cputs("- Press ENTER.");

    for (;;) {
        con_gotoxy(PROMPT_X, PROMPT_Y);
        con_cprintf("Directory: %c:\\%s", drive, dir);
        c = upper(read_key());
        len = strlen(dir);
        if (c == 8) {
            if (len == 0) {
                beep();
                continue;
            }
            dir[len - 1] = 0;
            /* Blank the removed character where it stands; after a full
             * line the cursor has wrapped and a plain "\b \b" would miss it. */
            name_cell((int)len - 1, &x, &y);
            con_gotoxy(x, y);
            con_putch(' ');
            con_gotoxy(x, y);
        } else if (dir_char(c)) {
            if (len < MAX_TYPED) {
                dir[len] = (char)c;
                dir[len + 1] = 0;
            } else {
                beep();
            }
        } else if (c == 13) {
            if (!valid_path(dir))
                error_message("Invalid path name");
            else if (make_directory(dir, drive))
                return 1;
        } else if (c == 27) {
            exit_screen();
        } else {
            beep();
        }
    }
}

/* Asks once whether the missing directory may be made: 1 yes, 0 no. */
static int ask_create(void) {
    int x = con_wherex();
    int y = con_wherey();
    int c;

    beep();
    con_gotoxy(19, 19);
    con_textcolor(rev_fore);
    con_textbackground(rev_back);
    con_cputs("Directory not found.  Create it (Y/N) ?");
    con_textcolor(fore_color);
    con_textbackground(back_color);
    do {
        c = upper(read_key());
        if (c == 27) exit_screen();
    } while (c != 'Y' && c != 'N');
    con_gotoxy(19, 19);
    con_clreol();
    con_gotoxy(x, y);
    return c == 'Y';
}

/* Builds the path of name below the install directory.  The root ("\\")
 * is the drive itself, so no second backslash follows the colon's. */
static void base_path(char *out, size_t size, const char *dir, int drive, const char *name) {
    snprintf(out, size, "%c:\\%s%s", drive, below_root(dir), name);
}

int make_directory(char *dir, int drive) {
    char path[80];
    struct dos_find f;
    int asked = 0;
    size_t len = strlen(dir);
    size_t i;

    for (i = 1; i < len; i++) {
        if (dir[i] != '\\') continue;
        snprintf(path, sizeof path, "%c:\\%.*s", drive, (int)i, dir);
        if (dos_findfirst(path, DOS_A_DIREC, &f) == 0) continue;
        if (!asked) {
            if (!ask_create()) return 0;
            asked = 1;
        }
        if (!sub_make(path)) return 0;
    }

    base_path(path, sizeof path, dir, drive, "ESTIMATE");
    if (!sub_make(path)) return 0;
    base_path(path, sizeof path, dir, drive, "FILES");
    if (!sub_make(path)) return 0;
    return 1;
}

int sub_make(const char *path) {
    struct dos_find f;

    if (dos_findfirst(path, DOS_A_DIREC, &f) == 0) return 1;
    if (dos_mkdir(path) == 0) return 1;
    error_message("Unable to create directory");
    return 0;
}
