// FAT boot sector parsing.  See bootsector.h.
#include "platform/host/bootsector.h"

namespace plat {

namespace {

// Turns the bytes of a boot sector into a checked FAT layout and reads entries of the FAT.
// read_boot_sector fills the fields the sector states, then complete_geometry derives the cluster
// count and the entry width from them. That order matters: fat_bytes_needed works from the two
// derived values, while the offset functions need just the stated fields.
constexpr uint32_t kEntrySize = 32;

bool power_of_two(uint32_t v) {
    return v != 0 && (v & (v - 1)) == 0;
}
// Rounds up to whole sectors: with 512-byte sectors, 112 entries take 3584 bytes, exactly 7
// sectors, and 113 entries take 8.
uint64_t root_sectors(const FatGeometry &g) {
    return (uint64_t(g.root_entries) * kEntrySize + g.bytes_per_sector - 1) / g.bytes_per_sector;
}

} // namespace

bool read_boot_sector(const uint8_t *boot, FatGeometry *out) {
    if (boot[0] != 0xEB && boot[0] != 0xE9) return false;
    FatGeometry g;
    g.bytes_per_sector = le16(boot + 11);
    g.sectors_per_cluster = boot[13];
    g.reserved_sectors = le16(boot + 14);
    g.fat_count = boot[16];
    g.root_entries = le16(boot + 17);
    // A zero in the 16-bit count means that the 32-bit count at offset 32 holds the size.
    g.total_sectors = le16(boot + 19) ? le16(boot + 19) : le32(boot + 32);
    g.media = boot[21];
    g.sectors_per_fat = le16(boot + 22);
    bool ok = g.bytes_per_sector >= 512 && g.bytes_per_sector <= 4096 && power_of_two(g.bytes_per_sector) &&
              power_of_two(g.sectors_per_cluster) && g.sectors_per_cluster <= 128 &&
              g.reserved_sectors >= 1 && g.fat_count >= 1 && g.fat_count <= 4 && g.root_entries >= 1 &&
              g.total_sectors > 0 && (g.media == 0xF0 || g.media >= 0xF8) && g.sectors_per_fat > 0;
    // The caller's geometry stays untouched when a check fails.
    if (ok) *out = g;
    return ok;
}

bool complete_geometry(FatGeometry *g, const char **error) {
    const uint64_t first_data =
        g->reserved_sectors + uint64_t(g->fat_count) * g->sectors_per_fat + root_sectors(*g);
    if (first_data >= g->total_sectors) {
        *error = "inconsistent boot sector (no room for data)";
        return false;
    }
    // The division drops a last partial cluster. For 2880 sectors with 33 before the data and one
    // sector a cluster, it gives 2847 clusters, so 12-bit entries.
    const uint64_t clusters = (g->total_sectors - first_data) / g->sectors_per_cluster;
    if (clusters < 1 || clusters >= 65525) {
        *error = clusters < 1 ? "inconsistent boot sector (no clusters)" : "FAT32 is not supported";
        return false;
    }
    // Both fields must be set before the size check below, which reads them through
    // fat_bytes_needed.
    g->clusters = uint32_t(clusters);
    g->fat_bits = clusters < 4085 ? 12 : 16;
    if (uint64_t(g->sectors_per_fat) * g->bytes_per_sector < fat_bytes_needed(*g)) {
        *error = "inconsistent boot sector (FAT too small for the disk)";
        return false;
    }
    return true;
}

uint64_t fat_offset(const FatGeometry &g) {
    return uint64_t(g.reserved_sectors) * g.bytes_per_sector;
}
uint64_t root_offset(const FatGeometry &g) {
    return (g.reserved_sectors + uint64_t(g.fat_count) * g.sectors_per_fat) * g.bytes_per_sector;
}
uint64_t data_offset(const FatGeometry &g) {
    return root_offset(g) + root_sectors(g) * g.bytes_per_sector;
}
uint64_t fat_bytes_needed(const FatGeometry &g) {
    // Two entries come before the first data cluster, so they count too; 2847 clusters need 2849 *
    // 12 bits, rounded up to 4274 bytes.
    return (uint64_t(g.clusters + 2) * uint64_t(g.fat_bits) + 7) / 8;
}

bool fat_entry_at(const uint8_t *fat, size_t size, int fat_bits, uint32_t cluster, uint32_t *value) {
    if (fat_bits == 12) {
        // Two 12-bit entries share three bytes. Cluster 2 starts at byte 3 and takes the low 12
        // bits; cluster 3 starts at byte 4 and takes the high 12.
        size_t off = size_t(cluster) + cluster / 2;
        if (off + 1 >= size) return false;
        uint32_t v = uint32_t(fat[off]) | uint32_t(fat[off + 1]) << 8;
        *value = (cluster & 1) ? v >> 4 : v & 0xFFF;
    } else {
        size_t off = size_t(cluster) * 2;
        if (off + 1 >= size) return false;
        *value = le16(fat + off);
    }
    return true;
}

} // namespace plat
