// Faults at the moment a program opens a file, for the mkdisks tests:
// loaded with LD_PRELOAD, it acts when the program opens a path that ends
// in $FL_FAULT_PATH, as $FL_FAULT says:
//   fifo   the file is replaced by a FIFO just before it is opened
//   grow   a byte is added to the file just before it is opened (once)
//   deny   opening it for reading fails with EACCES
//   full   creating it fails with ENOSPC, as on a full disk
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using OpenFn = int (*)(const char *, int, ...);

bool ends_with(const char *s, const char *tail) {
    size_t a = strlen(s), b = strlen(tail);
    return b > 0 && a >= b && strcmp(s + a - b, tail) == 0;
}

// True when the open is to fail (errno set); the other faults happen
// here and the open goes ahead.
bool fault(OpenFn real, const char *path, int flags) {
    const char *want = getenv("FL_FAULT_PATH"), *what = getenv("FL_FAULT");
    if (!want || !what || !ends_with(path, want)) return false;
    bool create = (flags & O_CREAT) != 0;
    if (strcmp(what, "fifo") == 0 && !create) {
        unlink(path);
        mkfifo(path, 0644);
    } else if (strcmp(what, "grow") == 0 && !create) {
        static bool grown = false;
        int fd = grown ? -1 : real(path, O_WRONLY | O_APPEND);
        if (fd >= 0) {
            grown = write(fd, "+", 1) == 1;
            close(fd);
        }
    } else if (strcmp(what, "deny") == 0 && !create) {
        errno = EACCES;
        return true;
    } else if (strcmp(what, "full") == 0 && create) {
        errno = ENOSPC;
        return true;
    }
    return false;
}

int open_with(const char *name, const char *path, int flags, va_list ap) {
    OpenFn real = (OpenFn)dlsym(RTLD_NEXT, name);
    mode_t mode = (flags & (O_CREAT | O_TMPFILE)) ? (mode_t)va_arg(ap, int) : 0;
    if (fault(real, path, flags)) return -1;
    return real(path, flags, mode);
}

} // namespace

extern "C" int open(const char *path, int flags, ...) {
    va_list ap;
    va_start(ap, flags);
    int fd = open_with("open", path, flags, ap);
    va_end(ap);
    return fd;
}

// The same call under its large-file name.
extern "C" int open64(const char *path, int flags, ...) __attribute__((alias("open")));
