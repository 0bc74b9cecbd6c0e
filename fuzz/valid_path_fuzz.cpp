// The install directory check: whatever is typed (up to the 55 characters
// the screen admits), it never writes past the 80-character buffer, refuses
// without touching the text, and accepts only names whose levels fit.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "install/install.h"

static bool levels_fit(const char *s) {
    size_t n = strlen(s), run = 0;
    if (n == 0) return true;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\\') {
            if (run == 0) return false;
            run = 0;
        } else if (++run > 9) {
            return false;
        }
    }
    return s[n - 1] == '\\' || run <= 8;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    char dir[80], before[80];
    size_t n = size > 55 ? 55 : size;
    memcpy(dir, data, n);
    dir[n] = 0;
    memset(dir + n + 1, 0x7f, sizeof dir - n - 1);
    memcpy(before, dir, sizeof dir);
    size_t len = strlen(before);

    int ok = valid_path(dir);
    if (ok != (levels_fit(before) ? 1 : 0)) abort();
    if (!ok) {
        if (memcmp(dir, before, sizeof dir) != 0) abort();
        return 0;
    }
    size_t out = strlen(dir);
    if (out == 0 || dir[out - 1] != '\\') abort();
    if (strncmp(dir, before, len) != 0) abort();
    if (out != len && !(out == len + 1 && (len == 0 || before[len - 1] != '\\'))) abort();
    // Nothing past the new terminator was touched (the input may hold
    // bytes of its own after an embedded NUL).
    if (memcmp(dir + out + 1, before + out + 1, sizeof dir - out - 1) != 0) abort();
    return 0;
}
