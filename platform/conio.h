/* The PC text console and keyboard as the programs see them.
 *
 * The screen is 80 by 25 cells, each a code page 437 character and an
 * attribute (foreground + 16 * background).  Output goes through the
 * current window, given in screen coordinates (1-based); positions passed
 * to con_gotoxy and read by con_wherex/y are relative to that window.
 */
#ifndef PLATFORM_CONIO_H
#define PLATFORM_CONIO_H

#ifdef __cplusplus
extern "C" {
#endif

/* con_getmode returns the BIOS text mode in force (0, 1, 2, 3 or 7) and
 * con_setmode switches to mode 2 or 3.  Switching clears the screen and
 * resets the window to the whole screen and the attribute to light grey
 * on black. */
int con_getmode(void);
void con_setmode(int mode);

/* Sets the window, in screen coordinates, and moves the cursor to its
 * top-left cell.  An impossible window is ignored. */
void con_window(int left, int top, int right, int bottom);
/* The cursor position inside the window; a position outside it is
 * ignored. */
void con_gotoxy(int x, int y);
int con_wherex(void);
int con_wherey(void);

void con_textcolor(int color);
void con_textbackground(int color);
void con_textattr(int attr);

/* Clear the window in the current attribute, cursor to its top left. */
void con_clrscr(void);
/* Clear from the cursor to the right edge of the window; cursor stays. */
void con_clreol(void);

/* Output at the cursor in the current attribute.  At the right edge the
 * cursor wraps to the left edge of the next row; writing into the last
 * cell of the window's bottom row scrolls the window up one row.  Line
 * feed (10) goes one row down, same column; carriage return (13) to the
 * left edge; backspace (8) one cell left within the row; bell (7) rings
 * without moving.  Other codes, 0 included, are written as characters. */
void con_putch(int c);
void con_cputs(const char *s);
int con_cprintf(const char *format, ...);

/* Copy the rectangle (left, top, right, bottom) of screen cells,
 * character and attribute, so that its top-left lands at (dest_left,
 * dest_top); screen coordinates; overlaps handled as if read first. */
void con_movetext(int left, int top, int right, int bottom, int dest_left, int dest_top);

/* Sound the bell. */
void con_bell(void);

/* Keyboard, DOS function 07h: one key without echo, no Ctrl-C handling;
 * an extended key arrives as 0 followed by its scan code. */
int kbd_getch(void);
/* Is a key waiting? (function 0Bh) */
int kbd_hit(void);

#ifdef __cplusplus
}
#endif

#endif
