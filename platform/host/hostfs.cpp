// Disks that are host directories.  Each directory DOS looks into is
// listed once and kept; an inotify watch on it tells of every later change
// (ours or another process's), applied name by name, so lookups never
// rescan.  Every host call names its file from the drive root's descriptor
// and cannot follow a link or leave the root (see docs/reliability.md).
#include "platform/host/hostfs.h"
#include "platform/dos.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#ifndef RUNNING_ON_VALGRIND
#define RUNNING_ON_VALGRIND 0
#endif

namespace plat {

namespace {

const char *const kAttrName = "user.DOSATTRIB";

// Attributes for file systems without extended attributes, per inode.
struct MemAttrs {
    bool active = false;
    std::map<std::pair<dev_t, ino_t>, unsigned> byfile;
};
MemAttrs &mem_attrs() {
    static MemAttrs m;
    return m;
}

void xattr_unsupported() {
    MemAttrs &m = mem_attrs();
    if (m.active) return;
    m.active = true;
    fprintf(stderr, "warning: the host file system keeps no extended attributes; "
                    "DOS file attributes last only for this run\n");
}

bool not_supported(int e) {
    return e == ENOTSUP || e == EOPNOTSUPP;
}

// ---- Host calls beneath a drive root ----
// Every name a call passes is relative to the root's descriptor and is
// resolved by the kernel in that same call, never through a link and never
// out of the root: a directory swapped for a link between a listing and a
// call makes the call fail instead of reaching elsewhere.

#ifndef __NR_openat2
#define __NR_openat2 437
#endif
#ifndef __NR_setxattrat
#define __NR_setxattrat 463
#endif
#ifndef __NR_getxattrat
#define __NR_getxattrat 464
#endif

struct XattrArgs {
    uint64_t value;
    uint32_t size;
    uint32_t flags;
};

// What the kernel offers, learnt at the first call: -1 not known yet.
// Under valgrind, which knows neither call and says so on stderr, the
// older forms serve from the start.
int have_openat2 = -1, have_xattrat = -1;

void learn_calls() {
    static bool done = false;
    if (done) return;
    done = true;
    if (RUNNING_ON_VALGRIND) have_openat2 = have_xattrat = 0;
}

// A call the kernel lacks, or that a sandbox refuses outright.
bool missing_call(int e) {
    return e == ENOSYS || e == EPERM;
}

// Open rel (host names joined by '/', "" for the root itself) below root.
int open_beneath(int root, const std::string &rel, int flags, mode_t mode = 0) {
    const char *path = rel.empty() ? "." : rel.c_str();
    flags |= O_CLOEXEC | O_NOFOLLOW;
    learn_calls();
    if (have_openat2 != 0) {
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
            if (have_openat2 == 1 || !missing_call(errno)) return -1;
            break;
        }
        if (have_openat2 == 1) return -1;
        have_openat2 = 0;
    }
    // A walk, one level a call, none of them through a link.
    int fd = root;
    const char *p = path;
    for (const char *slash; (slash = strchr(p, '/')) != nullptr; p = slash + 1) {
        std::string part(p, (size_t)(slash - p));
        int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// "" names the directory descriptor itself (only ever the root's, which is
// opened for reading).
ssize_t xattr_get(int dfd, const char *name, void *buf, size_t n) {
    if (!*name) return fgetxattr(dfd, kAttrName, buf, n);
    learn_calls();
    if (have_xattrat != 0) {
        XattrArgs a = {(uint64_t)(uintptr_t)buf, (uint32_t)n, 0};
        long r = syscall(__NR_getxattrat, dfd, name, AT_SYMLINK_NOFOLLOW, kAttrName, &a, sizeof a);
        if (r >= 0 || have_xattrat == 1 || !missing_call(errno)) {
            if (r >= 0) have_xattrat = 1;
            return r;
        }
        have_xattrat = 0;
    }
    char p[300];
    snprintf(p, sizeof p, "/proc/self/fd/%d/%s", dfd, name);
    return lgetxattr(p, kAttrName, buf, n);
}

int xattr_set(int dfd, const char *name, const void *v, size_t n) {
    if (!*name) return fsetxattr(dfd, kAttrName, v, n, 0);
    learn_calls();
    if (have_xattrat != 0) {
        XattrArgs a = {(uint64_t)(uintptr_t)v, (uint32_t)n, 0};
        long r = syscall(__NR_setxattrat, dfd, name, AT_SYMLINK_NOFOLLOW, kAttrName, &a, sizeof a);
        if (r >= 0 || have_xattrat == 1 || !missing_call(errno)) {
            if (r >= 0) have_xattrat = 1;
            return (int)r;
        }
        have_xattrat = 0;
    }
    char p[300];
    snprintf(p, sizeof p, "/proc/self/fd/%d/%s", dfd, name);
    return lsetxattr(p, kAttrName, v, n, 0);
}

int stat_at(int dfd, const char *name, struct stat *st) {
    return fstatat(dfd, name, st, AT_SYMLINK_NOFOLLOW | (*name ? 0 : AT_EMPTY_PATH));
}

// The DOS attributes of a host file, name in the directory dfd (or the
// open file dfd itself when fd_only).  *stored: the value held in exactly
// the form write_attr writes, ~0u when none is.
unsigned read_attr(int dfd, const char *name, const struct stat &st, unsigned *stored = nullptr,
                   bool fd_only = false) {
    bool dir = S_ISDIR(st.st_mode);
    unsigned a = dir ? 0 : DOS_A_ARCH;
    bool have = false;
    unsigned char buf[128];
    ssize_t n = fd_only ? fgetxattr(dfd, kAttrName, buf, sizeof buf) : xattr_get(dfd, name, buf, sizeof buf);
    unsigned v;
    if (stored) *stored = ~0u;
    if (n > 0 && decode_dosattrib(buf, (size_t)n, &v)) {
        a = v & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH);
        have = true;
        char text[16];
        int len = snprintf(text, sizeof text, "0x%x", v);
        if (stored && n == len + 1 && memcmp(buf, text, (size_t)n) == 0) *stored = v;
    } else if (n < 0 && not_supported(errno)) {
        xattr_unsupported();
    }
    if (!have && mem_attrs().active) {
        auto it = mem_attrs().byfile.find({st.st_dev, st.st_ino});
        if (it != mem_attrs().byfile.end()) a = it->second;
    }
    if (dir) a |= DOS_A_DIREC;
    if (!(st.st_mode & S_IWUSR)) a |= DOS_A_RDONLY;
    return a;
}

int write_attr(int dfd, const char *name, const struct stat &st, unsigned attr, bool fd_only = false) {
    char text[16];
    int len = snprintf(text, sizeof text, "0x%x", attr);
    if (!mem_attrs().active) {
        int r = fd_only ? fsetxattr(dfd, kAttrName, text, (size_t)len + 1, 0)
                        : xattr_set(dfd, name, text, (size_t)len + 1);
        if (r == 0) return 0;
        if (!not_supported(errno)) return DOS_E_ACCESS_DENIED;
        xattr_unsupported();
    }
    mem_attrs().byfile[{st.st_dev, st.st_ino}] = attr & ~(unsigned)DOS_A_DIREC;
    return 0;
}

void fill_info(int dfd, const char *name, const struct stat &st, NodeInfo *out, unsigned *stored = nullptr) {
    out->dir = S_ISDIR(st.st_mode);
    out->attr = read_attr(dfd, name, st, stored);
    out->size = out->dir ? 0 : (st.st_size > 0xffffffffLL ? 0xffffffffu : (uint32_t)st.st_size);
    host_time_to_dos(st.st_mtim.tv_sec, &out->date, &out->time);
}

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
    return dir.empty() ? name : dir + "/" + name;
}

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

void expect_reports();

// A plain file whose inode has other names (maybe off the disk) gets one
// of its own under its name here before anything changes it: bytes,
// attribute, mode and date go to a new file under a name DOS cannot see,
// which then replaces the name.  A file with one name is left as it is.
int unshare(int dfd, const char *base) {
    int src = openat(dfd, base, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (src < 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
    struct stat st;
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(src);
        return DOS_E_ACCESS_DENIED;
    }
    if (st.st_nlink <= 1) {
        close(src);
        return 0;
    }
    char tmp[64];
    snprintf(tmp, sizeof tmp, ".fl-own-%d", (int)getpid());
    int dst = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, st.st_mode & 07777);
    if (dst < 0) {
        close(src);
        return DOS_E_ACCESS_DENIED;
    }
    bool ok = true;
    static char buf[65536];
    for (ssize_t n; ok && (n = read(src, buf, sizeof buf)) != 0;) {
        if (n < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t off = 0; ok && off < n;) {
            ssize_t w = write(dst, buf + off, (size_t)(n - off));
            if (w < 0 && errno == EINTR) continue;
            ok = w > 0;
            off += w > 0 ? w : 0;
        }
    }
    unsigned char attr[128];
    ssize_t an = fgetxattr(src, kAttrName, attr, sizeof attr);
    if (ok && an > 0) fsetxattr(dst, kAttrName, attr, (size_t)an, 0);
    struct timespec ts[2] = {st.st_atim, st.st_mtim};
    if (ok) futimens(dst, ts);
    close(src);
    if (close(dst) != 0) ok = false;
    if (ok && renameat(dfd, tmp, dfd, base) == 0) {
        expect_reports();
        return 0;
    }
    unlinkat(dfd, tmp, 0);
    return DOS_E_ACCESS_DENIED;
}

// A host name as DOS sees it in a directory: an 8.3 name that is no
// device's (DOS reaches the device, never such a file).
bool visible_name(const char *host, char out[13]) {
    return host_name_to_dos(host, out) && !is_device_name(out);
}

// An 8.3 name held in place, with no allocation of its own: the DOS
// names of a listing and their host spellings (which differ from them in
// case only).  A listing of 20,000 entries is kept per disk.
struct Name83 {
    char s[13] = {};
    Name83() = default;
    Name83(const char *p) { snprintf(s, sizeof s, "%s", p); }
    Name83(const std::string &p) : Name83(p.c_str()) {}
    const char *c_str() const { return s; }
    bool operator<(const Name83 &o) const { return strcmp(s, o.s) < 0; }
    bool operator==(const char *o) const { return strcmp(s, o) == 0; }
    bool operator!=(const char *o) const { return strcmp(s, o) != 0; }
    bool operator!=(const std::string &o) const { return o != s; }
};

class HostVolume;

// Set by SIGIO when the inotify instance has something to read.
volatile sig_atomic_t watch_ready = 1;
// At exit the kernel drops every watch with the instance: the volumes
// going then remove none themselves.
bool exiting = false;

void on_watch_ready(int) {
    watch_ready = 1;
}

// After a change of the layer's own: its reports are in the queue by now,
// and the next call reads them whether or not the signal has come yet.
void expect_reports() {
    watch_ready = 1;
}

// One inotify instance serves every host disk.  Closing an instance makes
// the kernel wait until its watches are retired, once per instance; one
// instance keeps that to one wait at exit.  While reports are rare the
// instance signals when it has something, so that a call with nothing to
// learn reads nothing; while they keep coming (the layer's own writes in a
// watched directory report too) a read each call is cheaper than a signal
// each report, and the instance is read so until it has been quiet a while.
// A directory seen through two disks shares its watch.  Never destroyed:
// volumes may go during static destruction, and the kernel closes the
// descriptor at exit anyway.
class Watcher {
  public:
    int fd() {
        if (fd_ == -2) {
            fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            struct sigaction sa;
            memset(&sa, 0, sizeof sa);
            sa.sa_handler = on_watch_ready;
            sa.sa_flags = SA_RESTART;
            sigemptyset(&sa.sa_mask);
            atexit([] { exiting = true; });
            can_async_ = async_ = fd_ >= 0 && sigaction(SIGIO, &sa, nullptr) == 0 &&
                                  fcntl(fd_, F_SETOWN, getpid()) == 0 &&
                                  fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
        }
        return fd_;
    }
    void join(HostVolume *v) { vols_.push_back(v); }
    const std::vector<HostVolume *> &volumes() const { return vols_; }
    void leave(HostVolume *v) { vols_.erase(std::remove(vols_.begin(), vols_.end(), v), vols_.end()); }
    // A watch on the directory open as dfd (key: hd) for v: the watch
    // descriptor, -1 when none could be had.
    int watch(HostVolume *v, const std::string &hd, int dfd, const std::string &abs, bool names_only = false) {
        if (fd() < 0) return -1;
        // Added to what the directory's watch holds already: one watch
        // may serve a listing and a root's parent at once.
        uint32_t mask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR | IN_MASK_ADD;
        if (!names_only) mask |= IN_DELETE_SELF | IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY;
        char p[64];
        snprintf(p, sizeof p, "/proc/self/fd/%d", dfd);
        int wd = dfd >= 0 ? inotify_add_watch(fd_, p, mask) : -1;
        // Without /proc: the path, which at worst watches the wrong directory.
        if (wd < 0 && (dfd < 0 || errno == ENOENT)) wd = inotify_add_watch(fd_, abs.c_str(), mask | IN_DONT_FOLLOW);
        if (wd >= 0) subs_[wd].push_back({v, hd});
        return wd;
    }
    void unwatch(int wd, HostVolume *v, const std::string &hd) {
        auto it = subs_.find(wd);
        if (it == subs_.end()) return;
        auto &s = it->second;
        for (size_t i = 0; i < s.size(); i++)
            if (s[i].vol == v && s[i].hd == hd) {
                s.erase(s.begin() + (long)i);
                break;
            }
        if (s.empty()) {
            subs_.erase(it);
            if (!exiting) inotify_rm_watch(fd_, wd);
        }
    }
    // Apply what the watches reported since the last call.
    void drain();

  private:
    struct Sub {
        HostVolume *vol;
        std::string hd;
    };
    int fd_ = -2;
    bool can_async_ = false, async_ = false;
    int quiet_ = 0; // reads in a row that found nothing
    std::unordered_map<int, std::vector<Sub>> subs_;
    std::vector<HostVolume *> vols_;
};

Watcher &watcher() {
    static Watcher *w = new Watcher;
    return *w;
}

// Listings kept at most, in directories and in entries (memory stays flat
// however large the drive).
const size_t kMaxListings = 4096;
const size_t kMaxEntries = 20000;
// And over every host disk at once (the installer holds the source's and
// the target's listings together): about 110 bytes an entry.
const size_t kMaxAllEntries = 40000;
size_t all_entries = 0;
// Counts the DOS calls of every host disk: a listing looked at in the
// present call is never evicted.
uint64_t call_gen = 0;

// The key under which a volume hears of its root's parent.
const char *const kParentKey = "\x01parent";

class HostVolume : public Volume {
  public:
    explicit HostVolume(const std::string &root) {
        char real[PATH_MAX];
        root_ = realpath(root.c_str(), real) ? real : root;
        watcher().join(this);
    }
    ~HostVolume() override {
        drop_all();
        if (parent_wd_ >= 0) watcher().unwatch(parent_wd_, this, kParentKey);
        watcher().leave(this);
        if (root_fd_ >= 0) ::close(root_fd_);
    }

    int stat(const Parts &p, NodeInfo *out) override {
        begin();
        if (p.empty()) {
            struct stat st;
            if (root_fd_ < 0 || fstat(root_fd_, &st) != 0) return DOS_E_PATH_NOT_FOUND;
            fill_info(root_fd_, "", st, out);
            return 0;
        }
        std::string hd;
        Entry *e = nullptr;
        Listing *l = nullptr;
        int rc = node(p, &e, &hd, &l);
        if (rc) return rc;
        return info_of(*l, hd, *e, out);
    }

    int list(const Parts &dir, const std::function<bool(const char *, bool)> &want,
             std::vector<Found> *out) override {
        begin();
        std::string hd;
        int rc = walk(dir, dir.size(), &hd);
        if (rc) return rc;
        Listing *l = listing(hd);
        if (!l) return DOS_E_PATH_NOT_FOUND;
        Dir d;
        for (auto &kv : l->names) {
            if (!want(kv.first.c_str(), kv.second.dir)) continue;
            Found f;
            if (!kv.second.known && d.fd < 0 && !open_dir(hd, &d)) return DOS_E_PATH_NOT_FOUND;
            if (info_of(*l, hd, kv.second, &f.info, d.fd) != 0) continue; // gone meanwhile
            snprintf(f.name, sizeof f.name, "%s", kv.first.c_str());
            out->push_back(f);
        }
        return 0;
    }

    int open(const Parts &p, int mode, std::unique_ptr<File> *file, NodeInfo *info) override {
        begin();
        std::string hd;
        Entry *e = nullptr;
        Listing *l = nullptr;
        int rc = node(p, &e, &hd, &l);
        if (rc) return rc;
        if ((rc = info_of(*l, hd, *e, info)) != 0) return rc;
        if (info->dir) return DOS_E_ACCESS_DENIED;
        if (mode != DOS_O_RDONLY && (info->attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
        int flags = mode == DOS_O_RDONLY ? O_RDONLY : mode == DOS_O_WRONLY ? O_WRONLY : O_RDWR;
        if (mode != DOS_O_RDONLY && !e->known) {
            // (A file seen with one link, and watched since, still has one.)
            Dir d;
            std::string base;
            if (!locate(hd, *e, &d, &base)) return DOS_E_FILE_NOT_FOUND;
            if ((rc = unshare(d.fd, base.c_str())) != 0) return rc;
        }
        int f = -1;
        rc = open_regular(path_of(hd, *e), flags, &f, info);
        if (rc) return rc;
        *file = make_fd_file(f, expect_reports);
        return 0;
    }

    int creat(const Parts &p, std::unique_ptr<File> *file) override {
        begin();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        int rc = walk(p, p.size() - 1, &hd);
        if (rc) return rc;
        Listing *l = nullptr;
        Entry *e = lookup(hd, p.back(), &l);
        if (e) {
            if (e->dir) return DOS_E_ACCESS_DENIED;
            std::string rel = path_of(hd, *e);
            int f = -1;
            NodeInfo info;
            if ((rc = open_regular(rel, O_WRONLY, &f, &info)) != 0) return rc;
            struct stat st;
            if (fstat(f, &st) != 0) {
                ::close(f);
                return DOS_E_ACCESS_DENIED;
            }
            unsigned a = read_attr(f, "", st, nullptr, true);
            if (a & DOS_A_RDONLY) {
                ::close(f);
                return DOS_E_ACCESS_DENIED;
            }
            e->known = false;
            if (st.st_nlink > 1) {
                // The inode is shared with a name elsewhere, maybe off the
                // disk: the name here gets a new file, the other keeps its own.
                ::close(f);
                std::string dir, base;
                split(rel, &dir, &base);
                Dir d;
                if (!open_dir(dir, &d)) return DOS_E_PATH_NOT_FOUND;
                if (unlinkat(d.fd, base.c_str(), 0) != 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
                f = open_beneath(root_fd_, rel, O_WRONLY | O_CREAT | O_EXCL, 0666);
                if (f < 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
            } else {
                if (ftruncate(f, 0) != 0) {
                    ::close(f);
                    return DOS_E_ACCESS_DENIED;
                }
                if (a != DOS_A_ARCH) write_attr(f, "", st, DOS_A_ARCH, true);
            }
            expect_reports();
            *file = make_fd_file(f, expect_reports);
            return 0;
        }
        // A name nothing DOS can see holds.  Exclusive: whatever invisible
        // thing may hold it on the host (a link, a pipe, a device) is
        // never opened.
        int f = open_beneath(root_fd_, join(hd, p.back()), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (f < 0) return errno == EEXIST ? DOS_E_ACCESS_DENIED : errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        // Known at once: the watch's word on it then needs no look of its own.
        if (l && l->wd >= 0 && !l->dups) {
            Entry made;
            made.host = p.back();
            if (l->names.insert_or_assign(p.back(), made).second) {
                count(1);
                bound();
            }
        }
        expect_reports();
        *file = make_fd_file(f, expect_reports);
        return 0;
    }

    int mkdir(const Parts &p) override {
        begin();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        int rc = walk(p, p.size() - 1, &hd);
        if (rc) return rc;
        if (lookup(hd, p.back())) return DOS_E_ACCESS_DENIED;
        Dir d;
        if (!open_dir(hd, &d)) return DOS_E_PATH_NOT_FOUND;
        if (::mkdirat(d.fd, p.back().c_str(), 0777) != 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        expect_reports();
        return 0;
    }

    int rmdir(const Parts &p) override {
        begin();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        Entry *e = nullptr;
        int rc = node(p, &e, &hd);
        if (rc) return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
        if (!e->dir) return DOS_E_PATH_NOT_FOUND;
        if (e->link) return DOS_E_ACCESS_DENIED; // a link, not a directory of this disk
        Dir d;
        if (!open_dir(hd, &d)) return DOS_E_PATH_NOT_FOUND;
        if (unlinkat(d.fd, e->host.c_str(), AT_REMOVEDIR) != 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        expect_reports();
        return 0;
    }

    int unlink(const Parts &p) override {
        begin();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        Entry *e = nullptr;
        Listing *l = nullptr;
        int rc = node(p, &e, &hd, &l);
        if (rc) return rc;
        if (e->dir) return DOS_E_ACCESS_DENIED;
        NodeInfo info;
        e->known = false; // a fresh look: the attribute decides
        if ((rc = info_of(*l, hd, *e, &info)) != 0) return rc;
        if (info.attr & DOS_A_RDONLY) return DOS_E_ACCESS_DENIED;
        Dir d;
        if (!open_dir(hd, &d)) return DOS_E_FILE_NOT_FOUND;
        if (unlinkat(d.fd, e->host.c_str(), 0) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        expect_reports();
        return 0;
    }

    int rename(const Parts &from, const Parts &to) override {
        begin();
        if (from.empty() || to.empty()) return DOS_E_ACCESS_DENIED;
        std::string fd, td;
        Entry *e = nullptr;
        Listing *l = nullptr;
        int rc = node(from, &e, &fd, &l);
        if (rc) return rc;
        Entry src = *e;
        NodeInfo info;
        // DOS renames a read-only file; it stays read-only under its new name.
        if ((rc = info_of(*l, fd, *e, &info)) != 0) return rc;
        rc = walk(to, to.size() - 1, &td);
        if (rc) return rc;
        if (lookup(td, to.back())) return DOS_E_ACCESS_DENIED;
        if (src.dir && Parts(from.begin(), from.end() - 1) != Parts(to.begin(), to.end() - 1))
            return DOS_E_ACCESS_DENIED; // directories are renamed in place only
        Dir a, b;
        if (!open_dir(fd, &a) || !open_dir(td, &b)) return DOS_E_PATH_NOT_FOUND;
        const char *na = src.host.c_str(), *nb = to.back().c_str();
        if (renameat2(a.fd, na, b.fd, nb, RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) return DOS_E_ACCESS_DENIED;
            if (errno != EINVAL || renameat(a.fd, na, b.fd, nb) != 0)
                return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        }
        expect_reports();
        return 0;
    }

    int setattr(const Parts &p, unsigned attr) override {
        begin();
        if (attr & ~(unsigned)(DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH | DOS_A_DIREC))
            return DOS_E_ACCESS_DENIED;
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        Entry *e = nullptr;
        int rc = node(p, &e, &hd);
        if (rc) return rc;
        // Already held just so (a backup run sets the bit on every file).
        if (e->known && e->stored == attr && !(attr & DOS_A_DIREC)) return 0;
        // A plain writable file, as last looked at: no second look needed.
        bool plain = e->known && e->stored != ~0u && !mem_attrs().active && !(attr & DOS_A_DIREC);
        // Whatever comes of it, look again next time (attributes kept in
        // memory send no word through the watch).
        e->known = false;
        Dir d;
        std::string base;
        if (!locate(hd, *e, &d, &base)) return DOS_E_FILE_NOT_FOUND;
        if (plain) {
            char text[16];
            int len = snprintf(text, sizeof text, "0x%x", attr);
            if (xattr_set(d.fd, base.c_str(), text, (size_t)len + 1) == 0) {
                expect_reports();
                return 0;
            }
        }
        struct stat st;
        if (stat_at(d.fd, base.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        if (S_ISREG(st.st_mode) && st.st_nlink > 1) {
            if ((rc = unshare(d.fd, base.c_str())) != 0) return rc;
            if (stat_at(d.fd, base.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        }
        bool dir = S_ISDIR(st.st_mode);
        if (!dir && !S_ISREG(st.st_mode)) return DOS_E_ACCESS_DENIED;
        if ((attr & DOS_A_DIREC) && !dir) return DOS_E_ACCESS_DENIED;
        attr = (attr & ~(unsigned)DOS_A_DIREC) | (dir ? DOS_A_DIREC : 0);
        rc = write_attr(d.fd, base.c_str(), st, attr);
        if (rc) return rc;
        expect_reports();
        // A host file without write permission would still count read-only.
        if (!(attr & DOS_A_RDONLY) && !(st.st_mode & S_IWUSR))
            fchmodat(d.fd, base.empty() ? "." : base.c_str(), (st.st_mode & 07777) | S_IWUSR, 0);
        return 0;
    }

    bool space(uint64_t *avail, uint64_t *total) override {
        begin();
        struct statvfs sv;
        if (root_fd_ < 0 || fstatvfs(root_fd_, &sv) != 0) return false;
        *avail = (uint64_t)sv.f_bavail * sv.f_frsize;
        *total = (uint64_t)sv.f_blocks * sv.f_frsize;
        return true;
    }

    std::string host_root() const override { return root_; }

    bool parts_of_host_dir(const std::string &host_dir, Parts *out) override {
        begin();
        char real[PATH_MAX];
        if (!realpath(host_dir.c_str(), real)) return false;
        std::string r = real;
        if (!inside(r)) return false;
        out->clear();
        std::string hd;
        size_t pos = root_.size();
        while (pos < r.size()) {
            size_t next = r.find('/', pos + 1);
            if (next == std::string::npos) next = r.size();
            std::string host = r.substr(pos + 1, next - pos - 1);
            char dn[13];
            if (!visible_name(host.c_str(), dn)) return false;
            const Entry *e = lookup(hd, dn);
            if (!e || e->host != host || !e->dir) return false;
            out->push_back(dn);
            hd = path_of(hd, *e);
            pos = next;
        }
        return true;
    }

    // A watch's report for the directory hd.
    void event(const std::string &hd, const struct inotify_event *ev) {
        if (hd == kParentKey) {
            size_t slash = root_.rfind('/');
            if (ev->len && (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) &&
                root_.compare(slash + 1, std::string::npos, ev->name) == 0)
                root_stale_ = true;
            return;
        }
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            drop_tree(hd);
            return;
        }
        if (ev->len == 0) return;
        changed(hd, ev->name, ev->mask);
    }

    void drop_all() {
        ++epoch_;
        for (auto &kv : dirs_)
            unwatch(kv.first, kv.second);
        dirs_.clear();
        count(-(long)entries_);
    }

  private:
    struct Entry {
        Name83 host; // the name in its host directory
        // A link: where it leads, from the root ("" the root).
        std::shared_ptr<const std::string> target;
        bool link = false;
        bool dir = false;
        // Size, date and attributes as last looked up, while the watch
        // would tell of a change to them.
        bool known = false;
        NodeInfo info;
        unsigned stored = ~0u; // the attribute as held on the host, see read_attr
    };
    struct Listing {
        std::map<Name83, Entry> names; // by DOS name: name order
        int wd = -1;
        bool dups = false; // names differing only in case: changes rescan
        uint64_t gen = 0;  // without a watch: good for the call that read it
        uint64_t used = 0; // the call that last looked at it
    };

    std::string root_;
    int root_fd_ = -1;
    int parent_wd_ = -2; // the watch on the root's parent, -2 not tried
    bool root_stale_ = false;
    // Listings by host directory from the root ("" the root, "A/B" below).
    std::unordered_map<std::string, Listing> dirs_;
    size_t entries_ = 0;
    // Moves whenever a kept name may have come or gone; the last walk
    // (DOS directory parts -> host directory) holds while it stands still.
    uint64_t epoch_ = 0, walk_epoch_ = ~0ull;
    Parts walk_parts_;
    std::string walk_hd_;

    // Every call starts here: what the watches told, and a new generation
    // for the listings that have none.
    void begin() {
        ++call_gen;
        watcher().drain();
        if (root_fd_ < 0 || root_stale_) {
            if (parent_wd_ == -2) {
                // The root's descriptor is held open, and the kernel tells
                // no watch of a directory removed while it is open: the
                // parent's watch tells when the root's name goes or comes.
                size_t slash = root_.rfind('/');
                parent_wd_ = -1;
                if (slash != std::string::npos && slash + 1 < root_.size())
                    parent_wd_ = watcher().watch(this, kParentKey, -1, slash ? root_.substr(0, slash) : "/", true);
            }
            root_stale_ = false;
            drop_all();
            if (root_fd_ >= 0) ::close(root_fd_);
            root_fd_ = ::open(root_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
    }

    static std::string path_of(const std::string &hd, const Entry &e) {
        return e.link ? *e.target : join(hd, e.host.c_str());
    }

    bool inside(const std::string &real) const {
        return real == root_ || (real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 &&
                                 real[root_.size()] == '/');
    }

    bool open_dir(const std::string &hd, Dir *d) {
        if (hd.empty()) {
            d->fd = root_fd_;
            d->own = false;
        } else {
            d->fd = open_beneath(root_fd_, hd, O_PATH | O_DIRECTORY);
            d->own = true;
        }
        return d->fd >= 0;
    }

    // The directory that holds what e stands for, and its name there.
    bool locate(const std::string &hd, const Entry &e, Dir *d, std::string *base) {
        std::string dir;
        if (!e.link) {
            dir = hd;
            *base = e.host.c_str();
        } else {
            split(*e.target, &dir, base);
        }
        return open_dir(dir, d);
    }

    // A plain file opened beneath the root; anything else (swapped in
    // meanwhile) is closed again unread and unwritten.
    int open_regular(const std::string &rel, int flags, int *fd, NodeInfo *info) {
        int f = open_beneath(root_fd_, rel, flags | O_NONBLOCK);
        if (f < 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        struct stat st;
        if (fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(f);
            return DOS_E_ACCESS_DENIED;
        }
        // Regular files ignore O_NONBLOCK; the open file's own size is the
        // one the handle starts from.
        info->size = st.st_size > 0xffffffffLL ? 0xffffffffu : (uint32_t)st.st_size;
        *fd = f;
        return 0;
    }

    // Size, date and attributes of an entry of the listing l of hd (dfd:
    // hd's directory if the caller has it open).  Kept only where every
    // change shows in the watch of hd: a plain file with one link (a write
    // through a link elsewhere reports to that directory); a directory's
    // date moves with its own contents.
    int info_of(Listing &l, const std::string &hd, Entry &e, NodeInfo *out, int dfd = -1) {
        if (e.known) {
            *out = e.info;
            return 0;
        }
        Dir d;
        std::string base;
        if (dfd >= 0 && !e.link) {
            d.fd = dfd;
            base = e.host.c_str();
        } else if (!locate(hd, e, &d, &base)) {
            return DOS_E_FILE_NOT_FOUND;
        }
        struct stat st;
        if (stat_at(d.fd, base.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) return DOS_E_FILE_NOT_FOUND;
        unsigned stored;
        fill_info(d.fd, base.c_str(), st, out, &stored);
        if (l.wd >= 0 && !e.link && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            e.info = *out;
            e.known = true;
            e.stored = (st.st_mode & S_IWUSR) ? stored : ~0u;
        }
        return 0;
    }

    // What an entry of a host directory is: false when DOS cannot see it.
    // dfd: the directory hd, open.
    bool classify(int dfd, const std::string &hd, const char *name, unsigned char dtype, Entry *e) {
        e->host = name;
        e->target.reset();
        e->link = false;
        if (dtype == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(dfd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
            dtype = S_ISDIR(st.st_mode)   ? DT_DIR
                    : S_ISREG(st.st_mode) ? DT_REG
                    : S_ISLNK(st.st_mode) ? DT_LNK
                                          : 0;
        }
        if (dtype == DT_DIR || dtype == DT_REG) {
            e->dir = dtype == DT_DIR;
            return true;
        }
        if (dtype != DT_LNK) return false; // pipes, devices, sockets
        // realpath resolves every level (loops fail with ELOOP); only the
        // fully resolved path is compared with the root.  From then on the
        // link stands for that path below the root, which every call
        // resolves again without following links.
        char real[PATH_MAX];
        if (!realpath((root_ + "/" + join(hd, name)).c_str(), real)) return false;
        std::string r = real;
        if (!inside(r)) return false;
        std::string rel = r.size() > root_.size() ? r.substr(root_.size() + 1) : std::string();
        int f = open_beneath(root_fd_, rel, O_PATH);
        if (f < 0) return false;
        struct stat st;
        bool ok = fstat(f, &st) == 0 && (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode));
        ::close(f);
        if (!ok) return false;
        e->dir = S_ISDIR(st.st_mode);
        e->target = std::make_shared<const std::string>(rel);
        e->link = true;
        return true;
    }

    void unwatch(const std::string &hd, Listing &l) {
        if (l.wd >= 0) watcher().unwatch(l.wd, this, hd);
        l.wd = -1;
    }

    void erase(std::unordered_map<std::string, Listing>::iterator it) {
        ++epoch_;
        unwatch(it->first, it->second);
        count(-(long)it->second.names.size());
        dirs_.erase(it);
    }

    // Over the bounds: the listings looked at longest ago go, down to half
    // of them, never one that the present call holds.
    void evict() {
        std::vector<std::pair<uint64_t, std::string>> age;
        for (auto &kv : dirs_)
            if (kv.second.used != call_gen) age.push_back({kv.second.used, kv.first});
        std::sort(age.begin(), age.end());
        for (auto &a : age) {
            if (dirs_.size() < kMaxListings / 2 && entries_ < kMaxEntries / 2) break;
            drop(a.second);
        }
    }

    // Over the bound of every disk together: the same, over all of them.
    static void evict_everywhere() {
        struct Old {
            uint64_t used;
            HostVolume *vol;
            std::string hd;
            bool operator<(const Old &o) const { return used < o.used; }
        };
        std::vector<Old> age;
        for (HostVolume *v : watcher().volumes())
            for (auto &kv : v->dirs_)
                if (kv.second.used != call_gen) age.push_back({kv.second.used, v, kv.first});
        std::sort(age.begin(), age.end());
        for (Old &a : age) {
            if (all_entries < kMaxAllEntries / 2) break;
            a.vol->drop(a.hd);
        }
    }

    void bound() {
        if (dirs_.size() >= kMaxListings || entries_ >= kMaxEntries) evict();
        if (all_entries >= kMaxAllEntries) evict_everywhere();
    }

    // Entries kept, here and over every disk.
    void count(long n) {
        size_t m = n < 0 ? std::min(entries_, (size_t)-n) : (size_t)n;
        if (n < 0) {
            entries_ -= m;
            all_entries -= std::min(all_entries, m);
        } else {
            entries_ += m;
            all_entries += m;
        }
    }

    void drop(const std::string &hd) {
        auto it = dirs_.find(hd);
        if (it != dirs_.end()) erase(it);
    }

    void drop_tree(const std::string &hd) {
        std::string prefix = hd + "/";
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            if (it->first == hd || hd.empty() || it->first.compare(0, prefix.size(), prefix) == 0) {
                auto next = std::next(it);
                erase(it);
                it = next;
            } else {
                ++it;
            }
        }
    }

    void changed(const std::string &hd, const char *name, uint32_t mask) {
        if ((mask & IN_ISDIR) && (mask & (IN_DELETE | IN_MOVED_FROM))) drop_tree(join(hd, name));
        auto it = dirs_.find(hd);
        if (it == dirs_.end()) return;
        Listing &l = it->second;
        char dn[13];
        if (!visible_name(name, dn)) return;
        auto cur = l.names.find(dn);
        if (!(mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
            // Contents or attributes: the name stays, its details go stale.
            if (cur != l.names.end() && cur->second.host == name) cur->second.known = false;
            return;
        }
        // A directory (or a link, which may stand for one) coming or going
        // changes where walks lead.
        if ((mask & IN_ISDIR) || (cur != l.names.end() && (cur->second.dir || cur->second.link))) ++epoch_;
        if (l.dups) {
            drop(hd);
            return;
        }
        if (cur != l.names.end() && cur->second.host != name) {
            drop(hd); // a second spelling of a name: rescan for the winner
            return;
        }
        if (cur != l.names.end() && (mask & IN_CREATE) && !(mask & IN_ISDIR) && !cur->second.dir &&
            !cur->second.link) {
            // A file made here, and already entered by creat; had it gone
            // and come back as something else, a removal would stand
            // before this in the queue and have looked.
            cur->second.known = false;
            return;
        }
        Dir d;
        Entry e;
        if (open_dir(hd, &d) && classify(d.fd, hd, name, DT_UNKNOWN, &e)) {
            if (e.dir) ++epoch_;
            if (cur == l.names.end()) count(1);
            l.names[dn] = e;
        } else if (cur != l.names.end()) {
            l.names.erase(cur);
            count(-1);
        }
    }

    // Names of the directory open as fd, in host name order.
    static bool read_names(int fd, std::vector<std::pair<std::string, unsigned char>> *raw) {
        raw->clear();
        int dup_fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
        if (dup_fd < 0) return false;
        DIR *d = fdopendir(dup_fd);
        if (!d) {
            ::close(dup_fd);
            return false;
        }
        rewinddir(d);
        while (struct dirent *de = readdir(d)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
            raw->push_back({de->d_name, de->d_type});
        }
        closedir(d);
        // Of spellings that differ only in case, the first in name order wins.
        std::sort(raw->begin(), raw->end());
        return true;
    }

    Listing *listing(const std::string &hd) {
        auto it = dirs_.find(hd);
        if (it != dirs_.end()) {
            Listing &l = it->second;
            if (l.wd >= 0 || l.gen == call_gen) {
                l.used = call_gen;
                return &l;
            }
            erase(it);
        }
        bound();
        int fd = open_beneath(root_fd_, hd, O_RDONLY | O_DIRECTORY);
        if (fd < 0) return nullptr;
        std::vector<std::pair<std::string, unsigned char>> raw;
        Listing l;
        l.gen = l.used = call_gen;
        // The watch comes first, so that nothing changes unseen between the
        // listing and the watch.
        l.wd = watcher().watch(this, hd, fd, join(root_, hd));
        bool ok = read_names(fd, &raw);
        if (!ok) {
            unwatch(hd, l);
            ::close(fd);
            return nullptr;
        }
        for (auto &r : raw) {
            char dn[13];
            if (!visible_name(r.first.c_str(), dn)) continue;
            if (l.names.count(dn)) {
                l.dups = true;
                continue;
            }
            Entry e;
            if (classify(fd, hd, r.first.c_str(), r.second, &e)) l.names.emplace(dn, std::move(e));
        }
        ::close(fd);
        count((long)l.names.size());
        return &(dirs_[hd] = std::move(l));
    }

    Entry *lookup(const std::string &hd, const std::string &dn, Listing **lp = nullptr) {
        Listing *l = listing(hd);
        if (lp) *lp = l;
        if (!l) return nullptr;
        auto it = l->names.find(dn);
        return it == l->names.end() ? nullptr : &it->second;
    }

    // Host directory of the first n parts, each a directory.
    int walk(const Parts &p, size_t n, std::string *hd) {
        if (walk_epoch_ == epoch_ && walk_parts_.size() == n &&
            std::equal(p.begin(), p.begin() + (long)n, walk_parts_.begin())) {
            *hd = walk_hd_;
            return 0;
        }
        std::string cur;
        bool watched = true; // every level kept under a watch: worth keeping
        for (size_t i = 0; i < n; i++) {
            Listing *l = nullptr;
            const Entry *e = lookup(cur, p[i], &l);
            if (!e || !e->dir) return DOS_E_PATH_NOT_FOUND;
            watched = watched && l->wd >= 0;
            cur = path_of(cur, *e);
        }
        *hd = cur;
        if (watched) {
            walk_parts_.assign(p.begin(), p.begin() + (long)n);
            walk_hd_ = cur;
            walk_epoch_ = epoch_;
        }
        return 0;
    }

    // The entry a path names (not the root), its directory and listing.
    int node(const Parts &p, Entry **entry, std::string *dir, Listing **lp = nullptr) {
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        int rc = walk(p, p.size() - 1, &hd);
        if (rc) return rc;
        Entry *e = lookup(hd, p.back(), lp);
        if (!e) return DOS_E_FILE_NOT_FOUND;
        *entry = e;
        *dir = hd;
        return 0;
    }
};

void Watcher::drain() {
    if (fd_ < 0) return;
    if (async_) {
        if (!watch_ready) return;
        watch_ready = 0; // before the read: a report after it signals again
    }
    alignas(struct inotify_event) char buf[16384];
    bool found = false;
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        found = true;
        for (char *p = buf; p < buf + n;) {
            auto *ev = reinterpret_cast<struct inotify_event *>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                for (HostVolume *v : std::vector<HostVolume *>(vols_))
                    v->drop_all();
                continue;
            }
            auto w = subs_.find(ev->wd);
            if (w == subs_.end()) continue;
            // Copied: a report may end watches, this one among them.
            std::vector<Sub> to = w->second;
            for (Sub &s : to)
                s.vol->event(s.hd, ev);
        }
        // Room left for one more event: the queue was empty at the read.
        if ((size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) break;
    }
    if (!can_async_) return;
    if (found) {
        quiet_ = 0;
        if (async_ && fcntl(fd_, F_SETFL, O_NONBLOCK) == 0) async_ = false;
    } else if (!async_ && ++quiet_ >= 16 && fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0) {
        // A report queued since the read sent no signal: the next call reads.
        watch_ready = 1;
        async_ = true;
    }
}

} // namespace

std::unique_ptr<Volume> make_host_volume(const std::string &root) {
    return std::make_unique<HostVolume>(root);
}

bool xattr_fallback_active() {
    return mem_attrs().active;
}

bool decode_dosattrib(const unsigned char *v, size_t n, unsigned *attr) {
    // Text first: "0x21", with or without its NUL.
    size_t tlen = 0;
    while (tlen < n && v[tlen])
        tlen++;
    bool text_ok = false;
    unsigned text = 0;
    if (tlen >= 3 && tlen <= 10 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        text_ok = true;
        for (size_t i = 2; i < tlen; i++) {
            unsigned c = v[i], d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else {
                text_ok = false;
                break;
            }
            text = text * 16 + d;
        }
    }
    // Binary: the text (possibly empty) with its NUL, padded to even, then
    // uint16 version, uint32 version again, then the version's fields.
    if (tlen < n) {
        size_t off = (tlen + 2) & ~(size_t)1;
        auto u16 = [&](size_t o) { return (unsigned)v[o] | (unsigned)v[o + 1] << 8; };
        auto u32 = [&](size_t o) {
            return (unsigned)v[o] | (unsigned)v[o + 1] << 8 | (unsigned)v[o + 2] << 16 |
                   (unsigned)v[o + 3] << 24;
        };
        if (off + 6 <= n) {
            unsigned ver = u16(off), ver2 = u32(off + 2);
            size_t f = off + 6;
            if (ver >= 1 && ver <= 5 && ver2 == ver) {
                if (ver == 1 && f + 4 <= n) {
                    *attr = u32(f) & 0xff;
                    return true;
                }
                if (ver >= 2 && f + 8 <= n) {
                    unsigned flags = u32(f);
                    // Versions 3 to 5 say whether the attribute is valid.
                    if (ver == 2 || (flags & 1) || !text_ok) {
                        *attr = u32(f + 4) & 0xff;
                        return true;
                    }
                }
            }
        }
    }
    if (text_ok) *attr = text & 0xff;
    return text_ok;
}

void host_time_to_dos(int64_t t, uint16_t *date, uint16_t *time) {
    time_t tt = (time_t)t;
    struct tm tm;
    if (!localtime_r(&tt, &tm)) tm.tm_year = t < 0 ? -1000 : 1000;
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (year > 2107) {
        *date = (uint16_t)((127 << 9) | (12 << 5) | 31);
        *time = (uint16_t)((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = (uint16_t)(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = (uint16_t)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

int64_t dos_time_to_host(unsigned date, unsigned time) {
    // mktime looks at the time zone file on every call: a copied set of
    // files mostly shares one date, so keep the last answer.
    static unsigned last_date = 0xffffffffu, last_time = 0;
    static int64_t last = 0;
    if (date == last_date && time == last_time) return last;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (int)(date >> 9) + 80;
    tm.tm_mon = (int)((date >> 5) & 15) - 1;
    tm.tm_mday = (int)(date & 31);
    tm.tm_hour = (int)(time >> 11);
    tm.tm_min = (int)((time >> 5) & 63);
    tm.tm_sec = (int)(time & 31) * 2;
    tm.tm_isdst = -1;
    last = (int64_t)mktime(&tm);
    last_date = date;
    last_time = time;
    return last;
}

} // namespace plat
