// The boot sector of a FAT12/FAT16 disk: its BIOS parameter block and the
// layout of the file system it gives.  Pure functions over bytes already
// read, so the image reader and the disk set packer read a boot sector the
// same way.
#pragma once

#include <cstddef>
#include <cstdint>

namespace plat {

// The little-endian fields of boot sectors, FATs and directory entries.
inline uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}
inline uint32_t le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct FatGeometry {
    int fat_bits = 0; // 12 or 16
    uint32_t bytes_per_sector = 0;
    uint32_t sectors_per_cluster = 0;
    uint32_t reserved_sectors = 0;
    uint32_t fat_count = 0;
    uint32_t sectors_per_fat = 0;
    uint32_t root_entries = 0;
    uint32_t total_sectors = 0;
    uint32_t clusters = 0; // data clusters, numbered 2 .. clusters + 1
    uint8_t media = 0;
    bool has_bpb = true; // false: a DOS 1.x disk recognised by media byte and size
};

// The parameter block of a boot sector (its first 64 bytes): false when
// the sector starts with no jump or holds values no FAT disk has (a sector
// size other than 512 to 4096 in powers of two, a cluster that is no power
// of two up to 128 sectors, no reserved sector, no FAT or more than four,
// no root entry or sector, a media byte other than F0 or F8 to FF).
bool read_boot_sector(const uint8_t *boot, FatGeometry *g);

// Works out the data clusters and the FAT width from the rest of the
// geometry; returns false with a one-line reason when the layout leaves no
// data, is FAT32, or has a FAT too small for its clusters.
bool complete_geometry(FatGeometry *g, const char **error);

// Where each part of the file system starts, in bytes.
uint64_t fat_offset(const FatGeometry &g);
uint64_t root_offset(const FatGeometry &g);
uint64_t data_offset(const FatGeometry &g);
// Bytes of the FAT that the clusters need.
uint64_t fat_bytes_needed(const FatGeometry &g);

// The FAT's entry for a cluster, from a table of `size` bytes: false when
// the table does not hold it.
bool fat_entry_at(const uint8_t *fat, size_t size, int fat_bits, uint32_t cluster, uint32_t *value);

} // namespace plat
