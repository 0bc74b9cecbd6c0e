// The listing cache of a host-directory disk; see hostcache.h.
#include "platform/host/hostcache.h"
#include "platform/host/hostattr.h"
#include "platform/dos.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>

namespace plat {

namespace {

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

// Every disk's cache, for the bound over all of them.
std::vector<HostTree *> &trees() {
    static std::vector<HostTree *> *t = new std::vector<HostTree *>;
    return *t;
}

} // namespace

bool visible_name(const char *host, char out[13]) {
    return host_name_to_dos(host, out) && !is_device_name(out);
}

HostTree::HostTree(const std::string &root) {
    char real[PATH_MAX];
    root_ = realpath(root.c_str(), real) ? real : root;
    watcher().join(this);
    trees().push_back(this);
}

void HostTree::made(Listing &l, const std::string &hd, const std::string &dn) {
    if (l.wd < 0 || l.dups) return;
    if (l.details) {
        Dir d;
        if (open_dir(hd, &d)) {
            l.details = false;
            watcher().narrow(l.wd, this, hd, d.fd);
            for (auto &kv : l.names)
                kv.second.known = false;
        }
    }
    Entry e;
    e.host = dn;
    // Files are mostly made in name order: the place is after the entry
    // looked up or made last, or else at the end.
    Name83 key(dn);
    auto at = l.names.end();
    if (l.hint_gen == names_gen_ && l.hint->first < key) at = std::next(l.hint);
    size_t had = l.names.size();
    auto it = l.names.insert_or_assign(at, key, e);
    l.hint = it;
    l.hint_gen = names_gen_;
    made_entry_ = &it->second;
    made_hd_ = hd;
    made_gen_ = names_gen_;
    if (l.names.size() > had) {
        count(1);
        bound();
    }
}

HostTree::~HostTree() {
    drop_all();
    if (parent_wd_ >= 0) watcher().unwatch(parent_wd_, this, kParentKey);
    watcher().leave(this);
    trees().erase(std::remove(trees().begin(), trees().end(), this), trees().end());
    if (root_fd_ >= 0) ::close(root_fd_);
}

// Every call starts here: what the watches told, and a new generation
// for the listings that have none.
void HostTree::begin() {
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

std::string HostTree::path_of(const std::string &hd, const Entry &e) {
    return e.link ? *e.target : join(hd, e.host.c_str());
}

bool HostTree::inside(const std::string &real) const {
    return real == root_ || (real.size() > root_.size() && real.compare(0, root_.size(), root_) == 0 &&
                             real[root_.size()] == '/');
}

bool HostTree::open_dir(const std::string &hd, Dir *d) {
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
bool HostTree::locate(const std::string &hd, const Entry &e, Dir *d, std::string *base) {
    std::string dir;
    if (!e.link) {
        dir = hd;
        *base = e.host.c_str();
    } else {
        split(*e.target, &dir, base);
    }
    return open_dir(dir, d);
}

// Size, date and attributes of an entry of the listing l of hd (dfd:
// hd's directory if the caller has it open).  Kept only where every
// change shows in the watch of hd: a plain file with one link (a write
// through a link elsewhere reports to that directory); a directory's
// date moves with its own contents.
int HostTree::info_of(Listing &l, const std::string &hd, Entry &e, NodeInfo *out, int dfd) {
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
    if (l.wd >= 0 && l.details && !e.link && S_ISREG(st.st_mode) && st.st_nlink == 1) {
        e.info = *out;
        e.known = true;
        e.stored = (st.st_mode & S_IWUSR) ? stored : ~0u;
    }
    return 0;
}

// What an entry of a host directory is: false when DOS cannot see it.
// dfd: the directory hd, open.
bool HostTree::classify(int dfd, const std::string &hd, const char *name, unsigned char dtype, Entry *e) {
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

void HostTree::unwatch(const std::string &hd, Listing &l) {
    if (l.wd >= 0) watcher().unwatch(l.wd, this, hd);
    l.wd = -1;
}

void HostTree::erase(std::unordered_map<std::string, Listing>::iterator it) {
    ++epoch_;
    ++names_gen_;
    unwatch(it->first, it->second);
    count(-(long)it->second.names.size());
    dirs_.erase(it);
}

// Over the bounds: the listings looked at longest ago go, down to half
// of them, never one that the present call holds.
void HostTree::evict() {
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
void HostTree::evict_everywhere() {
    struct Old {
        uint64_t used;
        HostTree *vol;
        std::string hd;
        bool operator<(const Old &o) const { return used < o.used; }
    };
    std::vector<Old> age;
    for (HostTree *v : trees())
        for (auto &kv : v->dirs_)
            if (kv.second.used != call_gen) age.push_back({kv.second.used, v, kv.first});
    std::sort(age.begin(), age.end());
    for (Old &a : age) {
        if (all_entries < kMaxAllEntries / 2) break;
        a.vol->drop(a.hd);
    }
}

void HostTree::bound() {
    if (dirs_.size() >= kMaxListings || entries_ >= kMaxEntries) evict();
    if (all_entries >= kMaxAllEntries) evict_everywhere();
}

// Entries kept, here and over every disk.
void HostTree::count(long n) {
    size_t m = n < 0 ? std::min(entries_, (size_t)-n) : (size_t)n;
    if (n < 0) {
        entries_ -= m;
        all_entries -= std::min(all_entries, m);
    } else {
        entries_ += m;
        all_entries += m;
    }
}

void HostTree::drop(const std::string &hd) {
    auto it = dirs_.find(hd);
    if (it != dirs_.end()) erase(it);
}

void HostTree::drop_tree(const std::string &hd) {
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

void HostTree::changed(const std::string &hd, const char *name, uint32_t mask) {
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
        ++names_gen_;
        l.names[dn] = e;
    } else if (cur != l.names.end()) {
        ++names_gen_;
        l.names.erase(cur);
        count(-1);
    }
}

// The names of the directory open as fd that DOS can see, with their DOS
// names, in DOS name order; spellings of one DOS name in host name order.
bool HostTree::read_names(int fd, std::vector<RawName> *raw) {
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
        // No longer name is an 8.3 name.
        size_t n = strnlen(de->d_name, Name83::kMax + 1);
        if (n > Name83::kMax) continue;
        RawName r;
        char dn[13];
        if (!visible_name(de->d_name, dn)) continue;
        r.dn = Name83(dn);
        memcpy(r.host, de->d_name, n + 1);
        r.type = de->d_type;
        raw->push_back(r);
    }
    closedir(d);
    // In the order of the listing, which is then built from its end; of
    // spellings that differ only in case, the first in name order wins.
    std::sort(raw->begin(), raw->end(), [](const RawName &x, const RawName &y) {
        return x.dn == y.dn ? strcmp(x.host, y.host) < 0 : x.dn < y.dn;
    });
    return true;
}

HostTree::Listing *HostTree::listing(const std::string &hd) {
    // Calls in a row mostly look in one directory.
    if (last_gen_ == names_gen_ && hd == last_hd_) {
        Listing &l = *last_;
        if (l.wd >= 0 || l.gen == call_gen) {
            l.used = call_gen;
            return &l;
        }
    }
    auto it = dirs_.find(hd);
    if (it != dirs_.end()) {
        Listing &l = it->second;
        if (l.wd >= 0 || l.gen == call_gen) {
            l.used = call_gen;
            remember(hd, &l);
            return &l;
        }
        erase(it);
    }
    bound();
    int fd = open_beneath(root_fd_, hd, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return nullptr;
    std::vector<RawName> raw;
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
    for (const RawName &r : raw) {
        if (!l.names.empty() && l.names.rbegin()->first == r.dn) {
            // A second spelling of the name entered last.
            l.dups = true;
            l.names.rbegin()->second.twin = true;
            continue;
        }
        Entry e;
        if (classify(fd, hd, r.host, r.type, &e)) l.names.emplace_hint(l.names.end(), r.dn, std::move(e));
    }
    ::close(fd);
    count((long)l.names.size());
    Listing *kept = &(dirs_[hd] = std::move(l));
    remember(hd, kept);
    return kept;
}

void HostTree::remember(const std::string &hd, Listing *l) {
    last_hd_ = hd;
    last_ = l;
    last_gen_ = names_gen_;
}

HostTree::Entry *HostTree::lookup(const std::string &hd, const std::string &dn, Listing **lp) {
    Listing *l = listing(hd);
    if (lp) *lp = l;
    if (!l) return nullptr;
    auto &m = l->names;
    Name83 key(dn);
    // Past the last name: a file about to be made, mostly in name order.
    if (m.empty() || m.rbegin()->first < key) return nullptr;
    if (l->hint_gen == names_gen_) {
        auto h = l->hint;
        if (h->first == key) return &h->second;
        if (h->first < key) {
            // h is not the last name, which is key or after it.  Its
            // neighbour is the next name looked up, or after a name that
            // is not there: the next file to be made, made in name order
            // before names that sort after it.
            auto n = std::next(h);
            if (n->first == key) {
                l->hint = n;
                return &n->second;
            }
            if (key < n->first) return nullptr;
        }
    }
    auto it = m.find(key);
    if (it == m.end()) return nullptr;
    l->hint = it;
    l->hint_gen = names_gen_;
    return &it->second;
}

// Host directory of the first n parts, each a directory.
int HostTree::walk(const Parts &p, size_t n, std::string *hd) {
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
int HostTree::node(const Parts &p, Entry **entry, std::string *dir, Listing **lp) {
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

// A watch's report for the directory hd.
void HostTree::event(const std::string &hd, const struct inotify_event *ev) {
    if (hd == kParentKey) {
        size_t slash = root_.rfind('/');
        if (ev->len && (ev->mask & (IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO)) &&
            root_.compare(slash + 1, std::string::npos, ev->name) == 0)
            root_stale_ = true;
        return;
    }
    // Most reports while files are copied are of the file made last: its
    // create and its writes and date, which only say that its details are
    // to be read again (what changed() would find, without its lookups).
    if (made_gen_ == names_gen_ && ev->len && !(ev->mask & ~(IN_CREATE | IN_MODIFY | IN_ATTRIB)) &&
        made_entry_->host == ev->name && hd == made_hd_) {
        made_entry_->known = false;
        return;
    }
    if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
        drop_tree(hd);
        return;
    }
    if (ev->len == 0) return;
    changed(hd, ev->name, ev->mask);
}

void HostTree::drop_all() {
    ++epoch_;
    ++names_gen_;
    for (auto &kv : dirs_)
        unwatch(kv.first, kv.second);
    dirs_.clear();
    count(-(long)entries_);
}

} // namespace plat
