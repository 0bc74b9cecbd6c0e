// Read-only FAT12/FAT16 image reader.  See fatimage.h.
#include "platform/host/fatimage.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

constexpr uint8_t kAttrLabel = 0x08;
constexpr uint8_t kAttrLongName = 0x0F;
constexpr uint32_t kEntrySize = 32;

uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

bool power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}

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
constexpr OldFloppy kOldFloppies[] = {
    {163840, 0xFE, 1, 64, 320, 1},  // 160 KB, single-sided, 8 sectors
    {184320, 0xFC, 1, 64, 360, 2},  // 180 KB, single-sided, 9 sectors
    {327680, 0xFF, 2, 112, 640, 1}, // 320 KB, double-sided, 8 sectors
    {368640, 0xFD, 2, 112, 720, 2}, // 360 KB, double-sided, 9 sectors
};

void trim_copy(char *dst, const uint8_t *src, size_t n) {
    while (n > 0 && (src[n - 1] == ' ' || src[n - 1] == 0))
        --n;
    memcpy(dst, src, n);
    dst[n] = 0;
}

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

// A path component as the blank-padded 11-byte name field, cut to 8.3 as
// DOS cuts it.  False for an empty component.
bool pack_name(const char *s, size_t n, uint8_t out[11]) {
    memset(out, ' ', 11);
    if (n == 0) return false;
    size_t i = 0, k = 0;
    for (; i < n && s[i] != '.'; ++i)
        if (k < 8) out[k++] = upper(uint8_t(s[i]));
    if (k == 0) return false;
    if (i < n) ++i; // the dot
    for (k = 8; i < n; ++i)
        if (k < 11) out[k++] = upper(uint8_t(s[i]));
    return true;
}

bool same_name(const uint8_t a[11], const uint8_t b[11]) {
    for (int i = 0; i < 11; ++i)
        if (upper(a[i]) != upper(b[i])) return false;
    return true;
}

} // namespace

FatImage::~FatImage() {
    if (fd_ >= 0) ::close(fd_);
}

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
    img->image_size_ = uint64_t(st.st_size);
    auto r = setup(std::move(img), error);
    if (!r && error) *error = path + ": " + *error;
    return r;
}

std::unique_ptr<FatImage> FatImage::from_memory(const void *data, size_t size, std::string *error) {
    std::unique_ptr<FatImage> img(new FatImage);
    const uint8_t *p = static_cast<const uint8_t *>(data);
    img->mem_.assign(p, p + size);
    img->image_size_ = size;
    return setup(std::move(img), error);
}

bool FatImage::read_bytes(uint64_t offset, void *buf, size_t n) const {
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

std::unique_ptr<FatImage> FatImage::setup(std::unique_ptr<FatImage> img, std::string *error) {
    uint8_t boot[64];
    if (!img->read_bytes(0, boot, sizeof boot)) {
        if (error) *error = "too short for a disk image";
        return nullptr;
    }
    FatGeometry &g = img->geo_;
    bool bpb = (boot[0] == 0xEB || boot[0] == 0xE9);
    if (bpb) {
        g.bytes_per_sector = le16(boot + 11);
        g.sectors_per_cluster = boot[13];
        g.reserved_sectors = le16(boot + 14);
        g.fat_count = boot[16];
        g.root_entries = le16(boot + 17);
        g.total_sectors = le16(boot + 19) ? le16(boot + 19) : le32(boot + 32);
        g.media = boot[21];
        g.sectors_per_fat = le16(boot + 22);
        bpb = g.bytes_per_sector >= 512 && g.bytes_per_sector <= 4096 && power_of_two(g.bytes_per_sector) &&
              power_of_two(g.sectors_per_cluster) && g.sectors_per_cluster <= 128 &&
              g.reserved_sectors >= 1 && g.fat_count >= 1 && g.fat_count <= 4 && g.root_entries >= 1 &&
              g.total_sectors > 0 && (g.media == 0xF0 || g.media >= 0xF8) && g.sectors_per_fat > 0;
    }
    if (!bpb) {
        uint8_t fat0[3];
        const OldFloppy *hit = nullptr;
        if (img->read_bytes(512, fat0, 3))
            for (const OldFloppy &f : kOldFloppies)
                if (f.bytes == img->image_size_ && fat0[0] == f.media && fat0[1] == 0xFF && fat0[2] == 0xFF)
                    hit = &f;
        if (!hit) {
            if (error) *error = "no FAT12 or FAT16 file system";
            return nullptr;
        }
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

    const uint64_t bps = g.bytes_per_sector;
    const uint64_t root_sectors = (uint64_t(g.root_entries) * kEntrySize + bps - 1) / bps;
    const uint64_t first_data = g.reserved_sectors + uint64_t(g.fat_count) * g.sectors_per_fat + root_sectors;
    if (first_data >= g.total_sectors) {
        if (error) *error = "inconsistent boot sector (no room for data)";
        return nullptr;
    }
    const uint64_t clusters = (g.total_sectors - first_data) / g.sectors_per_cluster;
    if (clusters < 1 || clusters >= 65525) {
        if (error)
            *error = clusters < 1 ? "inconsistent boot sector (no clusters)" : "FAT32 is not supported";
        return nullptr;
    }
    g.clusters = uint32_t(clusters);
    g.fat_bits = clusters < 4085 ? 12 : 16;
    const uint64_t fat_need = (uint64_t(clusters + 2) * uint64_t(g.fat_bits) + 7) / 8;
    if (uint64_t(g.sectors_per_fat) * bps < fat_need) {
        if (error) *error = "inconsistent boot sector (FAT too small for the disk)";
        return nullptr;
    }

    img->root_offset_ = (g.reserved_sectors + uint64_t(g.fat_count) * g.sectors_per_fat) * bps;
    img->data_offset_ = first_data * bps;
    img->cluster_bytes_ = uint32_t(g.sectors_per_cluster * bps);

    // Keep the first FAT as far as the image holds it; a FAT cut short
    // shows up as damage when a chain needs the missing part.
    const uint64_t fat_start = uint64_t(g.reserved_sectors) * bps;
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
    if (geo_.fat_bits == 12) {
        size_t off = size_t(cluster) + cluster / 2;
        if (off + 1 >= fat_.size()) return false;
        uint32_t v = uint32_t(fat_[off]) | uint32_t(fat_[off + 1]) << 8;
        *value = (cluster & 1) ? v >> 4 : v & 0xFFF;
    } else {
        size_t off = size_t(cluster) * 2;
        if (off + 1 >= fat_.size()) return false;
        *value = le16(&fat_[off]);
    }
    return true;
}

// The cluster after this one: 0 at the end of the chain, damaged when the
// entry is free, reserved, bad or points outside the disk.
FatStatus FatImage::next_cluster(uint32_t cluster, uint32_t *next) const {
    uint32_t v;
    if (!fat_entry(cluster, &v)) return FatStatus::damaged;
    const uint32_t eoc = geo_.fat_bits == 12 ? 0xFF8 : 0xFFF8;
    if (v >= eoc) {
        *next = 0;
        return FatStatus::ok;
    }
    if (v < 2 || v > geo_.clusters + 1) return FatStatus::damaged;
    *next = v;
    return FatStatus::ok;
}

uint64_t FatImage::cluster_offset(uint32_t cluster) const {
    return data_offset_ + uint64_t(cluster - 2) * cluster_bytes_;
}

// The first `need` clusters of a file's chain, checked: each in range, none
// twice, and as many as the file's size needs.
FatStatus FatImage::chain(uint32_t first, uint32_t need, const std::vector<uint32_t> **out) const {
    for (CachedChain &c : cache_)
        if (c.need != 0 && c.first == first && c.need == need) {
            *out = &c.clusters;
            return c.status;
        }
    CachedChain &c = cache_[cache_next_++ % (sizeof cache_ / sizeof cache_[0])];
    c.first = first;
    c.need = need;
    c.clusters.clear();
    c.status = FatStatus::damaged;
    *out = &c.clusters;
    if (need > geo_.clusters || first < 2 || first > geo_.clusters + 1) return c.status;
    std::vector<bool> seen(size_t(geo_.clusters) + 2);
    uint32_t cur = first;
    while (true) {
        if (seen[cur]) return c.status; // a loop
        seen[cur] = true;
        c.clusters.push_back(cur);
        if (c.clusters.size() == need) break;
        uint32_t next;
        if (next_cluster(cur, &next) != FatStatus::ok || next == 0) return c.status;
        cur = next;
    }
    c.status = FatStatus::ok;
    return c.status;
}

// Walk a directory to its end marker.  With `want`, stop at the first entry
// of that name (not a label) and return it in *found; with `out`, collect.
FatStatus FatImage::walk_dir(uint32_t dir_cluster, std::vector<FatEntry> *out, const uint8_t *want,
                             FatEntry *found) const {
    if (dir_cluster != 0 && (dir_cluster < 2 || dir_cluster > geo_.clusters + 1)) return FatStatus::damaged;
    std::vector<uint8_t> block(dir_cluster == 0 ? size_t(geo_.root_entries) * kEntrySize : cluster_bytes_);
    std::vector<bool> seen;
    if (dir_cluster != 0) seen.resize(size_t(geo_.clusters) + 2);
    uint32_t cur = dir_cluster;
    while (true) {
        uint64_t at = cur == 0 ? root_offset_ : cluster_offset(cur);
        if (!read_bytes(at, block.data(), block.size())) return FatStatus::damaged;
        for (size_t i = 0; i + kEntrySize <= block.size(); i += kEntrySize) {
            const uint8_t *e = &block[i];
            if (e[0] == 0x00) return want ? FatStatus::not_found : FatStatus::ok;
            if (e[0] == 0xE5 || (e[11] & 0x3F) == kAttrLongName) continue;
            FatEntry fe;
            decode_entry(e, &fe);
            if (want) {
                if (!fe.is_label() && same_name(fe.raw, want)) {
                    *found = fe;
                    return FatStatus::ok;
                }
            }
            if (out) out->push_back(fe);
        }
        if (cur == 0) break; // the root is one fixed area
        seen[cur] = true;
        uint32_t next;
        if (next_cluster(cur, &next) != FatStatus::ok) return FatStatus::damaged;
        if (next == 0) break;
        if (seen[next]) return FatStatus::damaged;
        cur = next;
    }
    return want ? FatStatus::not_found : FatStatus::ok;
}

FatStatus FatImage::list(uint32_t dir_cluster, std::vector<FatEntry> *out) const {
    out->clear();
    return walk_dir(dir_cluster, out, nullptr, nullptr);
}

FatStatus FatImage::lookup(const std::string &path, FatEntry *out) const {
    FatEntry root;
    root.attr = 0x10;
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
        const bool last = [&] {
            size_t k = j;
            while (k < n && (path[k] == '\\' || path[k] == '/'))
                ++k;
            return k == n;
        }();
        std::string comp = path.substr(i, j - i);
        i = j;
        if (comp == ".") continue;
        if (comp == "..") {
            if (stack.size() > 1) stack.pop_back();
            continue;
        }
        const FatEntry &dir = stack.back();
        if (!dir.is_dir()) return FatStatus::path_not_found;
        if (stack.size() > 1 && dir.first_cluster == 0)
            return FatStatus::damaged; // a subdirectory has a cluster
        uint8_t want[11];
        if (!pack_name(comp.data(), comp.size(), want))
            return last ? FatStatus::not_found : FatStatus::path_not_found;
        FatEntry hit;
        FatStatus s = walk_dir(dir.first_cluster, nullptr, want, &hit);
        if (s == FatStatus::not_found) return last ? FatStatus::not_found : FatStatus::path_not_found;
        if (s != FatStatus::ok) return s;
        if (!hit.is_dir() && !last) return FatStatus::path_not_found;
        stack.push_back(hit);
    }
    *out = stack.back();
    return FatStatus::ok;
}

FatStatus FatImage::list(const std::string &path, std::vector<FatEntry> *out) const {
    out->clear();
    FatEntry dir;
    FatStatus s = lookup(path, &dir);
    if (s != FatStatus::ok) return s == FatStatus::not_found ? FatStatus::path_not_found : s;
    if (!dir.is_dir()) return FatStatus::not_dir;
    if (dir.first_cluster == 0 && dir.name[0] != 0)
        return FatStatus::damaged; // a subdirectory without a cluster
    return list(dir.first_cluster, out);
}

FatStatus FatImage::read(const FatEntry &file, uint64_t offset, void *buf, size_t n, size_t *done) const {
    *done = 0;
    if (file.is_dir() || file.is_label() || offset >= file.size || n == 0) return FatStatus::ok;
    if (n > file.size - offset) n = size_t(file.size - offset);
    const uint32_t need = uint32_t((uint64_t(file.size) + cluster_bytes_ - 1) / cluster_bytes_);
    const std::vector<uint32_t> *clusters;
    if (chain(file.first_cluster, need, &clusters) != FatStatus::ok) return FatStatus::damaged;
    uint8_t *p = static_cast<uint8_t *>(buf);
    while (n > 0) {
        const size_t index = size_t(offset / cluster_bytes_);
        const uint32_t within = uint32_t(offset % cluster_bytes_);
        size_t part = cluster_bytes_ - within;
        if (part > n) part = n;
        if (!read_bytes(cluster_offset((*clusters)[index]) + within, p, part)) return FatStatus::damaged;
        p += part;
        offset += part;
        n -= part;
        *done += part;
    }
    return FatStatus::ok;
}

FatStatus FatImage::volume_label(std::string *out) const {
    std::vector<FatEntry> root;
    FatStatus s = walk_dir(0, &root, nullptr, nullptr);
    for (const FatEntry &e : root)
        if (e.is_label() && !e.is_dir()) {
            *out = e.name;
            return FatStatus::ok;
        }
    *out = boot_label_;
    return s;
}

std::string FatImage::volume_label() const {
    std::string label;
    volume_label(&label);
    return label;
}

uint32_t FatImage::free_clusters() const {
    uint32_t n = 0;
    for (uint32_t c = 2; c < geo_.clusters + 2; ++c) {
        uint32_t v;
        if (fat_entry(c, &v) && v == 0) ++n;
    }
    return n;
}

} // namespace plat
