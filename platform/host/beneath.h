// Host calls beneath a drive root.  Every name a call passes is relative to
// the root's descriptor (or a directory opened beneath it) and is resolved
// by the kernel in that same call, never through a link and never out of
// the root: a directory swapped for a link between a listing and a call
// makes the call fail instead of reaching elsewhere.
#pragma once

#include <climits>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace plat {

// Open rel (host names joined by '/', "" for the root itself) below root.
// O_CLOEXEC and O_NOFOLLOW are added; -1 and errno as open.
int open_beneath(int root, const std::string &rel, int flags, mode_t mode = 0);

// dir/name (dir alone without a name) in a buffer of its own, for the
// calls made for every file: no heap.  A path that does not fit opens
// nothing (ENAMETOOLONG).
struct HostPath {
    char s[PATH_MAX];
    bool fits = true;
    HostPath(const std::string &dir, const char *name);
};
int open_beneath(int root, const HostPath &rel, int flags, mode_t mode = 0);

// A directory descriptor for one call: the root's own, or one opened
// beneath it.
struct Dir {
    int fd = -1;
    bool own = false;
    Dir() = default;
    Dir(const Dir &) = delete;
    Dir &operator=(const Dir &) = delete;
    ~Dir() {
        if (own && fd >= 0) close(fd);
    }
};

// The extended attribute key of the entry name in the directory dfd,
// never through a link.  "" names the directory descriptor itself (only
// ever the root's, which is opened for reading).
ssize_t xattr_get(int dfd, const char *name, const char *key, void *buf, size_t n);
int xattr_set(int dfd, const char *name, const char *key, const void *v, size_t n);
// fstatat without following a link; "" the descriptor itself.
int stat_at(int dfd, const char *name, struct stat *st);

// A host errno as the DOS error of a call; missing: the code for ENOENT.
int errno_to_dos(int e, int missing);

// Relative host paths: "dir/name", and the split at the last '/'.
std::string join(const std::string &dir, const std::string &name);
void split(const std::string &rel, std::string *dir, std::string *base);

} // namespace plat
