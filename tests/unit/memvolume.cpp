// A disk held in memory: the Volume of the unit tests that want a disk
// without a host directory behind it, and a second File that is no host
// descriptor.
#include "platform/dos.h"
#include "memvolume.h"
#include "platform/host/hostattr.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>

namespace plat {

namespace {

// One type serves for files and directories: a file uses data, a directory uses kids, and the
// other member stays empty. Nodes are shared, so an open MemFile keeps its node alive after unlink
// has taken the name out of the tree.
struct Node {
    bool dir = false;
    unsigned attr = 0;
    uint16_t date = 0, time = 0;
    std::string data;
    std::map<std::string, std::shared_ptr<Node>> kids; // by name: name order
};

// Sets the node to the current time in DOS form. Creating, writing and truncating call it;
// reading, renaming and setattr leave the time alone.
void stamp(Node *n) {
    host_time_to_dos((int64_t)::time(nullptr), &n->date, &n->time);
}

NodeInfo info_of(const Node &n) {
    NodeInfo i;
    i.dir = n.dir;
    // The directory bit is not kept in attr, since setattr strips it; it is derived from dir here,
    // so the two cannot disagree.
    i.attr = n.attr | (n.dir ? DOS_A_DIREC : 0);
    i.date = n.date;
    i.time = n.time;
    i.size = n.dir ? 0 : (uint32_t)n.data.size();
    return i;
}

class MemVolume;

class MemFile : public File {
  public:
    MemFile(MemVolume *v, std::shared_ptr<Node> n) : vol_(v), node_(std::move(n)) {}
    int read(void *buf, unsigned n, unsigned *done) override {
        size_t size = node_->data.size();
        // At or past the end this gives 0, and the read succeeds with a count of zero. With 10
        // bytes of data and pos_ at 8, a request for 5 gives 2.
        size_t k = pos_ < size ? std::min<size_t>(n, size - pos_) : 0;
        memcpy(buf, node_->data.data() + pos_, k);
        pos_ += k;
        *done = (unsigned)k;
        return 0;
    }
    // Defined below MemVolume, as truncate is, because both change the volume's byte count and
    // need the complete class.
    int write(const void *buf, unsigned n, unsigned *done) override;
    int seek(int64_t off, int whence, int64_t *pos) override {
        // Any whence other than SEEK_SET and SEEK_CUR counts from the end.
        int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? (int64_t)pos_ : (int64_t)node_->data.size();
        // A position before the start is refused and pos_ stays. One past the end is allowed; the
        // file grows only when something is written there.
        if (base + off < 0) return DOS_E_ACCESS_DENIED;
        pos_ = (size_t)(base + off);
        *pos = (int64_t)pos_;
        return 0;
    }
    int64_t size() override { return (int64_t)node_->data.size(); }
    int truncate() override;
    int close() override {
        // A time set through the handle goes in last, over the stamps that writes left on the
        // node.
        if (new_time()) {
            node_->date = new_date_value();
            node_->time = new_time_value();
        }
        return 0;
    }

  protected:
    int backend_time(uint16_t *date, uint16_t *time) override {
        *date = node_->date;
        *time = node_->time;
        return 0;
    }

  private:
    // Not owned: the volume must outlive its open files, which report their growth to it.
    MemVolume *vol_;
    std::shared_ptr<Node> node_;
    size_t pos_ = 0;
};

// A tree of nodes under root_ with a running count of data bytes. Methods that look at an entry
// reach it through find; those that add or remove a name go through parent and then edit the
// directory's map. Only file data counts against the capacity, so names and directories cost
// nothing.
class MemVolume : public Volume {
  public:
    explicit MemVolume(uint64_t capacity) : capacity_(capacity), root_(std::make_shared<Node>()) {
        root_->dir = true;
        stamp(root_.get());
    }

    uint64_t used() const { return used_; }
    uint64_t capacity() const { return capacity_; }
    // Takes a negative amount when data goes away. It checks no limit; MemFile::write trims its
    // length to the free room before calling it.
    void grow(int64_t by) { used_ = (uint64_t)((int64_t)used_ + by); }

    int stat(const Parts &p, NodeInfo *out) override {
        std::shared_ptr<Node> n;
        int rc = find(p, &n);
        if (rc == 0) *out = info_of(*n);
        return rc;
    }
    int list(const Parts &dir, const std::function<bool(const char *, bool)> &want,
             std::vector<Found> *out) override {
        std::shared_ptr<Node> d;
        int rc = find(dir, &d);
        // A path that leads to a file is reported like one that does not exist.
        if (rc || !d->dir) return DOS_E_PATH_NOT_FOUND;
        for (auto &kv : d->kids) {
            if (!want(kv.first.c_str(), kv.second->dir)) continue;
            Found f;
            // A name longer than the field is cut to fit.
            snprintf(f.name, sizeof f.name, "%s", kv.first.c_str());
            f.info = info_of(*kv.second);
            out->push_back(f);
        }
        return 0;
    }
    int open(const Parts &p, int mode, std::unique_ptr<File> *f, NodeInfo *info) override {
        std::shared_ptr<Node> n;
        int rc = find(p, &n);
        if (rc) return rc;
        *info = info_of(*n);
        // The info is already filled in when access is refused. A directory cannot be opened in
        // any mode, and a read-only file only with DOS_O_RDONLY.
        if (n->dir || (mode != DOS_O_RDONLY && (n->attr & DOS_A_RDONLY))) return DOS_E_ACCESS_DENIED;
        *f = std::make_unique<MemFile>(this, n);
        return 0;
    }
    int creat(const Parts &p, std::unique_ptr<File> *f) override {
        std::shared_ptr<Node> d, n;
        int rc = parent(p, &d);
        if (rc) return rc;
        auto it = d->kids.find(p.back());
        if (it != d->kids.end()) {
            n = it->second;
            if (n->dir || (n->attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
            // Give the old bytes back while their size is still known. The node itself is reused,
            // so handles already open on the file see it become empty.
            grow(-(int64_t)n->data.size());
            n->data.clear();
        } else {
            n = d->kids[p.back()] = std::make_shared<Node>();
        }
        n->attr = DOS_A_ARCH;
        stamp(n.get());
        *f = std::make_unique<MemFile>(this, n);
        return 0;
    }
    int mkdir(const Parts &p) override {
        std::shared_ptr<Node> d;
        int rc = parent(p, &d);
        if (rc) return rc;
        // A file of that name blocks the new directory just as a directory does.
        if (d->kids.count(p.back())) return DOS_E_ACCESS_DENIED;
        auto n = d->kids[p.back()] = std::make_shared<Node>();
        n->dir = true;
        stamp(n.get());
        return 0;
    }
    int rmdir(const Parts &p) override {
        std::shared_ptr<Node> d;
        int rc = parent(p, &d);
        if (rc) return rc;
        auto it = d->kids.find(p.back());
        if (it == d->kids.end() || !it->second->dir) return DOS_E_PATH_NOT_FOUND;
        if (!it->second->kids.empty()) return DOS_E_ACCESS_DENIED;
        d->kids.erase(it);
        return 0;
    }
    int unlink(const Parts &p) override {
        std::shared_ptr<Node> d;
        int rc = parent(p, &d);
        if (rc) return rc;
        auto it = d->kids.find(p.back());
        if (it == d->kids.end()) return DOS_E_FILE_NOT_FOUND;
        if (it->second->dir || (it->second->attr & DOS_A_RDONLY)) return DOS_E_ACCESS_DENIED;
        // The count must drop before the erase, which makes the iterator unusable.
        grow(-(int64_t)it->second->data.size());
        d->kids.erase(it);
        return 0;
    }
    int rename(const Parts &from, const Parts &to) override {
        std::shared_ptr<Node> a, b;
        int rc = parent(from, &a);
        if (rc) return rc;
        auto it = a->kids.find(from.back());
        if (it == a->kids.end()) return DOS_E_FILE_NOT_FOUND;
        if ((rc = parent(to, &b)) != 0) return rc;
        // An existing target is never replaced, so renaming an entry to its own name fails too.
        if (b->kids.count(to.back())) return DOS_E_ACCESS_DENIED;
        if (it->second->dir && a != b) return DOS_E_ACCESS_DENIED; // directories are renamed in place only
        // Hold the node before erasing its entry, or the last reference could go with it.
        auto n = it->second;
        a->kids.erase(it);
        b->kids[to.back()] = n;
        return 0;
    }
    int setattr(const Parts &p, unsigned attr) override {
        if (attr & ~(unsigned)(DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH | DOS_A_DIREC))
            return DOS_E_ACCESS_DENIED;
        std::shared_ptr<Node> n;
        int rc = p.empty() ? DOS_E_ACCESS_DENIED : find(p, &n);
        if (rc) return rc;
        // The directory bit is accepted for a directory, but masked off before storing. Leaving it
        // out does not turn a directory into a file.
        if ((attr & DOS_A_DIREC) && !n->dir) return DOS_E_ACCESS_DENIED;
        n->attr = attr & ~(unsigned)DOS_A_DIREC;
        return 0;
    }
    bool space(uint64_t *avail, uint64_t *total) override {
        *total = capacity_;
        *avail = capacity_ > used_ ? capacity_ - used_ : 0;
        return true;
    }
    std::string host_root() const override { return std::string(); }
    bool parts_of_host_dir(const std::string &, Parts *) override { return false; }

  private:
    uint64_t capacity_, used_ = 0;
    std::shared_ptr<Node> root_;

    // Walks from the root one part at a time; no parts at all means the root itself. A missing
    // last part is "file not found", a missing earlier one "path not found". A file in the middle
    // of a path has nothing below it, so the next part counts as missing.
    int find(const Parts &p, std::shared_ptr<Node> *out) {
        std::shared_ptr<Node> n = root_;
        for (size_t i = 0; i < p.size(); i++) {
            auto it = n->dir ? n->kids.find(p[i]) : n->kids.end();
            if (it == n->kids.end()) return i + 1 < p.size() ? DOS_E_PATH_NOT_FOUND : DOS_E_FILE_NOT_FOUND;
            n = it->second;
        }
        *out = n;
        return 0;
    }
    // The directory that holds the last part.
    int parent(const Parts &p, std::shared_ptr<Node> *out) {
        // The root has no parent, so it cannot be created, removed or renamed.
        if (p.empty()) return DOS_E_ACCESS_DENIED;
        int rc = find(Parts(p.begin(), p.end() - 1), out);
        if (rc || !(*out)->dir) return DOS_E_PATH_NOT_FOUND;
        return 0;
    }
};

int MemFile::write(const void *buf, unsigned n, unsigned *done) {
    std::string &d = node_->data;
    size_t end = pos_ + n;
    // Only bytes beyond the present end need room, and that includes a gap left by a seek past the
    // end.
    size_t grows = end > d.size() ? end - d.size() : 0;
    uint64_t room = vol_->capacity() > vol_->used() ? vol_->capacity() - vol_->used() : 0;
    if (grows > room) {
        // The disk is full: as much as fits, a short count, no error.
        n = grows - room >= n ? 0 : n - (unsigned)(grows - room);
        end = pos_ + n;
        grows = end > d.size() ? end - d.size() : 0;
    }
    *done = n;
    // Leave before the resize, so that a write of nothing past the end does not lengthen the file.
    if (n == 0) return 0;
    // The resize fills any gap between the old end and pos_ with zeros.
    if (end > d.size()) d.resize(end);
    memcpy(&d[0] + pos_, buf, n);
    pos_ = end;
    vol_->grow((int64_t)grows);
    stamp(node_.get());
    return 0;
}

int MemFile::truncate() {
    std::string &d = node_->data;
    // Cuts the file at the current position. A position past the end changes no data, though the
    // time is still stamped.
    if (pos_ < d.size()) {
        vol_->grow(-(int64_t)(d.size() - pos_));
        d.resize(pos_);
    }
    stamp(node_.get());
    return 0;
}

} // namespace

std::unique_ptr<Volume> make_memory_volume(uint64_t capacity) {
    return std::make_unique<MemVolume>(capacity);
}

} // namespace plat
