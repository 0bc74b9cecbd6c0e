/* install: the screen kit shared by every screen. */
#ifndef INSTALL_SCREEN_H
#define INSTALL_SCREEN_H

/* Normal and highlight colours, set once by screen_border. */
extern int fore_color, back_color, rev_fore, rev_back;

void screen_border(void);
int title_screen(void);
int enter_esc(void);
[[noreturn]] void exit_screen(void);
void error_message(const char *message);
int beep(void);
int upper(int c);
/* Reads one key without echo.  An extended key (0 and its scan code) comes
 * back as one value, 256 + scan, so that no scan code passes for a letter. */
int read_key(void);
/* Turns the letters a to z of a text to upper case and changes nothing
 * else. */
void upper_line(char *s);
/* normal_colors puts the normal colours in force; clear_row clears row y
 * from column x on. */
void normal_colors(void);
void clear_row(int x, int y);
/* A decimal figure read digit by digit: value grows by the digit c but is
 * held just past the 16-bit range, and number_value then clamps it, so a
 * huge figure never wraps into a small one. */
long number_digit(long value, int c);
int number_value(long value, int negative);

#endif
