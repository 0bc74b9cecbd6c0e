/*
 * Declares heap, number and exit calls with C linkage.
 */
#ifndef FL_DOS_STDLIB_H
#define FL_DOS_STDLIB_H
#include <stddef.h>
#ifdef __cplusplus
extern "C" {
#endif
void *malloc(size_t n);
/* The memory comes back zeroed; dos_fopen relies on that for its flags and counts. */
void *calloc(size_t n, size_t size);
void free(void *p);
int atoi(const char *s);
long atol(const char *s);
int abs(int v);
[[noreturn]] void exit(int status);
[[noreturn]] void abort(void);
#ifdef __cplusplus
}
#endif
#endif
