// snprintf and vsnprintf of the DOS build, over the formatter in format.cpp;
// exit and abort end the run the platform's way.
#include <stdio.h>
#include <stdlib.h>

#include "platform/realdos/dosint.h"
#include "platform/realdos/rt/format.h"

extern "C" {

int vsnprintf(char *buf, size_t size, const char *format, va_list ap) {
    return rt_vsnprintf(buf, size, format, ap);
}

int snprintf(char *buf, size_t size, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int n = rt_vsnprintf(buf, size, format, ap);
    va_end(ap);
    return n;
}

void exit(int status) {
    dosrt::finish_and_exit(status);
}

void abort(void) {
    dosrt::finish_and_exit(255);
}

} // extern "C"
