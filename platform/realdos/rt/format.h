// The formatter behind snprintf of the DOS build.  Plain C++ with no
// library calls, so that the host's unit tests can check it against the
// host C library.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// As the C library's vsnprintf for the conversions d i u x X o c s p % with
// the flags - 0 + blank #, a width, a precision (also as *) and the sizes
// h hh l z.  Returns the length the whole text would have.
int rt_vsnprintf(char *buf, size_t size, const char *format, va_list ap);
