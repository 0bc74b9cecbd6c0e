/*
 * Maps the standard variable-argument names straight onto compiler builtins, needing no library
 * code behind them.
 */
#ifndef FL_DOS_STDARG_H
#define FL_DOS_STDARG_H
typedef __builtin_va_list va_list;
#define va_start(ap, last) __builtin_va_start(ap, last)
#define va_arg(ap, t) __builtin_va_arg(ap, t)
#define va_end(ap) __builtin_va_end(ap)
#define va_copy(d, s) __builtin_va_copy(d, s)
#endif
