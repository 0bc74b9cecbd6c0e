#ifndef FL_DOS_STDIO_H
#define FL_DOS_STDIO_H
#include <stdarg.h>
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
/* Formatting only: the programs reach files through platform/dos.h. */
int snprintf(char *buf, size_t size, const char *format, ...) __attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, const char *format, va_list ap) __attribute__((format(printf, 3, 0)));
#ifdef __cplusplus
}
#endif
#endif
