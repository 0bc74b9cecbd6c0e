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
/* One key without echo.  An extended key (0 and its scan code) comes back
 * as one value, 256 + scan, so that no scan code passes for a letter. */
int read_key(void);

#endif
