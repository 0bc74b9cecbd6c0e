// Disk images for the image reader's tests, made at run time by dosfstools
// and mtools, and byte patches that damage them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

#include "platform/host/fatimage.h"
#include "support/shell_quote.h"
#include "support/tools.h"

// The tools that make the images: without them the test skips, or fails
// under FL_REQUIRE_TOOLS=1.
#define FATT_NEED_TOOLS() FL_NEED_TOOLS("mkfs.fat", "mcopy", "mmd", "mattrib", "mdel", "mlabel")

namespace fatt {

namespace fs = std::filesystem;

// A scratch directory, removed at the end of the test.
class Scratch {
  public:
    Scratch() {
        const char *tmp = getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/fatimage.XXXXXX";
        if (mkdtemp(&tmpl[0])) dir_ = tmpl;
        // The DOS dates that mtools writes are local time: fix the zone.
        setenv("TZ", "UTC", 1);
        tzset();
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
    }
    ~Scratch() {
        std::error_code ec;
        if (!dir_.empty()) fs::remove_all(dir_, ec);
    }
    std::string path(const std::string &name) const { return dir_ + "/" + name; }

  private:
    std::string dir_;
};

// A path as one word of a tool's command line.
inline std::string q(const std::string &path) { return fltest::shell_quote(path); }

// Run a tool; its output goes to a log that a failed check shows.
inline bool run(const Scratch &s, const std::string &cmd) {
    const std::string log = s.path("tool.log");
    int rc = std::system((cmd + " >" + q(log) + " 2>&1").c_str());
    if (rc != 0) {
        std::ifstream in(log);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ADD_FAILURE() << "failed: " << cmd << "\n" << text;
        return false;
    }
    return true;
}

// Bytes that differ from cluster to cluster and file to file.
inline std::vector<uint8_t> pattern(size_t n, unsigned seed) {
    std::vector<uint8_t> v(n);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        v[i] = uint8_t(x >> 16);
    }
    return v;
}

// A host file with these bytes and this modification time (UTC).
inline void host_file(const std::string &path, const std::vector<uint8_t> &bytes, int y, int mo, int d, int h,
                      int mi, int sec) {
    {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    }
    struct tm t = {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = sec;
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = timegm(&t);
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, path.c_str(), ts, 0);
}

inline uint16_t dos_date(int y, int mo, int d) {
    return uint16_t((y - 1980) << 9 | mo << 5 | d);
}
inline uint16_t dos_time(int h, int mi, int sec) {
    return uint16_t(h << 11 | mi << 5 | sec / 2);
}

inline std::vector<uint8_t> load(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void save(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
}

// The layout of a made image, read from its boot sector, to aim patches.
struct Layout {
    uint32_t bps = 0, spc = 0, reserved = 0, fats = 0, fat_sectors = 0, root_entries = 0;
    uint64_t fat_at = 0, root_at = 0, data_at = 0;
    int bits = 12;
    Layout() = default;
    explicit Layout(const std::vector<uint8_t> &img, int fat_bits = 12) {
        bps = img[11] | img[12] << 8;
        spc = img[13];
        reserved = img[14] | img[15] << 8;
        fats = img[16];
        root_entries = img[17] | img[18] << 8;
        fat_sectors = img[22] | img[23] << 8;
        fat_at = uint64_t(reserved) * bps;
        root_at = fat_at + uint64_t(fats) * fat_sectors * bps;
        data_at = root_at + (uint64_t(root_entries) * 32 + bps - 1) / bps * bps;
        bits = fat_bits;
    }
    uint64_t cluster_at(uint32_t c) const { return data_at + uint64_t(c - 2) * spc * bps; }
};

// Offset of the directory entry with this 11-byte name field in the area
// at `at` of `bytes` bytes; 0 when not there.
inline uint64_t find_entry(const std::vector<uint8_t> &img, uint64_t at, size_t bytes, const char name[12]) {
    for (uint64_t o = at; o + 32 <= at + bytes && o + 32 <= img.size(); o += 32)
        if (std::equal(name, name + 11, img.begin() + std::ptrdiff_t(o))) return o;
    return 0;
}

inline uint32_t entry_cluster(const std::vector<uint8_t> &img, uint64_t entry) {
    return img[entry + 26] | img[entry + 27] << 8;
}

// Set a FAT entry in every copy of the FAT.
inline void set_fat(std::vector<uint8_t> &img, const Layout &l, uint32_t cluster, uint32_t value) {
    for (uint32_t f = 0; f < l.fats; ++f) {
        uint64_t base = l.fat_at + uint64_t(f) * l.fat_sectors * l.bps;
        if (l.bits == 16) {
            img[base + cluster * 2] = uint8_t(value);
            img[base + cluster * 2 + 1] = uint8_t(value >> 8);
        } else {
            uint64_t o = base + cluster + cluster / 2;
            if (cluster & 1) {
                img[o] = uint8_t((img[o] & 0x0F) | (value << 4 & 0xF0));
                img[o + 1] = uint8_t(value >> 4);
            } else {
                img[o] = uint8_t(value);
                img[o + 1] = uint8_t((img[o + 1] & 0xF0) | (value >> 8 & 0x0F));
            }
        }
    }
}

inline std::vector<uint8_t> read_all(const plat::FatImage &img, const plat::FatEntry &e,
                                     plat::FatStatus *st) {
    std::vector<uint8_t> out(e.size);
    size_t done = 0;
    *st = img.read(e, 0, out.data(), out.size(), &done);
    out.resize(done);
    return out;
}

} // namespace fatt
