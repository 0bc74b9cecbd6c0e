// The listing cache of a host-directory disk (the tree below its root as
// DOS names).  Each directory DOS looks into is listed once and kept; an
// inotify watch on it tells of every later change (ours or another
// process's), applied name by name, so lookups never rescan.  Memory stays
// flat: at most 4,096 listings or 20,000 entries a disk, and 40,000
// entries over every disk together, the least recently used going first.
// Of host names that differ only in case, the first in name order is the
// one DOS sees.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/host/beneath.h"
#include "platform/host/disk.h"
#include "platform/host/watcher.h"
#include "platform/portable/dosname.h"

namespace plat {

// A host name as DOS sees it in a directory: an 8.3 name that is no
// device's (DOS reaches the device, never such a file).
bool visible_name(const char *host, char out[13]);

// An 8.3 name held in place, with no allocation of its own: the DOS
// names of a listing and their host spellings (which differ from them in
// case only).  A listing of 20,000 entries is kept per disk.
struct Name83 {
    // Zero after the name: two names order as two pairs of words, with no
    // call, the same order as strcmp's.
    static constexpr size_t kMax = 12; // "NAMENAME.EXT"
    char s[16] = {};
    Name83() = default;
    Name83(const char *p) { set(p, strnlen(p, kMax)); }
    Name83(const std::string &p) { set(p.data(), p.size() < kMax ? p.size() : kMax); }
    void set(const char *p, size_t n) {
        memset(s, 0, sizeof s);
        memcpy(s, p, n);
    }
    const char *c_str() const { return s; }
    bool operator<(const Name83 &o) const {
        uint64_t a = word(0), b = o.word(0);
        if (a != b) return a < b;
        return word(8) < o.word(8);
    }
    bool operator==(const Name83 &o) const { return word(0) == o.word(0) && word(8) == o.word(8); }
    bool operator==(const char *o) const { return strcmp(s, o) == 0; }
    bool operator!=(const char *o) const { return strcmp(s, o) != 0; }
    bool operator!=(const std::string &o) const { return o != s; }

  private:
    // Eight bytes from at, the first the most significant.
    uint64_t word(int at) const {
        uint64_t w;
        memcpy(&w, s + at, sizeof w);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
        w = __builtin_bswap64(w);
#endif
        return w;
    }
};

// The tree below one host root as DOS names, with its kept listings.  The
// host-directory volume (hostfs.cpp) is built on it: each of its calls
// starts with begin(), finds its entry with walk(), lookup() or node(),
// and reads the entry's details with info_of().  Directories are named by
// their host path from the root ("" the root, "A/B" below it).
class HostTree : public WatchListener {
  public:
    explicit HostTree(const std::string &root);
    ~HostTree() override;
    HostTree(const HostTree &) = delete;
    HostTree &operator=(const HostTree &) = delete;

    // A watch's report for the directory hd.
    void event(const std::string &hd, const struct inotify_event *ev) override;
    void overflow() override { drop_all(); }
    void drop_all();

  protected:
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
        // Another host name that differs from this one only in case is
        // hidden behind it.  DOS never removes or renames such a name: the
        // other would come to light in its place.
        bool twin = false;
    };
    struct Listing {
        std::map<Name83, Entry> names; // by DOS name: name order
        int wd = -1;
        bool dups = false; // names differing only in case: changes rescan
        // The watch reports contents and attributes, so that details may
        // be kept.  A directory the layer makes files in is watched for
        // names only: the kernel's report of each of its own writes costs
        // more than a look at the details of the few entries asked about.
        bool details = true;
        uint64_t gen = 0;  // without a watch: good for the call that read it
        uint64_t used = 0; // the call that last looked at it
        // The entry found or made last, while no entry has gone since
        // (hint_gen == names_gen_).  A copy looks its files up and makes
        // them in name order: the next one is this one's neighbour, or
        // belongs between the two, found without a walk from the root of
        // the tree (whose nodes the host calls between have pushed out of
        // the processor's caches).
        std::map<Name83, Entry>::iterator hint;
        uint64_t hint_gen = ~0ull;
    };

    std::string root_;
    int root_fd_ = -1;
    int parent_wd_ = -2; // the watch on the root's parent, -2 not tried
    bool root_stale_ = false;
    // Listings by host directory from the root ("" the root, "A/B" below).
    std::unordered_map<std::string, Listing> dirs_;
    // The listing looked up last, while no listing has gone since
    // (last_gen_ == names_gen_: every erase moves names_gen_).
    std::string last_hd_;
    Listing *last_ = nullptr;
    uint64_t last_gen_ = ~0ull;
    void remember(const std::string &hd, Listing *l);
    size_t entries_ = 0;
    // Moves whenever a kept name may have come or gone; the last walk
    // (DOS directory parts -> host directory) holds while it stands still.
    uint64_t epoch_ = 0, walk_epoch_ = ~0ull;
    Parts walk_parts_;
    std::string walk_hd_;
    // The file made last, while no entry has gone or been replaced since
    // (names_gen_ stands still): the reports of its create, writes and
    // date are known for it without a lookup.
    uint64_t names_gen_ = 0, made_gen_ = ~0ull;
    Entry *made_entry_ = nullptr;
    std::string made_hd_;

    // Every call starts here: what the watches told, and a new generation
    // for the listings that have none.
    void begin();

    // The host path from the root of what e in hd stands for (a link: its
    // target).
    static std::string path_of(const std::string &hd, const Entry &e);
    // The same in a buffer of its own, for the calls made for every file.
    static HostPath host_path(const std::string &hd, const Entry &e) {
        return e.link ? HostPath(*e.target, nullptr) : HostPath(hd, e.host.c_str());
    }
    // A resolved host path lies in the root or below it.
    bool inside(const std::string &real) const;
    // The directory hd, opened beneath the root for one call.
    bool open_dir(const std::string &hd, Dir *d);
    // The directory that holds what e stands for, and its name there.
    bool locate(const std::string &hd, const Entry &e, Dir *d, std::string *base);
    // Size, date and attributes of an entry of the listing l of hd (dfd:
    // hd's directory if the caller has it open).  Kept only where every
    // change shows in the watch of hd: a plain file with one link (a write
    // through a link elsewhere reports to that directory); a directory's
    // date moves with its own contents.
    int info_of(Listing &l, const std::string &hd, Entry &e, NodeInfo *out, int dfd = -1);
    // What an entry of a host directory is: false when DOS cannot see it.
    // dfd: the directory hd, open.
    bool classify(int dfd, const std::string &hd, const char *name, unsigned char dtype, Entry *e);
    // The listing of hd, read now if none is kept; nullptr when hd cannot
    // be opened.
    Listing *listing(const std::string &hd);
    // The entry of DOS name dn in hd, nullptr when there is none.
    Entry *lookup(const std::string &hd, const std::string &dn, Listing **lp = nullptr);
    // Host directory of the first n parts, each a directory.
    int walk(const Parts &p, size_t n, std::string *hd);
    // The entry a path names (not the root), its directory and listing.
    int node(const Parts &p, Entry **entry, std::string *dir, Listing **lp = nullptr);

    // A plain file the layer made under the DOS name dn in the listing l
    // of hd: known at once, so the watch's word on it needs no look of its
    // own.
    void made(Listing &l, const std::string &hd, const std::string &dn);

  private:
    void unwatch(const std::string &hd, Listing &l);
    void erase(std::unordered_map<std::string, Listing>::iterator it);
    // Over the bounds: the listings looked at longest ago go, down to half
    // of them, never one that the present call holds.
    void evict();
    // Over the bound of every disk together: the same, over all of them.
    static void evict_everywhere();
    void bound();
    // Entries kept, here and over every disk.
    void count(long n);
    void drop(const std::string &hd);
    void drop_tree(const std::string &hd);
    void changed(const std::string &hd, const char *name, uint32_t mask);
    // A name of a host directory that DOS can see, as read.
    struct RawName {
        Name83 dn;                   // as DOS sees it
        char host[Name83::kMax + 1]; // as the host spells it
        unsigned char type;          // d_type
    };
    // The names of the directory open as fd that DOS can see, with their
    // DOS names, in DOS name order; spellings of one DOS name in host name
    // order.
    static bool read_names(int fd, std::vector<RawName> *raw);
};

} // namespace plat
