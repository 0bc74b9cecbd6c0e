/* Freestanding C headers of the DOS build: only what the programs use. */
#ifndef FL_DOS_STDDEF_H
#define FL_DOS_STDDEF_H
typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ptrdiff_t;
#ifndef __cplusplus
typedef __WCHAR_TYPE__ wchar_t;
#define NULL ((void *)0)
#else
#define NULL nullptr
#endif
#define offsetof(t, m) __builtin_offsetof(t, m)
#endif
