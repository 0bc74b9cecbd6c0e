// Read-only FAT12/FAT16 image reader.  See fatimage.h.
#include "platform/host/fatimage.h"
#include "platform/portable/dosname.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

// Turns a raw FAT12/FAT16 image, in a file or in memory, into directory listings, path lookups and
// file reads. Both ways of opening end in setup, which fixes the geometry, the area offsets and
// the in-memory FAT that the other methods rely on. Path lookups go level by level through step to
// directory, which parses a directory with parse_dir and caches the outcome. File reads go through
// open_file, which checks the cluster chain and stores it as runs for FatFile::read. parse_dir and
// open_file share one set of walk marks, so one walk must finish before another starts.
constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint32_t kEntrySize = 32;

uint8_t upper(uint8_t c) {
    return (c >= 'a' && c <= 'z') ? uint8_t(c - 'a' + 'A') : c;
}

// Disks of DOS 1.x carry no parameter block: the media byte that starts the
// FAT and the size of the image tell them apart.
struct OldFloppy {
    uint64_t bytes;
    uint8_t media;
    uint32_t spc, root_entries, total, fat_sectors;
};
// In each row the total times 512 equals the image size, for example 720 * 512 = 368640. setup
// needs the size and the media byte to match.
constexpr OldFloppy kOldFloppies[] = {
    {163840, 0xFE, 1, 64, 320, 1},  // 160 KB, single-sided, 8 sectors
    {184320, 0xFC, 1, 64, 360, 2},  // 180 KB, single-sided, 9 sectors
    {327680, 0xFF, 2, 112, 640, 1}, // 320 KB, double-sided, 8 sectors
    {368640, 0xFD, 2, 112, 720, 2}, // 360 KB, double-sided, 9 sectors
};

// Drops trailing blanks and zero bytes, so dst needs room for n + 1 bytes. A field of nothing but
// blanks gives an empty string.
void trim_copy(char *dst, const uint8_t *src, size_t n) {
    while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == 0))
        --n;
    memcpy(dst, src, n);
    dst[n] = 0;
}

// Reads one 32-byte on-disk entry. The longest name, 8 + 1 + 3 characters and the terminator,
// fills the 13 bytes of name exactly.
void decode_entry(const uint8_t *e, FatEntry *out) {
    out->attr = e[11];
    memcpy(out->raw, e, 11);
    if (out->raw[0] == 0x05) out->raw[0] = 0xE5; // 0xE5 as a first character is stored as 0x05
    size_t base = 8;
    while (base > 0 && out->raw[base - 1] == ' ')
        --base;
    size_t ext = 3;
    while (ext > 0 && out->raw[8 + ext - 1] == ' ')
        --ext;
    memcpy(out->name, out->raw, base);
    size_t k = base;
    // The dot appears only with an extension: "README  TXT" becomes "README.TXT", while "MAKEFILE"
    // followed by three blanks stays "MAKEFILE".
    if (ext > 0 && !(out->attr & kAttrLabel)) {
        out->name[k++] = '.';
        memcpy(out->name + k, out->raw + 8, ext);
        k += ext;
    }
    out->name[k] = 0;
    out->time = le16(e + 22);
    out->date = le16(e + 24);
    out->first_cluster = le16(e + 26);
    out->size = le32(e + 28);
    if (out->attr & kAttrLabel) {
        // A label is shown as its 11 characters, no dot.
        trim_copy(out->name, out->raw, 11);
    }
}

// Turns a path component into the blank-padded 11-byte name field, cut to
// 8.3 as DOS cuts it.  False for an empty component.
bool pack_name(const char *s, size_t n, uint8_t out[11]) {
    memset(out, ' ', 11);
    if (n == 0) return false;
    size_t i = 0, k = 0;
    for (; i < n && s[i] != '.'; ++i)
        if (k < 8) out[k++] = upper(uint8_t(s[i]));
    // A component that starts with a dot has no base name and is refused, "." and ".." included.
    // The path form of lookup therefore handles those two before it calls step.
    if (k == 0) return false;
    if (i < n) ++i; // the dot
    for (k = 8; i < n; ++i)
        if (k < 11) out[k++] = upper(uint8_t(s[i]));
    return true;
}

// True when a field of the name holds valid characters, then blanks to its
// end.
bool name_field(const uint8_t *f, size_t n, bool need_one) {
    size_t k = 0;
    while (k < n && f[k] != ' ') {
        if (!dos_name_char(f[k])) return false;
        ++k;
    }
    if (need_one && k == 0) return false;
    for (; k < n; ++k)
        if (f[k] != ' ') return false;
    return true;
}

// Compares all 11 bytes, so a name that merely starts with a dot does not pass as a dot entry.
bool dot_entry(const uint8_t raw[11]) {
    return memcmp(raw, ".          ", 11) == 0 || memcmp(raw, "..         ", 11) == 0;
}

// 32-bit FNV-1a over the padded name. The table build in parse_dir and FatDir::find must use the
// same function, or stored names would not be found.
uint32_t name_hash(const uint8_t raw[11]) {
    uint32_t h = 2166136261u;
    for (int i = 0; i < 11; ++i)
        h = (h ^ raw[i]) * 16777619u;
    return h;
}

// DOS allows at most 65,536 entries (2 MB) in a directory.
constexpr size_t kMaxDirEntries = 65536;
// Parsed directories kept at once, in entries: past it the cache starts over.
constexpr size_t kMaxCachedEntries = 1u << 20;
// One directory read: at most this many bytes of adjacent clusters.
constexpr uint64_t kMaxDirRead = 256 * 1024;

} // namespace

FatImage::~FatImage() {
    if (fd_ >= 0) ::close(fd_);
}

// Until img takes the descriptor, a failure has to close it by hand. Afterwards the destructor
// does so, also when setup fails and drops the image.
std::unique_ptr<FatImage> FatImage::open(const std::string &path, std::string *error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + strerror(errno);
        return nullptr;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        if (error) *error = path + ": not a regular file";
        return nullptr;
    }
    std::unique_ptr<FatImage> img(new FatImage);
    img->fd_ = fd;
    // The size is taken once and serves all later bounds checks. If the file shrinks afterwards,
    // pread comes up short and the read is reported as failed or incomplete.
    img->image_size_ = uint64_t(st.st_size);
    auto r = setup(std::move(img), error);
    if (!r && error) *error = path + ": " + *error;
    return r;
}

// fd_ keeps its value of -1, which is what makes read_bytes and read_some copy from mem_ instead
// of calling pread.
std::unique_ptr<FatImage> FatImage::from_memory(const void *data, size_t size, std::string *error) {
    std::unique_ptr<FatImage> img(new FatImage);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    img->mem_.assign(p, p + size);
    img->image_size_ = size;
    return setup(std::move(img), error);
}

// All or nothing: true only when all n bytes were read. On a failure partway, buf may already be
// partly overwritten.
bool FatImage::read_bytes(uint64_t offset, void *buf, size_t n) const {
    // Compares by subtraction because offset + n could wrap. The first test keeps the subtraction
    // from going below zero.
    if (offset > image_size_ || n > image_size_ - offset) return false;
    if (fd_ < 0) {
        memcpy(buf, mem_.data() + offset, n);
        return true;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        ssize_t got = pread(fd_, p, n, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false; // an I/O error, or the file shrank under us
        p += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

// Takes ownership of the image and hands it back only when it is usable. The order matters: the
// offsets need a completed geometry, and loading the FAT needs its offset and size.
std::unique_ptr<FatImage> FatImage::setup(std::unique_ptr<FatImage> img, std::string *error) {
    uint8_t boot[64];
    if (!img->read_bytes(0, boot, sizeof boot)) {
        if (error) *error = "too short for a disk image";
        return nullptr;
    }
    FatGeometry &g = img->geo_;
    bool bpb = read_boot_sector(boot, &g);
    if (!bpb) {
        uint8_t fat0[3];
        const OldFloppy *hit = nullptr;
        // With one reserved sector of 512 bytes, the first FAT starts at byte 512. Its first three
        // bytes must be the media byte and two 0xFF bytes.
        if (img->read_bytes(512, fat0, 3))
            for (const OldFloppy &f : kOldFloppies)
                if (f.bytes == img->image_size_ && fat0[0] == f.media && fat0[1] == 0xFF && fat0[2] == 0xFF)
                    hit = &f;
        if (!hit) {
            if (error) *error = "no FAT12 or FAT16 file system";
            return nullptr;
        }
        // Starts from default values, so nothing that read_boot_sector put into g is mixed with
        // the table's values.
        g = FatGeometry{};
        g.bytes_per_sector = 512;
        g.sectors_per_cluster = hit->spc;
        g.reserved_sectors = 1;
        g.fat_count = 2;
        g.root_entries = hit->root_entries;
        g.total_sectors = hit->total;
        g.media = hit->media;
        g.sectors_per_fat = hit->fat_sectors;
        g.has_bpb = false;
    }

    const char *why = nullptr;
    // Runs for both sources of geometry, before an offset is derived from it. The table branch
    // above sets neither the cluster count nor the FAT width, which the chain checks use.
    if (!complete_geometry(&g, &why)) {
        if (error) *error = why;
        return nullptr;
    }
    const uint64_t bps = g.bytes_per_sector;
    const uint64_t fat_need = fat_bytes_needed(g);

    img->root_offset_ = root_offset(g);
    img->data_offset_ = data_offset(g);
    img->cluster_bytes_ = uint32_t(g.sectors_per_cluster * bps);

    // Keep the first FAT as far as the image holds it; a FAT cut short
    // shows up as damage when a chain needs the missing part.
    const uint64_t fat_start = fat_offset(g);
    // Stays 0 when the image ends before the FAT, where the subtraction would wrap. An image that
    // ends 300 bytes into the FAT keeps those 300 bytes if the FAT needs more.
    uint64_t fat_have = 0;
    if (img->image_size_ > fat_start) fat_have = img->image_size_ - fat_start;
    if (fat_have > fat_need) fat_have = fat_need;
    img->fat_.resize(size_t(fat_have));
    if (fat_have > 0 && !img->read_bytes(fat_start, img->fat_.data(), size_t(fat_have))) {
        if (error) *error = "cannot read the FAT";
        return nullptr;
    }

    // The boot sector's own label: only with the extended parameter block.
    if (g.has_bpb && boot[38] == 0x29) {
        trim_copy(img->boot_label_, boot + 43, 11);
        if (strcmp(img->boot_label_, "NO NAME") == 0) img->boot_label_[0] = 0;
    }
    return img;
}

bool FatImage::fat_entry(uint32_t cluster, uint32_t *value) const {
    ++fat_steps_;
    return fat_entry_at(fat_.data(), fat_.size(), geo_.fat_bits, cluster, value);
}

// Finds the cluster after this one: 0 at the end of the chain, damaged
// when the entry is free, reserved, bad or points outside the disk.
FatStatus FatImage::next_cluster(uint32_t cluster, uint32_t *next) const {
    uint32_t v;
    if (!fat_entry(cluster, &v)) return FatStatus::damaged;
    // End marks are a range, not one value: 0xFF8 to 0xFFF in FAT12 and 0xFFF8 to 0xFFFF in FAT16.
    const uint32_t eoc = geo_.fat_bits == 12 ? 0xFF8 : 0xFFF8;
    if (v >= eoc) {
        *next = 0;
        return FatStatus::ok;
    }
    // Data clusters are numbered from 2. The 360 KB disk has 354 of them, so 2 to 355 pass, while
    // 0 (free), 1 (reserved) and 0xFF7 (bad) fail. Callers index walk_mark_ with the result, so
    // this check also keeps mark in bounds.
    if (v < 2 || v > geo_.clusters + 1) return FatStatus::damaged;
    *next = v;
    return FatStatus::ok;
}

// The cluster must be at least 2, or the subtraction wraps. With 1024-byte clusters, cluster 5
// lies 3072 bytes into the data area.
uint64_t FatImage::cluster_offset(uint32_t cluster) const {
    return data_offset_ + uint64_t(cluster - 2) * cluster_bytes_;
}

// Raising the walk number makes all old marks stale without touching them. Number 0 is kept for
// "not marked", so after 255 walks the marks are cleared and counting restarts at 1. The two extra
// elements let a cluster number serve directly as index.
void FatImage::new_walk() const {
    if (walk_mark_.empty()) walk_mark_.assign(size_t(geo_.clusters) + 2, 0);
    if (++walk_ == 0) { // wrapped: start the marks over
        std::fill(walk_mark_.begin(), walk_mark_.end(), 0);
        walk_ = 1;
    }
}

// The caller must have checked the range of the cluster and called new_walk before.
bool FatImage::mark(uint32_t cluster) const {
    if (walk_mark_[cluster] == walk_) return false;
    walk_mark_[cluster] = walk_;
    return true;
}

// Unlike read_bytes, this returns what it could get, so callers compare the count with what they
// asked for. It counts as an image read even when nothing lies at the offset.
size_t FatImage::read_some(uint64_t offset, void *buf, size_t n) const {
    ++image_reads_;
    if (offset >= image_size_) return 0;
    if (n > image_size_ - offset) n = size_t(image_size_ - offset);
    if (fd_ < 0) {
        memcpy(buf, mem_.data() + offset, n);
        return n;
    }
    uint8_t *p = static_cast<uint8_t *>(buf);
    size_t done = 0;
    while (done < n) {
        ssize_t got = pread(fd_, p + done, n - done, off_t(offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break; // an I/O error, or the file shrank under us
        done += size_t(got);
    }
    return done;
}

const FatEntry *FatDir::find(const uint8_t raw[11]) const {
    if (table.empty()) return nullptr;
    // The table size is a power of two, so the mask replaces a modulo. At least half of the slots
    // are free, so the probe ends at a match or at a free slot.
    const size_t mask = table.size() - 1;
    for (size_t i = name_hash(raw) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = table[i];
        if (slot == 0) return nullptr;
        if (memcmp(entries[slot - 1].raw, raw, 11) == 0) return &entries[slot - 1];
    }
}

// Reads a directory to its end marker, a run of adjacent clusters at a
// time.  Damage in the chain before the end marker fails it as a whole.
FatStatus FatImage::parse_dir(uint32_t dir_cluster, FatDir *d) const {
    d->entries.clear();
    d->by_name.clear();
    if (dir_cluster != 0 && (dir_cluster < 2 || dir_cluster > geo_.clusters + 1)) return FatStatus::damaged;
    std::vector<uint8_t> block;
    size_t seen = 0; // entries read, of every kind
    bool ended = false;
    auto parse = [&](size_t bytes) {
        for (size_t i = 0; i + kEntrySize <= bytes; i += kEntrySize) {
            const uint8_t *e = &block[i];
            ++seen;
            if (e[0] == 0x00) {
                ended = true;
                return;
            }
            // Tests the byte as stored on disk, before decode_entry turns 0x05 into 0xE5.
            // Otherwise a live name that begins with 0xE5 would count as deleted. The mask ignores
            // the top two attribute bits.
            if (e[0] == 0xE5 || (e[11] & 0x3F) == kAttrLongName) continue;
            FatEntry fe;
            decode_entry(e, &fe);
            // Of other names, only DOS names become entries: nothing else
            // may turn into path text.
            if (!fe.is_label() && !dot_entry(fe.raw) &&
                !(name_field(fe.raw, 8, true) && name_field(fe.raw + 8, 3, false)))
                continue;
            d->entries.push_back(fe);
        }
    };

    if (dir_cluster == 0) {
        // The root is one fixed area.
        block.resize(size_t(geo_.root_entries) * kEntrySize);
        // The root area has no cluster chain, so it needs no walk. It must lie wholly inside the
        // image, even if its end marker comes early.
        if (!read_bytes(root_offset_, block.data(), block.size())) return FatStatus::damaged;
        // read_bytes does not count itself, while read_some in the other branch does.
        ++image_reads_;
        parse(block.size());
    } else {
        new_walk();
        uint32_t cur = dir_cluster;
        mark(cur);
        // With 1024-byte clusters a run holds at most 256 clusters. The lower bound of 1 keeps the
        // walk moving forward.
        const uint32_t max_run = uint32_t(std::max<uint64_t>(1, kMaxDirRead / cluster_bytes_));
        while (true) {
            // Gather the run of adjacent clusters that starts here.
            uint32_t count = 1, next = 0;
            // Damage is only noted here, because the clusters gathered so far may still contain
            // the end marker, which makes the rest of the chain irrelevant.
            bool broken = false;
            uint32_t last = cur;
            while (true) {
                if (next_cluster(last, &next) != FatStatus::ok) {
                    broken = true;
                    break;
                }
                if (next == 0) break;
                // Marks next before deciding whether it joins this run. The first cluster of the
                // following run is thus already marked and must not be marked again.
                if (!mark(next)) { // a loop
                    broken = true;
                    break;
                }
                // Leaves next set to where the following run starts. The chain 5, 6, 7, 20 gives a
                // run of three from 5, then cur becomes 20.
                if (next != last + 1 || count == max_run) break;
                last = next;
                ++count;
                next = 0;
            }
            block.resize(size_t(count) * cluster_bytes_);
            size_t got = read_some(cluster_offset(cur), block.data(), block.size());
            // Only whole clusters count: a cluster cut short is unreadable.
            got -= got % cluster_bytes_;
            parse(got);
            // Must come before the damage test below: a directory that has reached its end marker
            // is complete, whatever follows in the chain.
            if (ended) break;
            if (got < block.size() || broken) return FatStatus::damaged;
            if (seen >= kMaxDirEntries) return FatStatus::damaged;
            if (next == 0) break;
            cur = next;
        }
    }

    // Hash the names a lookup can find: only the first entry of each name.
    d->first.assign(d->entries.size(), 0);
    // A power of two of at least 16 and at least twice the entry count: 40 entries give 128 slots.
    // FatDir::find relies on both properties.
    size_t cap = 16;
    while (cap < d->entries.size() * 2)
        cap *= 2;
    d->table.assign(cap, 0);
    const size_t mask = cap - 1;
    // Goes in on-disk order, so of two entries with the same name the earlier takes the slot. The
    // later one stays in entries but is not found by name.
    for (size_t k = 0; k < d->entries.size(); ++k) {
        const FatEntry &e = d->entries[k];
        if (e.is_label() || dot_entry(e.raw)) continue;
        size_t i = name_hash(e.raw) & mask;
        while (d->table[i] != 0 && memcmp(d->entries[d->table[i] - 1].raw, e.raw, 11) != 0)
            i = (i + 1) & mask;
        if (d->table[i] != 0) continue; // a twin: DOS finds the first
        d->table[i] = uint32_t(k + 1);
        d->first[k] = 1;
        d->by_name.push_back(uint32_t(k));
    }
    std::sort(d->by_name.begin(), d->by_name.end(),
              [&](uint32_t a, uint32_t b) { return strcmp(d->entries[a].name, d->entries[b].name) < 0; });
    d->entries.shrink_to_fit();
    d->by_name.shrink_to_fit();
    return FatStatus::ok;
}

const FatDir *FatImage::directory(uint32_t dir_cluster, FatStatus *status) const {
    auto it = dirs_.find(dir_cluster);
    if (it == dirs_.end()) {
        // Tested before the new directory is added, so the total may pass the limit by one
        // directory. Clearing destroys the cached FatDir objects and so ends the life of pointers
        // handed out earlier.
        if (cached_entries_ > kMaxCachedEntries) {
            dirs_.clear();
            cached_entries_ = 0;
        }
        std::unique_ptr<FatDir> d(new FatDir);
        // A failed parse is cached too, so asking again for a damaged directory answers at once
        // without reading the image.
        d->status = parse_dir(dir_cluster, d.get());
        if (d->status != FatStatus::ok) {
            d->entries.clear();
            d->first.clear();
            d->table.clear();
            d->by_name.clear();
        }
        // The extra 1 makes empty and damaged directories count towards the limit as well.
        cached_entries_ += d->entries.size() + 1;
        it = dirs_.emplace(dir_cluster, std::move(d)).first;
    }
    *status = it->second->status;
    return *status == FatStatus::ok ? it->second.get() : nullptr;
}

FatStatus FatImage::list(uint32_t dir_cluster, std::vector<FatEntry> *out) const {
    out->clear();
    FatStatus s;
    const FatDir *d = directory(dir_cluster, &s);
    // Copies the entries, so the caller's list outlives a clearing of the cache.
    if (d) *out = d->entries;
    return s;
}

// Looks up one level of a path: the entry named comp in the directory `dir`.
FatStatus FatImage::step(const FatEntry &dir, bool below_root, const char *comp, size_t n, bool last,
                         FatEntry *out) const {
    if (!dir.is_dir()) return FatStatus::path_not_found;
    // Cluster 0 means the root to directory, so without this test such an entry would show the
    // root's contents as its own.
    if (below_root && dir.first_cluster == 0) return FatStatus::damaged; // a subdirectory has a cluster
    uint8_t want[11];
    if (!pack_name(comp, n, want)) return last ? FatStatus::not_found : FatStatus::path_not_found;
    FatStatus s;
    const FatDir *d = directory(dir.first_cluster, &s);
    if (!d) return s;
    const FatEntry *hit = d->find(want);
    if (!hit) return last ? FatStatus::not_found : FatStatus::path_not_found;
    if (!hit->is_dir() && !last) return FatStatus::path_not_found;
    *out = *hit;
    return FatStatus::ok;
}

// Starts from a made-up root entry: directory attribute, cluster 0, no name. With n == 0 that
// entry is the answer. On failure *out is left alone.
FatStatus FatImage::lookup(const std::string *parts, size_t n, FatEntry *out) const {
    FatEntry cur;
    cur.attr = 0x10;
    for (size_t i = 0; i < n; ++i) {
        FatEntry next;
        FatStatus s = step(cur, i > 0, parts[i].data(), parts[i].size(), i + 1 == n, &next);
        if (s != FatStatus::ok) return s;
        cur = next;
    }
    *out = cur;
    return FatStatus::ok;
}

FatStatus FatImage::lookup(const std::string &path, FatEntry *out) const {
    FatEntry root;
    root.attr = 0x10;
    // ".." pops this stack instead of following the entry on disk. For "\A\..\B", A is looked up
    // and pushed, then popped, and B is sought in the root.
    std::vector<FatEntry> stack{root}; // the directories from the root down
    size_t i = 0;
    const size_t n = path.size();
    while (i < n) {
        while (i < n && (path[i] == '\\' || path[i] == '/'))
            ++i;
        size_t j = i;
        while (j < n && path[j] != '\\' && path[j] != '/')
            ++j;
        if (j == i) break;
        // Looks past trailing separators, so FILES in "\FILES\" is still the last component. In
        // "\FILES\." it is not, and must therefore be a directory.
        size_t k = j;
        while (k < n && (path[k] == '\\' || path[k] == '/'))
            ++k;
        const bool last = k == n;
        const char *comp = path.data() + i;
        const size_t len = j - i;
        i = j;
        if (len == 1 && comp[0] == '.') continue;
        if (len == 2 && comp[0] == '.' && comp[1] == '.') {
            if (stack.size() > 1) stack.pop_back();
            continue;
        }
        FatEntry hit;
        FatStatus s = step(stack.back(), stack.size() > 1, comp, len, last, &hit);
        if (s != FatStatus::ok) return s;
        stack.push_back(hit);
    }
    *out = stack.back();
    return FatStatus::ok;
}

FatStatus FatImage::list(const std::string &path, std::vector<FatEntry> *out) const {
    out->clear();
    FatEntry dir;
    FatStatus s = lookup(path, &dir);
    // Here the whole path should name a directory, so a missing last component counts as a missing
    // path.
    if (s != FatStatus::ok) return s == FatStatus::not_found ? FatStatus::path_not_found : s;
    if (!dir.is_dir()) return FatStatus::not_dir;
    // The root from lookup also has cluster 0, but an empty name, which tells it from a damaged
    // subdirectory entry.
    if (dir.first_cluster == 0 && dir.name[0] != 0)
        return FatStatus::damaged; // a subdirectory without a cluster
    return list(dir.first_cluster, out);
}

// Collects the first clusters of the chain, as many as the size needs, and
// checks that each is in range and none comes twice.
FatStatus FatImage::open_file(const FatEntry &file, FatFile *out) const {
    out->img_ = this;
    out->size_ = (file.is_dir() || file.is_label()) ? 0 : file.size;
    out->runs_.clear();
    out->hint_ = 0;
    if (out->size_ == 0) return FatStatus::ok;
    // Rounds up, in 64 bits since a size near 4 GB would wrap. For 2500 bytes in 1024-byte
    // clusters, 3523 / 1024 gives 3.
    const uint32_t need = uint32_t((uint64_t(out->size_) + cluster_bytes_ - 1) / cluster_bytes_);
    const uint32_t first = file.first_cluster;
    if (need > geo_.clusters || first < 2 || first > geo_.clusters + 1) return FatStatus::damaged;
    new_walk();
    uint32_t cur = first;
    for (uint32_t have = 0;;) {
        if (!mark(cur)) return FatStatus::damaged; // a loop
        // The chain 5, 6, 7, 20 is stored as {5, 3, 0} and {20, 1, 3}: first cluster, length,
        // position in the file.
        if (!out->runs_.empty() && out->runs_.back().first + out->runs_.back().count == cur)
            ++out->runs_.back().count;
        else
            out->runs_.push_back(FatRun{cur, 1, have});
        // Stops before reading the FAT entry of the last cluster needed, so a chain that goes on
        // or breaks after that point is accepted.
        if (++have == need) break;
        uint32_t next;
        if (next_cluster(cur, &next) != FatStatus::ok || next == 0) return FatStatus::damaged;
        cur = next;
    }
    return FatStatus::ok;
}

bool FatFile::within_image() const {
    if (runs_.empty()) return true;
    const FatRun &r = runs_.back();
    // Of the last run only the bytes the size needs must exist. For 2500 bytes with the last run
    // at index 2 and 1024-byte clusters, that is 2500 - 2048 = 452. Earlier runs must be there in
    // full.
    const uint64_t in_last = uint64_t(size_) - uint64_t(r.index) * img_->cluster_bytes_;
    return img_->cluster_offset(r.first) + in_last <= img_->image_size_ &&
           std::all_of(runs_.begin(), runs_.end() - 1, [&](const FatRun &k) {
               return img_->cluster_offset(k.first) + uint64_t(k.count) * img_->cluster_bytes_ <= img_->image_size_;
           });
}

FatStatus FatFile::read(uint64_t offset, void *buf, size_t n, size_t *done) const {
    *done = 0;
    if (offset >= size_ || n == 0) return FatStatus::ok;
    if (n > size_ - offset) n = size_t(size_ - offset);
    const uint32_t cb = img_->cluster_bytes_;
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        const uint32_t index = uint32_t(offset / cb);
        // Tries the run used last, then the one after it, which covers sequential reads; other
        // offsets take the binary search.
        if (hint_ >= runs_.size() || index < runs_[hint_].index ||
            index >= runs_[hint_].index + runs_[hint_].count) {
            if (hint_ + 1 < runs_.size() && index >= runs_[hint_ + 1].index &&
                index < runs_[hint_ + 1].index + runs_[hint_ + 1].count) {
                ++hint_;
            } else {
                auto it = std::upper_bound(runs_.begin(), runs_.end(), index,
                                           [](uint32_t v, const FatRun &r) { return v < r.index; });
                // upper_bound gives the first run that starts after index, so the one before it
                // holds index. The first run starts at 0, so there is always one before.
                hint_ = size_t(it - runs_.begin()) - 1;
            }
        }
        const FatRun &r = runs_[hint_];
        const uint64_t within = offset - uint64_t(r.index) * cb;
        const uint64_t left = uint64_t(r.count) * cb - within;
        const size_t part = left < n ? size_t(left) : n;
        const size_t got = img_->read_some(img_->cluster_offset(r.first) + within, p, part);
        *done += got;
        // *done already includes the partial count, so the caller knows how many bytes of buf are
        // good.
        if (got < part) return FatStatus::damaged;
        p += part;
        offset += part;
        n -= part;
    }
    return FatStatus::ok;
}

// Walks and checks the chain again on each call. For many reads of one file, open_file once and
// FatFile::read avoid that.
FatStatus FatImage::read(const FatEntry &file, uint64_t offset, void *buf, size_t n, size_t *done) const {
    *done = 0;
    if (file.is_dir() || file.is_label() || offset >= file.size || n == 0) return FatStatus::ok;
    FatFile f;
    if (open_file(file, &f) != FatStatus::ok) return FatStatus::damaged;
    return f.read(offset, buf, n, done);
}

FatStatus FatImage::volume_label(std::string *out) const {
    FatStatus s;
    const FatDir *root = directory(0, &s);
    if (root)
        for (const FatEntry &e : root->entries)
            if (e.is_label() && !e.is_dir()) {
                *out = e.name;
                return FatStatus::ok;
            }
    *out = boot_label_;
    // s is ok when the root was read but has no label, and damaged when it could not be read.
    return s;
}

std::string FatImage::volume_label() const {
    std::string label;
    volume_label(&label);
    return label;
}

// free_ is -1 until the first count; later calls return the stored number. Entries that fat_entry
// cannot read are not counted as free.
uint32_t FatImage::free_clusters() const {
    if (free_ >= 0) return uint32_t(free_);
    uint32_t n = 0;
    for (uint32_t c = 2; c < geo_.clusters + 2; ++c) {
        uint32_t v;
        if (fat_entry(c, &v) && v == 0) ++n;
    }
    free_ = n; // the image is never written
    return n;
}

} // namespace plat
