// The DOS test programs' report: one line per check on standard output
// ("ok ..." or "FAIL ..."), counted, so that the script that runs the
// program under DOSBox can read both.
#pragma once

#include <stdio.h>
#include <string.h>

#include "platform/dos.h"

namespace dostest {

inline int failures = 0;

inline void say(const char *line) {
    unsigned done;
    dos_write(1, line, strlen(line), &done);
    dos_write(1, "\r\n", 2, &done);
}

inline void check(bool ok, const char *what) {
    char line[120];
    snprintf(line, sizeof line, "%s %s", ok ? "ok" : "FAIL", what);
    say(line);
    if (!ok) failures++;
}

} // namespace dostest
