// Disks that are host directories.  Each directory DOS looks into is listed
// once and kept; an inotify watch on it tells of every later change (ours
// or another process's), applied name by name, so lookups never rescan.
#include "platform/host/hostfs.h"
#include "platform/dos.h"

#include <cerrno>
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <unordered_map>

namespace plat {

namespace {

const char *const kAttrName = "user.DOSATTRIB";

bool dos_char_ok(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return true;
    if (c >= '0' && c <= '9') return true;
    return strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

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

// The DOS attributes of a host file.  *stored: the value held in exactly
// the form write_attr writes, ~0u when none is.
unsigned read_attr(const std::string &hp, const struct stat &st, unsigned *stored = nullptr) {
    bool dir = S_ISDIR(st.st_mode);
    unsigned a = dir ? 0 : DOS_A_ARCH;
    bool have = false;
    unsigned char buf[128];
    ssize_t n = getxattr(hp.c_str(), kAttrName, buf, sizeof buf);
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

int write_attr(const std::string &hp, const struct stat &st, unsigned attr) {
    char text[16];
    int len = snprintf(text, sizeof text, "0x%x", attr);
    if (!mem_attrs().active) {
        if (setxattr(hp.c_str(), kAttrName, text, (size_t)len + 1, 0) == 0) return 0;
        if (!not_supported(errno)) return DOS_E_ACCESS_DENIED;
        xattr_unsupported();
    }
    mem_attrs().byfile[{st.st_dev, st.st_ino}] = attr & ~(unsigned)DOS_A_DIREC;
    return 0;
}

void fill_info(const std::string &hp, const struct stat &st, NodeInfo *out, unsigned *stored = nullptr) {
    out->dir = S_ISDIR(st.st_mode);
    out->attr = read_attr(hp, st, stored);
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

class HostVolume;

// One inotify instance serves every host disk.  Closing an instance makes
// the kernel wait until its watches are retired, once per instance; one
// instance keeps that to one wait at exit.  A directory seen through two
// disks shares its watch.  Never destroyed: volumes may go during static
// destruction, and the kernel closes the descriptor at exit anyway.
class Watcher {
  public:
    int fd() {
        if (fd_ == -2) fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        return fd_;
    }
    void join(HostVolume *v) { vols_.push_back(v); }
    void leave(HostVolume *v) { vols_.erase(std::remove(vols_.begin(), vols_.end(), v), vols_.end()); }
    // A watch on hd for v: the watch descriptor, -1 when none could be had.
    int watch(HostVolume *v, const std::string &hd) {
        if (fd() < 0) return -1;
        int wd = inotify_add_watch(fd_, hd.c_str(),
                                   IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ATTRIB | IN_MODIFY | IN_ONLYDIR | IN_DONT_FOLLOW);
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
            inotify_rm_watch(fd_, wd);
        }
    }
    // Apply what the watches reported since the last call: one read when
    // nothing happened.
    void drain();

  private:
    struct Sub {
        HostVolume *vol;
        std::string hd;
    };
    int fd_ = -2;
    std::unordered_map<int, std::vector<Sub>> subs_;
    std::vector<HostVolume *> vols_;
};

Watcher &watcher() {
    static Watcher *w = new Watcher;
    return *w;
}

class HostVolume : public Volume {
  public:
    explicit HostVolume(const std::string &root) {
        char real[PATH_MAX];
        root_ = realpath(root.c_str(), real) ? real : root;
        watcher().join(this);
    }
    ~HostVolume() override {
        drop_all();
        watcher().leave(this);
    }

    int stat(const Parts &p, NodeInfo *out) override {
        drain();
        if (p.empty()) {
            struct stat st;
            if (::stat(root_.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
            fill_info(root_, st, out);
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
        drain();
        std::string hd;
        int rc = walk(dir, dir.size(), &hd);
        if (rc) return rc;
        Listing *l = listing(hd);
        if (!l) return DOS_E_PATH_NOT_FOUND;
        for (auto &kv : l->names) {
            if (!want(kv.first.c_str(), kv.second.dir)) continue;
            Found f;
            if (info_of(*l, hd, kv.second, &f.info) != 0) continue; // gone meanwhile
            snprintf(f.name, sizeof f.name, "%s", kv.first.c_str());
            out->push_back(f);
        }
        if (!l->cached) drop(hd);
        return 0;
    }

    int open(const Parts &p, int mode, std::unique_ptr<File> *file, NodeInfo *info) override {
        drain();
        std::string hd;
        Entry *e = nullptr;
        Listing *l = nullptr;
        int rc = node(p, &e, &hd, &l);
        if (rc) return rc;
        if ((rc = info_of(*l, hd, *e, info)) != 0) return rc;
        if (info->dir) return DOS_E_ACCESS_DENIED;
        if (mode != DOS_O_RDONLY && (info->attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
        int flags = mode == DOS_O_RDONLY ? O_RDONLY : mode == DOS_O_WRONLY ? O_WRONLY : O_RDWR;
        int f = ::open(path_of(hd, *e).c_str(), flags | O_CLOEXEC);
        if (f < 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        *file = make_fd_file(f);
        return 0;
    }

    int creat(const Parts &p, std::unique_ptr<File> *file) override {
        drain();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        int rc = walk(p, p.size() - 1, &hd);
        if (rc) return rc;
        Listing *l = nullptr;
        Entry *e = lookup(hd, p.back(), &l);
        if (e) {
            std::string hp = path_of(hd, *e);
            struct stat st;
            if (::stat(hp.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
            unsigned a = read_attr(hp, st);
            if (S_ISDIR(st.st_mode) || (a & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
            int f = ::open(hp.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
            if (f < 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
            if (a != DOS_A_ARCH) write_attr(hp, st, DOS_A_ARCH);
            e->known = false;
            *file = make_fd_file(f);
            return 0;
        }
        std::string hp = hd + "/" + p.back();
        // No link is followed: a link DOS cannot see may point off the disk.
        int f = ::open(hp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (f < 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        // Known at once: the watch's word on it then needs no look of its own.
        if (l && l->wd >= 0 && !l->dups) {
            Entry made;
            made.host = p.back();
            l->names[p.back()] = made;
        }
        *file = make_fd_file(f);
        return 0;
    }

    int mkdir(const Parts &p) override {
        drain();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        int rc = walk(p, p.size() - 1, &hd);
        if (rc) return rc;
        if (lookup(hd, p.back())) return DOS_E_ACCESS_DENIED;
        if (::mkdir((hd + "/" + p.back()).c_str(), 0777) != 0)
            return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        return 0;
    }

    int rmdir(const Parts &p) override {
        drain();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        Entry *e = nullptr;
        int rc = node(p, &e, &hd);
        if (rc) return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
        if (!e->dir) return DOS_E_PATH_NOT_FOUND;
        if (!e->target.empty()) return DOS_E_ACCESS_DENIED; // a link, not a directory of this disk
        if (::rmdir((hd + "/" + e->host).c_str()) != 0) return errno_to_dos(errno, DOS_E_PATH_NOT_FOUND);
        return 0;
    }

    int unlink(const Parts &p) override {
        drain();
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        Entry *e = nullptr;
        int rc = node(p, &e, &hd);
        if (rc) return rc;
        if (e->dir) return DOS_E_ACCESS_DENIED;
        std::string hp = path_of(hd, *e);
        struct stat st;
        if (::stat(hp.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        if (read_attr(hp, st) & DOS_A_RDONLY) return DOS_E_ACCESS_DENIED;
        if (::unlink((hd + "/" + e->host).c_str()) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        return 0;
    }

    int rename(const Parts &from, const Parts &to) override {
        drain();
        if (from.empty() || to.empty()) return DOS_E_ACCESS_DENIED;
        std::string fd, td;
        Entry *e = nullptr;
        int rc = node(from, &e, &fd);
        if (rc) return rc;
        Entry src = *e;
        rc = walk(to, to.size() - 1, &td);
        if (rc) return rc;
        if (lookup(td, to.back())) return DOS_E_ACCESS_DENIED;
        if (src.dir && Parts(from.begin(), from.end() - 1) != Parts(to.begin(), to.end() - 1))
            return DOS_E_ACCESS_DENIED; // directories are renamed in place only
        std::string hp = path_of(fd, src);
        struct stat st;
        // DOS renames a read-only file; it stays read-only under its new name.
        if (::stat(hp.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        std::string a = fd + "/" + src.host, b = td + "/" + to.back();
        if (renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0) {
            if (errno == EEXIST) return DOS_E_ACCESS_DENIED;
            if (errno != EINVAL || ::rename(a.c_str(), b.c_str()) != 0)
                return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        }
        return 0;
    }

    int setattr(const Parts &p, unsigned attr) override {
        drain();
        if (attr & ~(unsigned)(DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH | DOS_A_DIREC))
            return DOS_E_ACCESS_DENIED;
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        std::string hd;
        Entry *e = nullptr;
        int rc = node(p, &e, &hd);
        if (rc) return rc;
        // Already held just so (a backup run sets the bit on every file).
        if (e->known && e->stored == attr && !(attr & DOS_A_DIREC)) return 0;
        std::string hp = path_of(hd, *e);
        // Whatever comes of it, look again next time (attributes kept in
        // memory send no word through the watch).
        e->known = false;
        struct stat st;
        if (::stat(hp.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        bool dir = S_ISDIR(st.st_mode);
        if ((attr & DOS_A_DIREC) && !dir) return DOS_E_ACCESS_DENIED;
        attr = (attr & ~(unsigned)DOS_A_DIREC) | (dir ? DOS_A_DIREC : 0);
        rc = write_attr(hp, st, attr);
        if (rc) return rc;
        // A host file without write permission would still count read-only.
        if (!(attr & DOS_A_RDONLY) && !(st.st_mode & S_IWUSR))
            chmod(hp.c_str(), (st.st_mode & 07777) | S_IWUSR);
        return 0;
    }

    bool space(uint64_t *avail, uint64_t *total) override {
        struct statvfs sv;
        if (statvfs(root_.c_str(), &sv) != 0) return false;
        *avail = (uint64_t)sv.f_bavail * sv.f_frsize;
        *total = (uint64_t)sv.f_blocks * sv.f_frsize;
        return true;
    }

    std::string host_root() const override { return root_; }

    bool parts_of_host_dir(const std::string &host_dir, Parts *out) override {
        drain();
        char real[PATH_MAX];
        if (!realpath(host_dir.c_str(), real)) return false;
        std::string r = real;
        if (r != root_ && r.compare(0, root_.size() + 1, root_ + "/") != 0) return false;
        out->clear();
        std::string hd = root_;
        size_t pos = root_.size();
        while (pos < r.size()) {
            size_t next = r.find('/', pos + 1);
            if (next == std::string::npos) next = r.size();
            std::string host = r.substr(pos + 1, next - pos - 1);
            char dn[13];
            if (!host_name_to_dos(host.c_str(), dn)) return false;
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
        if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
            drop_tree(hd);
            return;
        }
        if (ev->len == 0) return;
        changed(hd, ev->name, ev->mask);
    }

    void drop_all() {
        for (auto &kv : dirs_)
            unwatch(kv.first, kv.second);
        dirs_.clear();
    }

  private:
    struct Entry {
        std::string host;   // the name in its host directory
        std::string target; // a link: the resolved target inside the root
        bool dir = false;
        // Size, date and attributes as last looked up, while the watch
        // would tell of a change to them.
        bool known = false;
        NodeInfo info;
        unsigned stored = ~0u; // the attribute as held on the host, see read_attr
    };
    struct Listing {
        std::map<std::string, Entry> names; // by DOS name: name order
        int wd = -1;
        bool dups = false;  // names differing only in case: changes rescan
        bool cached = true; // false: no watch could be had, used once
        struct timespec mtime = {0, 0};
    };

    std::string root_;
    std::unordered_map<std::string, Listing> dirs_;

    static void drain() { watcher().drain(); }

    static std::string path_of(const std::string &hd, const Entry &e) {
        return e.target.empty() ? hd + "/" + e.host : e.target;
    }

    bool inside(const std::string &real) const {
        return real == root_ || (real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 &&
                                 real[root_.size()] == '/');
    }

    // Size, date and attributes of an entry of the listing l of hd.  Kept
    // only where every change shows in the watch of hd: a plain file with
    // one link (a write through a link elsewhere reports to that
    // directory); a directory's date moves with its own contents.
    int info_of(Listing &l, const std::string &hd, Entry &e, NodeInfo *out) {
        if (e.known) {
            *out = e.info;
            return 0;
        }
        std::string hp = path_of(hd, e);
        struct stat st;
        if (::stat(hp.c_str(), &st) != 0) return errno_to_dos(errno, DOS_E_FILE_NOT_FOUND);
        unsigned stored;
        fill_info(hp, st, out, &stored);
        if (l.wd >= 0 && e.target.empty() && S_ISREG(st.st_mode) && st.st_nlink == 1) {
            e.info = *out;
            e.known = true;
            e.stored = (st.st_mode & S_IWUSR) ? stored : ~0u;
        }
        return 0;
    }

    // What an entry of a host directory is: false when DOS cannot see it.
    bool classify(const std::string &hd, const char *name, unsigned char dtype, Entry *e) {
        e->host = name;
        e->target.clear();
        if (dtype == DT_UNKNOWN) {
            struct stat st;
            if (lstat((hd + "/" + name).c_str(), &st) != 0) return false;
            dtype = S_ISDIR(st.st_mode)   ? DT_DIR
                    : S_ISREG(st.st_mode) ? DT_REG
                    : S_ISLNK(st.st_mode) ? DT_LNK
                                          : 0;
        }
        if (dtype == DT_DIR || dtype == DT_REG) {
            e->dir = dtype == DT_DIR;
            return true;
        }
        if (dtype != DT_LNK) return false;
        // realpath resolves every level (loops fail with ELOOP); only the
        // fully resolved path is compared with the root, and used from now.
        char real[PATH_MAX];
        if (!realpath((hd + "/" + name).c_str(), real)) return false;
        if (!inside(real)) return false;
        struct stat st;
        if (::stat(real, &st) != 0) return false;
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) return false;
        e->dir = S_ISDIR(st.st_mode);
        e->target = real;
        return true;
    }

    void unwatch(const std::string &hd, Listing &l) {
        if (l.wd >= 0) watcher().unwatch(l.wd, this, hd);
        l.wd = -1;
    }

    void drop(const std::string &hd) {
        auto it = dirs_.find(hd);
        if (it == dirs_.end()) return;
        unwatch(it->first, it->second);
        dirs_.erase(it);
    }

    void drop_tree(const std::string &hd) {
        std::string prefix = hd + "/";
        for (auto it = dirs_.begin(); it != dirs_.end();) {
            if (it->first == hd || it->first.compare(0, prefix.size(), prefix) == 0) {
                unwatch(it->first, it->second);
                it = dirs_.erase(it);
            } else {
                ++it;
            }
        }
    }

    void changed(const std::string &hd, const char *name, uint32_t mask) {
        if ((mask & IN_ISDIR) && (mask & (IN_DELETE | IN_MOVED_FROM))) drop_tree(hd + "/" + name);
        auto it = dirs_.find(hd);
        if (it == dirs_.end()) return;
        Listing &l = it->second;
        char dn[13];
        if (!host_name_to_dos(name, dn)) return;
        auto cur = l.names.find(dn);
        if (!(mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO))) {
            // Contents or attributes: the name stays, its details go stale.
            if (cur != l.names.end() && cur->second.host == name) cur->second.known = false;
            return;
        }
        if (l.dups) {
            drop(hd);
            return;
        }
        if (cur != l.names.end() && cur->second.host != name) {
            drop(hd); // a second spelling of a name: rescan for the winner
            return;
        }
        if (cur != l.names.end() && (mask & IN_CREATE) && !(mask & IN_ISDIR) && !cur->second.dir &&
            cur->second.target.empty()) {
            // A file made here, and already entered by creat; had it gone
            // and come back as something else, a removal would stand
            // before this in the queue and have looked.
            cur->second.known = false;
            return;
        }
        Entry e;
        if (classify(hd, name, DT_UNKNOWN, &e))
            l.names[dn] = e;
        else if (cur != l.names.end())
            l.names.erase(cur);
    }

    Listing *listing(const std::string &hd) {
        auto it = dirs_.find(hd);
        if (it != dirs_.end()) {
            Listing &l = it->second;
            if (l.wd >= 0) return &l;
            // Without a watch: trust it while the directory is unchanged.
            struct stat st;
            if (::stat(hd.c_str(), &st) == 0 && st.st_mtim.tv_sec == l.mtime.tv_sec &&
                st.st_mtim.tv_nsec == l.mtime.tv_nsec && l.cached)
                return &l;
            drop(hd);
        }
        if (dirs_.size() >= 4096) drop_all();
        Listing l;
        // The watch comes first, so that nothing changes unseen between the
        // listing and the watch.
        l.wd = watcher().watch(this, hd);
        struct stat st;
        if (::stat(hd.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            unwatch(hd, l);
            return nullptr;
        }
        l.mtime = st.st_mtim;
        DIR *d = opendir(hd.c_str());
        if (!d) {
            unwatch(hd, l);
            return nullptr;
        }
        std::vector<std::pair<std::string, unsigned char>> raw;
        while (struct dirent *de = readdir(d)) {
            if (strcmp(de->d_name, ".") == 0 || strcmp(de->d_name, "..") == 0) continue;
            raw.push_back({de->d_name, de->d_type});
        }
        closedir(d);
        // Of spellings that differ only in case, the first in name order wins.
        std::sort(raw.begin(), raw.end());
        for (auto &r : raw) {
            char dn[13];
            if (!host_name_to_dos(r.first.c_str(), dn)) continue;
            if (l.names.count(dn)) {
                l.dups = true;
                continue;
            }
            Entry e;
            if (classify(hd, r.first.c_str(), r.second, &e)) l.names.emplace(dn, std::move(e));
        }
        if (watcher().fd() >= 0 && l.wd < 0) l.cached = false;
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
        std::string cur = root_;
        for (size_t i = 0; i < n; i++) {
            const Entry *e = lookup(cur, p[i]);
            if (!e || !e->dir) return DOS_E_PATH_NOT_FOUND;
            cur = path_of(cur, *e);
        }
        *hd = cur;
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
    alignas(struct inotify_event) char buf[16384];
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) return;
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
        if ((size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) return;
    }
}

} // namespace

std::unique_ptr<Volume> make_host_volume(const std::string &root) {
    return std::make_unique<HostVolume>(root);
}

bool xattr_fallback_active() {
    return mem_attrs().active;
}

bool host_name_to_dos(const char *host, char out[13]) {
    size_t base = 0, ext = 0, i = 0;
    bool dot = false;
    char *o = out;
    for (; host[i]; i++) {
        unsigned char c = (unsigned char)host[i];
        if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
        if (c == '.') {
            if (dot || base == 0) return false;
            dot = true;
            *o++ = '.';
            continue;
        }
        if (!dos_char_ok(c)) return false;
        if (dot ? ++ext > 3 : ++base > 8) return false;
        *o++ = (char)c;
    }
    if (base == 0 || (dot && ext == 0)) return false;
    *o = 0;
    return true;
}

int user_name_to_dos(const char *s, size_t len, bool wild, char out[13]) {
    size_t base = 0, ext = 0;
    bool dot = false;
    char *o = out;
    for (size_t i = 0; i < len; i++) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 'a' && c <= 'z') c = (unsigned char)(c - 32);
        if (c == '.') {
            if (dot) return DOS_E_FILE_NOT_FOUND;
            dot = true;
            continue;
        }
        bool ok = dos_char_ok(c) || (wild && (c == '*' || c == '?'));
        if (!ok) return DOS_E_PATH_NOT_FOUND;
        if (dot) {
            if (ext == 0) *o++ = '.';
            if (ext++ < 3) *o++ = (char)c;
        } else if (base++ < 8) {
            *o++ = (char)c;
        }
    }
    if (base == 0) return DOS_E_FILE_NOT_FOUND;
    *o = 0;
    return 0;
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
