// Host calls beneath a drive root; see beneath.h.
#include "platform/host/beneath.h"
#include "platform/dos.h"
#include "platform/host/under_valgrind.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/xattr.h>

namespace plat {

namespace {

#ifndef __NR_openat2
// Opens files, reads and sets extended attributes and takes status relative to a directory
// descriptor, without following a link in the final name. Newer kernel calls are tried first, and
// have_openat2 and have_xattrat remember for the whole process whether they work. When one is
// missing, opening falls back to a walk with openat, and attributes to a path under /proc/self/fd.
// The rest builds and splits relative paths and turns host errors into DOS codes.
#define __NR_openat2 437
#endif
#ifndef __NR_setxattrat
#define __NR_setxattrat 463
#endif
#ifndef __NR_getxattrat
#define __NR_getxattrat 464
#endif

// Argument block of the two xattr calls, laid out as the kernel expects: the buffer address as 64
// bits, then size and flags, 16 bytes without padding.
struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// What the kernel offers, learnt at the first call: -1 not known yet.
// Under valgrind, which knows neither call and says so on stderr, the
// older forms serve from the start.
int have_openat2 = -1, have_xattrat = -1;

// Has to run before either flag is tested; after the first call it returns at once.
void learn_calls() {
    static bool done = false;
    if (done) return;
    done = true;
    if (under_valgrind()) have_openat2 = have_xattrat = 0;
}

// A call the kernel lacks, or that a sandbox refuses outright.
bool missing_call(int e) {
    // Consulted only while support is still unknown. Once a call has worked, these codes count as
    // ordinary errors of that call.
    return e == ENOSYS || e == EPERM;
}

// open_beneath with the path as the call takes it ("." for the root).
int open_beneath_at(int root, const char *path, int flags, mode_t mode) {
    flags |= O_CLOEXEC | O_NOFOLLOW;
    learn_calls();
    if (have_openat2 != 0) {
        // openat2 rejects a nonzero mode unless a file may be created, so mode is passed only with
        // O_CREAT.
        struct {
            uint64_t flags, mode, resolve;
        } how = {(uint64_t)(unsigned)flags, (flags & O_CREAT) ? (uint64_t)mode : 0,
                 0x08 /* RESOLVE_BENEATH */ | 0x04 /* RESOLVE_NO_SYMLINKS */ | 0x02 /* RESOLVE_NO_MAGICLINKS */};
        for (int tries = 0; tries < 8; tries++) {
            long fd = syscall(__NR_openat2, root, path, &how, sizeof how);
            if (fd >= 0) {
                have_openat2 = 1;
                return (int)fd;
            }
            if (errno == EINTR || errno == EAGAIN) continue;
            // An ordinary failure such as ENOENT goes back to the caller and leaves an unknown
            // flag unknown.
            if (have_openat2 == 1 || !missing_call(errno)) return -1;
            break;
        }
        // With support known, this point is reached only after eight tries that met EINTR or
        // EAGAIN; errno still holds the last one.
        if (have_openat2 == 1) return -1;
        have_openat2 = 0;
    }
    // A walk, one level a call, none of them through a link.
    int fd = root;
    const char *p = path;
    // For "a/b/c" this opens a, then b inside it, and leaves p at "c" for the final openat with
    // the caller's flags.
    for (const char *slash; (slash = strchr(p, '/')) != nullptr; p = slash + 1) {
        std::string part(p, (size_t)(slash - p));
        int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved because close may change it. root belongs to the caller and is not closed
        // here.
        int e = errno;
        if (fd != root) close(fd);
        if (next < 0) {
            errno = e;
            return -1;
        }
        fd = next;
    }
    int r = openat(fd, p, flags, mode);
    int e = errno;
    if (fd != root) close(fd);
    errno = e;
    return r;
}

} // namespace

HostPath::HostPath(const std::string &dir, const char *name) {
    size_t a = dir.size(), b = name ? strlen(name) : 0;
    size_t slash = a && b ? 1 : 0;
    // The >= keeps room for the final NUL. "FILES" and "X.DAT" need 11 characters, with the NUL at
    // s[11].
    if (a + slash + b >= sizeof s) {
        fits = false;
        s[0] = 0;
        return;
    }
    memcpy(s, dir.data(), a);
    if (slash) s[a] = '/';
    if (b) memcpy(s + a + slash, name, b);
    s[a + slash + b] = 0;
}

int open_beneath(int root, const HostPath &rel, int flags, mode_t mode) {
    // Must be tested first: a path that did not fit has an empty s, which would otherwise open the
    // root itself.
    if (!rel.fits) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return open_beneath_at(root, rel.s[0] ? rel.s : ".", flags, mode);
}

int open_beneath(int root, const std::string &rel, int flags, mode_t mode) {
    return open_beneath_at(root, rel.empty() ? "." : rel.c_str(), flags, mode);
}

ssize_t xattr_get(int dfd, const char *name, const char *key, void *buf, size_t n) {
    if (!*name) return fgetxattr(dfd, key, buf, n);
    learn_calls();
    if (have_xattrat != 0) {
        XattrArgs a = {(uint64_t)(uintptr_t)buf, (uint32_t)n, 0};
        long r = syscall(__NR_getxattrat, dfd, name, AT_SYMLINK_NOFOLLOW, key, &a, sizeof a);
        // Any answer other than a missing call is final; only a missing one moves on to the /proc
        // path, for this and later calls.
        if (r >= 0 || have_xattrat == 1 || !missing_call(errno)) {
            if (r >= 0) have_xattrat = 1;
            return r;
        }
        have_xattrat = 0;
    }
    // Prefix, descriptor number and slash take at most 25 characters, so a host name of 255 fits.
    char p[300];
    snprintf(p, sizeof p, "/proc/self/fd/%d/%s", dfd, name);
    return lgetxattr(p, key, buf, n);
}

int xattr_set(int dfd, const char *name, const char *key, const void *v, size_t n) {
    // Flags of 0, here and in the calls below, create the attribute or replace an existing one.
    if (!*name) return fsetxattr(dfd, key, v, n, 0);
    learn_calls();
    if (have_xattrat != 0) {
        XattrArgs a = {(uint64_t)(uintptr_t)v, (uint32_t)n, 0};
        long r = syscall(__NR_setxattrat, dfd, name, AT_SYMLINK_NOFOLLOW, key, &a, sizeof a);
        if (r >= 0 || have_xattrat == 1 || !missing_call(errno)) {
            if (r >= 0) have_xattrat = 1;
            return (int)r;
        }
        have_xattrat = 0;
    }
    char p[300];
    snprintf(p, sizeof p, "/proc/self/fd/%d/%s", dfd, name);
    return lsetxattr(p, key, v, n, 0);
}

int stat_at(int dfd, const char *name, struct stat *st) {
    // Without AT_EMPTY_PATH an empty name would fail with ENOENT instead of describing dfd.
    return fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH));
}

// The caller supplies the code for ENOENT because the host does not tell a missing file from a
// missing directory. Unlisted errors become access denied.
int errno_to_dos(int e, int missing) {
    switch (e) {
    case ENOENT:
        return missing;
    case ENOTDIR:
        return DOS_E_PATH_NOT_FOUND;
    case ENOSPC:
    case EDQUOT:
        return DOS_E_ACCESS_DENIED;
    case EMFILE:
    case ENFILE:
        return DOS_E_TOO_MANY_FILES;
    default:
        return DOS_E_ACCESS_DENIED;
    }
}

std::string join(const std::string &dir, const std::string &name) {
    // An empty dir is the root; leaving out the slash keeps the result relative.
    return dir.empty() ? name : dir + "/" + name;
}

// "FILES/X.DAT" gives "FILES" and "X.DAT"; without a slash dir is empty, meaning the root. rel
// must not be the string dir points to, since *dir is written before rel is last read.
void split(const std::string &rel, std::string *dir, std::string *base) {
    size_t slash = rel.rfind('/');
    if (slash == std::string::npos) {
        dir->clear();
        *base = rel;
    } else {
        *dir = rel.substr(0, slash);
        *base = rel.substr(slash + 1);
    }
}

} // namespace plat
