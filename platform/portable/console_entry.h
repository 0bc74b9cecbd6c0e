// The entry points of platform/conio.h over the console rules: included
// once, at the end of a backend's console file, after it has named its
// rules `Con` (conport::Console<its adapter>).  The adapter's printf_buf
// sizes con_cprintf's buffer for the target's stack.
#include <stdarg.h>

extern "C" {

int con_getmode(void) {
    return Con::getmode();
}
void con_setmode(int mode) {
    Con::setmode(mode);
}
void con_window(int left, int top, int right, int bottom) {
    Con::window(left, top, right, bottom);
}
void con_gotoxy(int x, int y) {
    Con::gotoxy(x, y);
}
int con_wherex(void) {
    return Con::wherex();
}
int con_wherey(void) {
    return Con::wherey();
}
void con_textcolor(int color) {
    Con::textcolor(color);
}
void con_textbackground(int color) {
    Con::textbackground(color);
}
void con_textattr(int attr) {
    Con::textattr(attr);
}
void con_clrscr(void) {
    Con::clrscr();
}
void con_clreol(void) {
    Con::clreol();
}
void con_putch(int c) {
    Con::putch(c);
}
void con_cputs(const char *text) {
    Con::cputs(text);
}

int con_cprintf(const char *format, ...) {
    char buf[Con::printf_buf];
    va_list ap;
    va_start(ap, format);
    int n = Con::vcprintf(buf, (int)sizeof buf, format, ap);
    va_end(ap);
    return n;
}

void con_movetext(int left, int top, int right, int bottom, int dest_left, int dest_top) {
    Con::movetext(left, top, right, bottom, dest_left, dest_top);
}

void con_bell(void) {
    Con::bell();
}

} // extern "C"
