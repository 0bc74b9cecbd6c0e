// Buffered streams over handles: "rb", "rt" and "wt", with the C
// library's one character of push-back.
#include "platform/dos.h"

#include <cstdlib>
#include <cstring>

// The buffer of a stream.  The DOS build has its heap inside the program's
// one 64 KB segment, where the two streams of a startup file's rewrite must
// fit at once beside the program; it sets a smaller one.
#ifndef FL_STREAM_BUFFER
#define FL_STREAM_BUFFER 4096
#endif

struct dos_file {
    int handle;
    bool text;
    bool writing;
    bool eof;   // a read met the end (or Ctrl-Z in text mode)
    bool ended; // text mode: Ctrl-Z seen, nothing more is read
    bool error;
    int back; // pushed-back character, -1 none
    unsigned pos, len;
    unsigned char buf[FL_STREAM_BUFFER];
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

} // extern "C"
