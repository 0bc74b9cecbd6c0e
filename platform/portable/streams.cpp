// Buffered streams over handles: "rb", "rt" and "wt", and the formatted
// scan, with the C library's one character of push-back.
#include "platform/dos.h"

#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

struct dos_file {
    int handle;
    bool text;
    bool writing;
    bool eof;   // a read met the end (or Ctrl-Z in text mode)
    bool ended; // text mode: Ctrl-Z seen, nothing more is read
    bool error;
    int back; // pushed-back character, -1 none
    unsigned pos, len;
    unsigned char buf[4096];
};

namespace {

bool fill(DOS_FILE *f) {
    unsigned got = 0;
    if (dos_read(f->handle, f->buf, sizeof f->buf, &got) != 0) {
        f->error = true;
        return false;
    }
    f->pos = 0;
    f->len = got;
    return got > 0;
}

int raw_get(DOS_FILE *f) {
    if (f->pos >= f->len && !fill(f)) return -1;
    return f->buf[f->pos++];
}

bool flush(DOS_FILE *f) {
    if (!f->writing || f->len == 0) return true;
    unsigned done = 0;
    int rc = dos_write(f->handle, f->buf, f->len, &done);
    bool ok = rc == 0 && done == f->len;
    f->len = 0;
    if (!ok) f->error = true;
    return ok;
}

bool put_raw(DOS_FILE *f, unsigned char c) {
    if (f->len == sizeof f->buf && !flush(f)) return false;
    f->buf[f->len++] = c;
    return true;
}

} // namespace

extern "C" {

DOS_FILE *dos_fopen(const char *path, const char *mode) {
    if (!mode) return nullptr;
    bool write = mode[0] == 'w', read = mode[0] == 'r';
    if (!write && !read) return nullptr;
    bool text = strchr(mode, 'b') == nullptr; // text unless "b"
    if (write && !text) return nullptr;       // only "wt" writes
    int handle;
    int rc = write ? dos_creat(path, &handle) : dos_open(path, DOS_O_RDONLY, &handle);
    if (rc) return nullptr;
    DOS_FILE *f = static_cast<DOS_FILE *>(calloc(1, sizeof(DOS_FILE)));
    if (!f) {
        dos_close(handle);
        return nullptr;
    }
    f->handle = handle;
    f->text = text;
    f->writing = write;
    f->back = -1;
    return f;
}

int dos_fclose(DOS_FILE *f) {
    if (!f) return -1;
    bool ok = flush(f);
    if (dos_close(f->handle) != 0) ok = false;
    free(f);
    return ok ? 0 : -1;
}

int dos_fgetc(DOS_FILE *f) {
    if (!f || f->writing) return -1;
    if (f->back >= 0) {
        int c = f->back;
        f->back = -1;
        return c;
    }
    if (f->ended) {
        f->eof = true;
        return -1;
    }
    for (;;) {
        int c = raw_get(f);
        if (c < 0) {
            f->eof = true;
            return -1;
        }
        if (!f->text) return c;
        if (c == '\r') continue; // CR LF arrives as LF; a lone CR is dropped
        if (c == 0x1a) {
            f->ended = f->eof = true;
            return -1;
        }
        return c;
    }
}

int dos_ungetc(int c, DOS_FILE *f) {
    if (!f || c < 0 || f->back >= 0) return -1;
    f->back = c & 0xff;
    f->eof = false;
    return f->back;
}

char *dos_fgets(char *buf, int n, DOS_FILE *f) {
    if (!f || !buf || n <= 0) return nullptr;
    int i = 0;
    while (i < n - 1) {
        int c = dos_fgetc(f);
        if (c < 0) break;
        buf[i++] = (char)c;
        if (c == '\n') break;
    }
    buf[i] = 0;
    if (i == 0 && n > 1) return nullptr;
    return buf;
}

int dos_fputc(int c, DOS_FILE *f) {
    if (!f || !f->writing) return -1;
    unsigned char u = (unsigned char)c;
    if (u == '\n' && !put_raw(f, '\r')) return -1;
    if (!put_raw(f, u)) return -1;
    return u;
}

int dos_fputs(const char *s, DOS_FILE *f) {
    if (!f || !f->writing) return -1;
    for (; *s; s++)
        if (dos_fputc((unsigned char)*s, f) < 0) return -1;
    return 0;
}

int dos_feof(DOS_FILE *f) {
    return f && f->eof ? 1 : 0;
}

int dos_ferror(DOS_FILE *f) {
    return !f || f->error ? 1 : 0;
}

int dos_fscanf(DOS_FILE *f, const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    int stored = 0;
    bool converted = false; // a conversion has read input
    bool input_failure = false;
    const char *p = format;
    while (*p) {
        unsigned char fc = (unsigned char)*p;
        if (isspace(fc)) {
            int c;
            while ((c = dos_fgetc(f)) >= 0 && isspace(c)) {
            }
            if (c >= 0) dos_ungetc(c, f);
            while (isspace((unsigned char)*p))
                p++;
            continue;
        }
        if (fc != '%' || p[1] == '%') {
            if (fc == '%') p++;
            int c = dos_fgetc(f);
            if (c < 0) {
                input_failure = true;
                break;
            }
            if (c != (unsigned char)*p) {
                dos_ungetc(c, f);
                break;
            }
            p++;
            continue;
        }
        p++;
        bool suppress = false;
        if (*p == '*') {
            suppress = true;
            p++;
        }
        int width = 0;
        while (*p >= '0' && *p <= '9')
            width = width * 10 + (*p++ - '0');
        char conv = *p ? *p++ : 0;
        bool set[256] = {};
        if (conv == '[') {
            bool negate = false;
            if (*p == '^') {
                negate = true;
                p++;
            }
            const char *start = p;
            while (*p && (*p != ']' || p == start)) {
                unsigned char a = (unsigned char)*p;
                if (p[1] == '-' && p[2] && p[2] != ']') {
                    unsigned char b = (unsigned char)p[2];
                    for (unsigned x = a; x <= b; x++)
                        set[x] = true;
                    p += 3;
                } else {
                    set[a] = true;
                    p++;
                }
            }
            if (*p == ']') p++;
            if (negate)
                for (bool &b : set)
                    b = !b;
        }
        if (conv == 'd' || conv == 's') {
            int c;
            while ((c = dos_fgetc(f)) >= 0 && isspace(c)) {
            }
            if (c < 0) {
                input_failure = true;
                break;
            }
            dos_ungetc(c, f);
        }
        if (conv == 'd') {
            int max = width > 0 ? width : 1 << 30, n = 0;
            long long value = 0; // 64 bits on every target: the same clamp everywhere
            bool neg = false, digits = false;
            int c = dos_fgetc(f);
            if ((c == '-' || c == '+') && n < max) {
                neg = c == '-';
                n++;
                c = n < max ? dos_fgetc(f) : -2;
            }
            while (c >= '0' && c <= '9' && n < max) {
                digits = true;
                if (value < 100000000000LL) value = value * 10 + (c - '0');
                n++;
                c = n < max ? dos_fgetc(f) : -2;
            }
            if (c >= 0) dos_ungetc(c, f);
            converted = true;
            if (!digits) break;
            if (!suppress) {
                *va_arg(ap, int *) = (int)(neg ? -value : value);
                stored++;
            }
        } else if (conv == 's' || conv == '[') {
            int max = width > 0 ? width : 1 << 30, n = 0;
            char *out = suppress ? nullptr : va_arg(ap, char *);
            int c = -2;
            while (n < max) {
                c = dos_fgetc(f);
                if (c < 0) break;
                bool take = conv == 's' ? !isspace(c) : set[c];
                if (!take) break;
                if (out) out[n] = (char)c;
                n++;
                c = -2;
            }
            if (c >= 0) dos_ungetc(c, f);
            if (n == 0) {
                if (c == -1 && !converted) input_failure = true;
                break;
            }
            converted = true;
            if (out) {
                out[n] = 0;
                stored++;
            }
        } else if (conv == 'c') {
            int max = width > 0 ? width : 1, n = 0;
            char *out = suppress ? nullptr : va_arg(ap, char *);
            while (n < max) {
                int c = dos_fgetc(f);
                if (c < 0) break;
                if (out) out[n] = (char)c;
                n++;
            }
            if (n < max) {
                if (n == 0) input_failure = true;
                break;
            }
            converted = true;
            if (out) stored++;
        } else {
            break; // a directive the programs do not use
        }
    }
    va_end(ap);
    if (input_failure && stored == 0 && !converted) return -1;
    return stored;
}

} // extern "C"
