// DOS name rules; see dosname.h.
#include "platform/portable/dosname.h"
#include "platform/dos.h"

#include <string.h>

namespace plat {

namespace {

// Each character as it stands in an upper-case 8.3 name: letters
// upper-cased, 0 for a character no name may hold.  Every name of every
// call goes through it a character at a time.
struct NameChars {
    unsigned char as[256] = {};
    constexpr NameChars() {
        for (int c = 'A'; c <= 'Z'; c++)
            as[c] = as[c + 32] = (unsigned char)c;
        for (int c = '0'; c <= '9'; c++)
            as[c] = (unsigned char)c;
        for (const char *p = "!#$%&'()-@^_`{}~"; *p; p++)
            as[(unsigned char)*p] = (unsigned char)*p;
    }
};
constexpr NameChars kNameChars;

} // namespace

bool dos_name_char(unsigned char c) {
    return (c < 'a' || c > 'z') && kNameChars.as[c] != 0;
}

bool dos_label_char(unsigned char c) {
    return c == ' ' || dos_name_char(c);
}

bool is_device_name(const char *name) {
    static const char *const kDevices[] = {"NUL",  "CON",  "AUX",  "PRN",  "CLOCK$", "COM1",
                                           "COM2", "COM3", "COM4", "LPT1", "LPT2",   "LPT3"};
    size_t n = strcspn(name, ".");
    // Most names are not device names, and only names of these lengths and
    // first letters can be, so the rest are answered at once.
    if ((n != 3 && n != 4 && n != 6) || !strchr("ACLNP", name[0])) return false;
    for (const char *d : kDevices)
        if (strlen(d) == n && memcmp(d, name, n) == 0) return true;
    return false;
}

bool host_name_to_dos(const char *host, char out[13]) {
    size_t base = 0, ext = 0, i = 0;
    bool dot = false;
    char *o = out;
    for (; host[i]; i++) {
        unsigned char c = (unsigned char)host[i];
        if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
            *o++ = '.';
            continue;
        }
        if ((c = kNameChars.as[c]) == 0) return false;
        if (dot ? ++ext > 3 : ++base > 8) return false;
        *o++ = (char)c;
    }
    if (base == 0 || (dot && ext == 0)) return false;
    *o = 0;
    return true;
}

namespace {

// The rule of a name typed into a DOS call.  It ends after len characters,
// or, for a level of a path, at the first NUL, backslash or slash.  *stop
// is where the loop stopped (the end, or the character that failed).
// Every path of every call comes here a character at a time, so a plain
// name character costs one table look and nothing more.
template <bool level> int typed_to_dos(const char *s, size_t len, bool wild, char out[13], size_t *stop) {
    size_t base = 0, ext = 0, i = 0;
    bool dot = false;
    char *o = out;
    for (; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        unsigned char u = kNameChars.as[c];
        if (u == 0) {
            if (level && (c == 0 || c == '\\' || c == '/')) break;
            if (c == '.') {
                if (dot) {
                    *stop = i;
                    return DOS_E_FILE_NOT_FOUND;
                }
                dot = true;
                continue;
            }
            if (!wild || (c != '*' && c != '?')) {
                *stop = i;
                return DOS_E_PATH_NOT_FOUND;
            }
            u = c;
        }
        if (dot) {
            if (ext == 0) *o++ = '.';
            if (ext++ < 3) *o++ = (char)u;
        } else if (base++ < 8) {
            *o++ = (char)u;
        }
    }
    *stop = i;
    if (base == 0) return DOS_E_FILE_NOT_FOUND;
    *o = 0;
    return 0;
}

} // namespace

int user_name_to_dos(const char *s, size_t len, bool wild, char out[13]) {
    size_t stop;
    return typed_to_dos<false>(s, len, wild, out, &stop);
}

int user_level_to_dos(const char *s, char out[13], const char **end) {
    size_t stop;
    int rc = typed_to_dos<true>(s, (size_t)-1, false, out, &stop);
    while (rc && s[stop] != 0 && s[stop] != '\\' && s[stop] != '/')
        stop++;
    *end = s + stop;
    return rc;
}

void name_to_fcb(const char *name, char fcb[11]) {
    memset(fcb, ' ', 11);
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
        memcpy(fcb, name, strlen(name));
        return;
    }
    int i = 0;
    const char *p = name;
    for (; *p && *p != '.'; p++) {
        if (*p == '*') {
            while (i < 8)
                fcb[i++] = '?';
            continue;
        }
        if (i < 8) fcb[i++] = *p;
    }
    if (*p == '.') p++;
    i = 8;
    for (; *p; p++) {
        if (*p == '*') {
            while (i < 11)
                fcb[i++] = '?';
            continue;
        }
        if (i < 11) fcb[i++] = *p;
    }
}

bool fcb_match(const char pattern[11], const char name[11]) {
    for (int i = 0; i < 11; i++)
        if (pattern[i] != '?' && pattern[i] != name[i]) return false;
    return true;
}

} // namespace plat
