/* The screen kit: mode and colours, the frame, the title screen and the
 * prompts every screen shares. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

// Draws the installer's framed screen and handles the keys and messages shared on it.
// screen_border has to run first: it picks the four colours from the video mode and leaves a
// window inside the frame, to which later cursor positions are relative. Keys come in through
// read_key, and enter_esc turns them into a return of 1 or the end of the program through
// exit_screen. Small helpers restore colours, clear rows and convert letters and digits.
int fore_color, back_color, rev_fore, rev_back;

void screen_border(void) {
    char line[82];
    int mode = con_getmode();
    int r;

    // Modes 0 and 2 get white on black in mode 2; the others, 7 included, go to mode 3 with white
    // on blue. The colours are applied after the switch because con_setmode resets the attribute.
    if (mode == 0 || mode == 2) {
        con_setmode(2);
        back_color = 0;
        fore_color = 15;
        rev_back = 7;
        rev_fore = 0;
    } else {
        con_setmode(3);
        back_color = 1;
        fore_color = 15;
        rev_back = 4;
        rev_fore = 15;
    }

    con_window(1, 1, 80, 25);
    con_textbackground(back_color);
    con_textcolor(fore_color);
    con_clrscr();

    /* The top edge; its 81st character wraps to become the left edge of
     * row 2. */
    line[0] = '\xC9';
    memset(line + 1, '\xCD', 78);
    line[79] = '\xBB';
    line[80] = '\xBA';
    line[81] = 0;
    con_gotoxy(1, 1);
    con_cputs(line);

    /* The right edge of row r is, by the wrap, also the left edge of row
     * r + 1. */
    for (r = 2; r <= 24; r++) {
        con_gotoxy(80, r);
        con_cputs("\xBA\xBA");
    }

    line[0] = '\xCC';
    memset(line + 1, '\xCD', 78);
    line[79] = '\xB9';
    line[80] = 0;
    con_gotoxy(1, 23);
    con_cputs(line);

    con_gotoxy(15, 24);
    con_cputs("Press ENTER to continue, Press ESC to cancel INSTALL");

    /* Column 80 of row 25 must never be written: the screen would scroll.
     * The corner lands in column 79 and the cell copy moves it over. */
    line[0] = '\xC8';
    memset(line + 1, '\xCD', 77);
    line[78] = '\xBC';
    line[79] = 0;
    con_gotoxy(1, 25);
    con_cputs(line);
    // Moving three cells, not just the corner, also puts a line cell over the corner left in
    // column 79.
    con_movetext(77, 25, 79, 25, 78, 25);

    // From here (1, 1) is screen cell (2, 2), and the 78 by 21 window keeps text and con_clreol
    // off the frame.
    con_window(2, 2, 79, 22);
}

int title_screen(void) {
    screen_border();
    con_gotoxy(9, 4);
    con_cputs("This program will install FORGE LEDGER (R) on your hard disk.");
    con_gotoxy(13, 6);
    con_cputs("If you do not wish FORGE LEDGER installed at this time");
    con_gotoxy(13, 7);
    con_cputs("then press the ESC key.");
    con_gotoxy(13, 9);
    con_cputs("NOTE: You can cancel INSTALL at anytime.  However, if");
    con_gotoxy(19, 10);
    con_cputs("you exit before completing INSTALL, FORGE LEDGER");
    con_gotoxy(19, 11);
    con_cputs("will not be fully installed.");

    /* Show the maker's notices, centred. */
    con_gotoxy(23, 15);
    con_cputs("FORGE LEDGER INSTALL  Version 1.0");
    con_gotoxy(10, 16);
    con_cputs("Copyright (C) FORGE LEDGER developers.  All rights reserved.");
    con_gotoxy(5, 20);
    con_cputs("FORGE LEDGER is a registered trademark of the FORGE LEDGER developers.");

    return enter_esc();
}

// Returns 1 on Enter; ESC ends the program inside exit_screen, so callers need no cancel branch.
// Other keys are ignored.
int enter_esc(void) {
    int c;

    for (;;) {
        c = read_key();
        if (c == 13) return 1;
        if (c == 27) exit_screen();
    }
}

void exit_screen(void) {
    // The drive is set first because dos_chdir works on the current drive when its path has no
    // drive letter.
    dos_setdrive(current_drive);
    dos_chdir(current_path);
    con_window(1, 1, 80, 25);
    con_textcolor(7);
    con_textbackground(0);
    con_clrscr();
    con_cputs("FORGE LEDGER not installed\n");
    dos_exit(0);
}

void error_message(const char *message) {
    int x = con_wherex();
    int y = con_wherey();
    unsigned len = (unsigned)strlen(message);

    // Centres the message with its two added spaces: 20 characters start at column 29 and end at
    // 50. Up to 75 characters stay within columns 2 to 78, the part cleared afterwards.
    con_gotoxy(39 - (int)(len / 2), 19);
    con_textcolor(rev_fore);
    con_textbackground(rev_back);
    con_cprintf(" %s ", message);

    con_textcolor(fore_color);
    con_textbackground(back_color);
    con_gotoxy(1, 21);
    con_clreol();
    con_gotoxy(28, 21);
    con_cputs("Press any key to continue");

    beep();
    read_key();

    con_gotoxy(1, 21);
    con_clreol();
    con_gotoxy(2, 19);
    con_clreol();
    // The cursor returns to where the caller had it, so interrupted input can go on there.
    con_gotoxy(x, y);
}

int beep(void) {
    con_putch(7);
    return 0;
}

int read_key(void) {
    int c = kbd_getch();

    // F1 arrives as 0 and then 59, and is returned as 315.
    if (c == 0) return 256 + kbd_getch();
    return c;
}

int upper(int c) {
    if (c >= 97 && c <= 122) return c - 32;
    return c;
}

void upper_line(char *s) {
    for (; *s; s++)
        if (*s >= 'a' && *s <= 'z') *s = (char)(*s - 32);
}

void normal_colors(void) {
    con_textattr(fore_color + 16 * back_color);
}

void clear_row(int x, int y) {
    con_gotoxy(x, y);
    con_clreol();
}

// Needs c from '0' to '9'. After 40000 further digits are dropped, so value stays at or below
// 327689.
long number_digit(long value, int c) {
    return value <= 32768L ? value * 10 + (c - '0') : value;
}

// The sign is applied before clamping, so 32768 becomes -32768 when negative but 32767 when
// positive.
int number_value(long value, int negative) {
    if (negative) value = -value;
    if (value > 32767L) value = 32767L;
    if (value < -32768L) value = -32768L;
    return (int)value;
}
