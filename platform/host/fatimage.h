// A read-only FAT12/FAT16 disk image: the floppy images that distribution
// sets survive as.  The image is recognised by its boot sector (the BIOS
// parameter block), or, for the old single- and double-sided 5.25" disks
// that have none, by the media byte in the FAT and the exact file size.
//
// Damage never crashes, hangs or reads outside the image: every cluster
// chain is checked (range, free and reserved values, loops, length against
// the file size) and every sector read is checked against the end of the
// image.  Such an access answers FatStatus::damaged.  A directory listing
// with damage before the directory's end marker fails as a whole rather than
// listing part of itself; a file read fails when the chain its size needs
// is damaged, even if the bytes asked for lie before the damage, and when
// the bytes asked for lie past the end of a cut-short image.
//
// Names: an entry whose 11-byte name field is no DOS name (a character
// outside the DOS name set, lower case, a blank or dot inside a field, an
// empty name part) is invisible, as a host file of such a name is: it is
// never listed and never found, so disk content cannot become path text.
// Only "." and ".." are kept beside valid names (and the volume label).
//
// The image file is read with pread as needed.  The first FAT is kept in
// memory, and each directory is parsed once (one read per run of adjacent
// clusters) and kept with a hash of its names.  File data is never cached:
// a FatFile reads it from the image on each call, a run of adjacent
// clusters in one pread.
//
// Not thread-safe: the directory cache fills as directories are used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/bootsector.h"

namespace plat {

enum class FatStatus {
    ok,
    not_found,      // the last path component is not there
    path_not_found, // a directory on the way is missing or is a file
    not_dir,        // listed something that is no directory
    damaged,        // the image is damaged or cut short
};

struct FatEntry {
    char name[13] = {};         // as DOS shows it: "NAME.EXT", "NAME", "." or ".."
    uint8_t raw[11] = {};       // the blank-padded name field (0x05 already read as 0xE5)
    uint8_t attr = 0;           // DOS attribute byte
    uint16_t time = 0;          // packed: hour << 11 | minute << 5 | seconds / 2
    uint16_t date = 0;          // packed: (year - 1980) << 9 | month << 5 | day
    uint32_t size = 0;          // bytes (0 for directories)
    uint32_t first_cluster = 0; // 0: none (an empty file; for "..", the root)

    bool is_dir() const { return (attr & 0x10) != 0; }
    bool is_label() const { return (attr & 0x08) != 0; }
};

class FatImage;

// A run of adjacent clusters of a file's chain.
struct FatRun {
    uint32_t first = 0; // cluster number
    uint32_t count = 0;
    uint32_t index = 0; // position of `first` in the file, in clusters
};

// An open file of the image: its chain checked once, as runs; every read
// goes to the image.  Valid while the image lives.
class FatFile {
  public:
    uint32_t size() const { return size_; }
    // The image holds every byte of the file (as far as its size needs).
    bool within_image() const;
    // Reads up to n bytes from offset; *done gets the count (0 at or past
    // the end).  The result is damaged when the image ends or fails before
    // the bytes asked for (*done then holds what came before).
    FatStatus read(uint64_t offset, void *buf, size_t n, size_t *done) const;

  private:
    friend class FatImage;
    const FatImage *img_ = nullptr;
    uint32_t size_ = 0;
    std::vector<FatRun> runs_;
    mutable size_t hint_ = 0; // the run of the last read: sequential reads find it at once
};

// A directory as parsed once: its visible entries in on-disk order and a
// hash of the names of those a lookup can find.
struct FatDir {
    FatStatus status = FatStatus::ok;
    std::vector<FatEntry> entries;
    std::vector<uint8_t> first; // 1: the first entry of its name (not a label or dot entry)
    std::vector<uint32_t> table; // open addressing: entry index + 1, 0 free
    std::vector<uint32_t> by_name; // the entries marked first, in name order
    // The first entry of this 11-byte name, or nullptr.
    const FatEntry *find(const uint8_t raw[11]) const;
};

class FatImage {
  public:
    // Opens a host image file read-only.  Returns nullptr (and a one-line
    // reason in *error) when it cannot be read or holds no FAT12/FAT16
    // file system.
    static std::unique_ptr<FatImage> open(const std::string &path, std::string *error);
    // The same from bytes in memory (copied).
    static std::unique_ptr<FatImage> from_memory(const void *data, size_t size, std::string *error);

    ~FatImage();
    FatImage(const FatImage &) = delete;
    FatImage &operator=(const FatImage &) = delete;

    const FatGeometry &geometry() const { return geo_; }
    // The volume label, blanks trimmed, without a dot: the root directory's
    // label entry, or the boot sector's label when the root has none ("NO
    // NAME" there counts as none).  Empty when the disk has no label.
    std::string volume_label() const;
    // The same, telling a root directory that cannot be read (damaged; *out
    // then holds the boot sector's label) from one that can.
    FatStatus volume_label(std::string *out) const;
    // Free clusters by the FAT (entries that read 0).
    uint32_t free_clusters() const;

    // Entries of a directory: cluster 0 is the root.  Deleted, long-name
    // and invisible entries are left out; label entries are kept (attr
    // 0x08), "." and ".." too, in on-disk order.
    FatStatus list(uint32_t dir_cluster, std::vector<FatEntry> *out) const;
    // Entries of the directory at a path ("\", "\FILES", "files/sub").
    FatStatus list(const std::string &path, std::vector<FatEntry> *out) const;
    // The parsed directory itself (cached; valid until the next call that
    // parses another directory).  nullptr with *status when it cannot be
    // read.
    const FatDir *directory(uint32_t dir_cluster, FatStatus *status) const;
    // Find a file or directory by path, case-insensitively; '\' or '/'
    // separate, "." and ".." are understood (".." at the root stays there).
    // The root itself answers a directory entry with cluster 0 and no name.
    FatStatus lookup(const std::string &path, FatEntry *out) const;
    // The same from DOS name components below the root (no "." or "..").
    FatStatus lookup(const std::string *parts, size_t n, FatEntry *out) const;
    // Open a file for reading: its chain is checked here, once.
    FatStatus open_file(const FatEntry &file, FatFile *out) const;
    // Read up to n bytes of a file from offset; *done gets the count (0 at
    // or past the end of the file).
    FatStatus read(const FatEntry &file, uint64_t offset, void *buf, size_t n, size_t *done) const;

    // FAT entries read so far: lets a fuzzer check that every call's chain
    // walking stays bounded.
    uint64_t fat_steps() const { return fat_steps_; }
    // Directory reads and data reads from the image so far (tests look).
    uint64_t image_reads() const { return image_reads_; }

  private:
    friend class FatFile;
    FatImage() = default;
    static std::unique_ptr<FatImage> setup(std::unique_ptr<FatImage> img, std::string *error);
    bool read_bytes(uint64_t offset, void *buf, size_t n) const;
    size_t read_some(uint64_t offset, void *buf, size_t n) const;
    bool fat_entry(uint32_t cluster, uint32_t *value) const;
    FatStatus next_cluster(uint32_t cluster, uint32_t *next) const;
    FatStatus parse_dir(uint32_t dir_cluster, FatDir *out) const;
    FatStatus step(const FatEntry &dir, bool below_root, const char *comp, size_t n, bool last,
                   FatEntry *out) const;
    uint64_t cluster_offset(uint32_t cluster) const;
    bool mark(uint32_t cluster) const; // false when already marked in this walk
    void new_walk() const;

    int fd_ = -1;
    std::vector<uint8_t> mem_;
    uint64_t image_size_ = 0;
    FatGeometry geo_;
    uint64_t root_offset_ = 0;
    uint64_t data_offset_ = 0;
    uint32_t cluster_bytes_ = 0;
    std::vector<uint8_t> fat_; // the first FAT, as far as the image holds it
    char boot_label_[12] = {};

    mutable std::unordered_map<uint32_t, std::unique_ptr<FatDir>> dirs_;
    mutable size_t cached_entries_ = 0;
    // Walk number per cluster: a loop shows as a cluster marked by this
    // walk, and the marks are cleared only when the number wraps.
    mutable std::vector<uint8_t> walk_mark_;
    mutable uint8_t walk_ = 0;
    mutable int64_t free_ = -1;
    mutable uint64_t fat_steps_ = 0;
    mutable uint64_t image_reads_ = 0;
};

} // namespace plat
