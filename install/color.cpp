/* The colour scheme screen with its live preview. */
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"

/* The colours of schemes A to H, each as text foreground, text background,
 * message foreground and message background. */
static const int schemes[8][4] = {
    {7, 0, 0, 7},   {15, 1, 0, 7}, {15, 2, 0, 7},  {0, 3, 15, 4},
    {15, 4, 15, 1}, {15, 5, 1, 3}, {15, 6, 15, 1}, {0, 7, 15, 0},
};

/* Draws one line of a box: the left character, n fill characters, the
 * right one, then a line feed and a carriage return. */
static void box_line(char left, char fill, int n, char right) {
    // The fill and its five extra characters must fit in 64, so n can be at most 59.
    char line[64];

    line[0] = left;
    memset(line + 1, fill, (size_t)n);
    line[n + 1] = right;
    line[n + 2] = '\n';
    line[n + 3] = '\r';
    line[n + 4] = 0;
    con_cputs(line);
}

// Starts as all blanks, so only the text and borders are placed; before plus the text length must
// not exceed width, or the right border overwrites the text.
static void box_text(const char *text, int before, int width) {
    char line[64];
    int len = (int)strlen(text);

    memset(line, ' ', sizeof line);
    line[0] = '\xBA';
    memcpy(line + 1 + before, text, (size_t)len);
    line[width + 1] = '\xBA';
    line[width + 2] = '\n';
    line[width + 3] = '\r';
    line[width + 4] = 0;
    con_cputs(line);
}

void draw_box(int scheme, int text_back, int text_fore, int msg_back, int msg_fore) {
    char top[64];
    int i;

    // Foreground sits in the low four bits, background above: scheme B's 15 on 1 gives 31.
    con_textattr(text_fore + 16 * text_back);
    // The box's 15 lines fit this window's 16 rows, leaving room for the last line feed.
    con_window(22, 4, 62, 19);
    top[0] = '\xC9';
    memset(top + 1, '\xCD', 13);
    memcpy(top + 14, "SCREEN ", 7);
    top[21] = (char)scheme;
    memset(top + 22, '\xCD', 13);
    top[35] = '\xBB';
    top[36] = '\n';
    top[37] = '\r';
    top[38] = 0;
    con_cputs(top);
    for (i = 1; i <= 13; i++) {
        // These land on screen rows 7 and 8, clear of the message box starting at row 10.
        if (i == 3)
            box_text("This is how", 11, 34);
        else if (i == 4)
            box_text("text appears.", 10, 34);
        else
            box_line('\xBA', ' ', 34, '\xBA');
    }
    box_line('\xC8', '\xCD', 34, '\xBC');

    con_textattr(msg_fore + 16 * msg_back);
    con_window(29, 10, 60, 16);
    box_line('\xC9', '\xCD', 18, '\xBB');
    box_text("This is how a", 2, 18);
    box_text("message appears.", 1, 18);
    box_line('\xC8', '\xCD', 18, '\xBC');

    con_window(2, 2, 79, 22);
}

// Returns the chosen letter, which copy_screen puts into the SCREEN file name.
int color_screen(void) {
    int scheme;
    const int *s;
    int c;

    con_clrscr();
    scheme = back_color == 0 ? 'A' : 'B';
    for (;;) {
        s = schemes[scheme - 'A'];
        // The table holds foreground before background, but draw_box takes background first, hence
        // the swapped indexes.
        draw_box(scheme, s[1], s[0], s[3], s[2]);
        // draw_box leaves the preview's message colours set, so the prompt needs the installer's
        // own again.
        con_textattr(fore_color + 16 * back_color);
        do {
            con_gotoxy(5, 20);
            con_cputs("Press the SPACE BAR to cycle through the possible color combinations");
            c = upper(read_key());
            if (c == 27) exit_screen();
            if (c != 13 && c != 32) beep();
        } while (c != 13 && c != 32);
        if (c == 13) return scheme;
        // Only SPACE gets here; H wraps to A, keeping the index within 0 to 7.
        scheme = scheme == 'H' ? 'A' : scheme + 1;
    }
}
