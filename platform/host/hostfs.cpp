// Disks that are host directories: the DOS calls of a Volume over the
// listing cache (hostcache.h), each host call made beneath the drive root
// (beneath.h) so that none can follow a link or leave the root (see
// docs/reliability.md).
#include "platform/host/hostfs.h"
#include "platform/host/beneath.h"
#include "platform/host/hostattr.h"
#include "platform/host/hostcache.h"
#include "platform/host/watcher.h"
#include "platform/dos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace plat {

namespace {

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
    ssize_t an = fgetxattr(src, kDosAttrKey, attr, sizeof attr);
    if (ok && an > 0) fsetxattr(dst, kDosAttrKey, attr, (size_t)an, 0);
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

class HostVolume : public Volume, private HostTree {
  public:
    explicit HostVolume(const std::string &root) : HostTree(root) {}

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
            memcpy(f.name, kv.first.c_str(), sizeof f.name);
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
        rc = open_regular(host_path(hd, *e), flags, &f, info);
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
            if ((rc = open_regular(HostPath(rel, nullptr), O_WRONLY, &f, &info)) != 0) return rc;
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
        // No entry that DOS can see has this name.  The create is
        // exclusive: a host entry that DOS cannot see but that has the
        // name (a link leading out, a pipe, a device) is never opened.
        int f = open_beneath(root_fd_, HostPath(hd, p.back().c_str()), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (f < 0) return errno == EEXIST ? DOS_E_ACCESS_DENIED : errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        if (l) made(*l, hd, p.back());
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
        // A link (no directory of this disk), or a name with a twin.
        if (e->link || e->twin) return DOS_E_ACCESS_DENIED;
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
        if (e->dir || e->twin) return DOS_E_ACCESS_DENIED;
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
        if (e->twin) return DOS_E_ACCESS_DENIED;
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
        bool plain = e->known && e->stored != ~0u && !xattr_fallback_active() && !(attr & DOS_A_DIREC);
        // Whatever comes of it, look again next time (attributes kept in
        // memory send no word through the watch).
        e->known = false;
        Dir d;
        std::string base;
        if (!locate(hd, *e, &d, &base)) return DOS_E_FILE_NOT_FOUND;
        if (plain) {
            char text[16];
            int len = snprintf(text, sizeof text, "0x%x", attr);
            if (xattr_set(d.fd, base.c_str(), kDosAttrKey, text, (size_t)len + 1) == 0) {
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

  private:
    // A plain file opened beneath the root; anything else (swapped in
    // meanwhile) is closed again unread and unwritten.
    int open_regular(const HostPath &rel, int flags, int *fd, NodeInfo *info) {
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
};

} // namespace

std::unique_ptr<Volume> make_host_volume(const std::string &root) {
    return std::make_unique<HostVolume>(root);
}

} // namespace plat
