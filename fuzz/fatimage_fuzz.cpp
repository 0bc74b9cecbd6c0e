// The FAT image reader on any bytes: opening either refuses with a reason
// or gives a disk whose every listing ends, whose reads stay within the
// file and the image, and whose chain walking stays bounded.  Every name
// listed, by the reader and by the disk the DOS services see, is a DOS
// name: only characters of the DOS name set, and it round-trips as an 8.3
// name (through the host layer's name checks and back to the raw field).
//
// An input that starts like a boot sector is the image itself.  Any other
// input is a list of patches (offset, length, bytes) laid over a small
// sound disk built here, so that the fuzzer starts from real structure.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/host/fatimage.h"
#include "platform/host/fatvolume.h"
#include "platform/host/hostfs.h"

namespace {

using plat::FatEntry;
using plat::FatImage;
using plat::FatStatus;

void check(bool ok) {
    if (!ok) abort();
}

// 64 sectors of 512 bytes: one reserved, two FATs of one sector, a root of
// 32 entries, 59 clusters of one sector from cluster 2.
std::vector<uint8_t> sound_disk() {
    std::vector<uint8_t> d(64 * 512);
    const uint8_t boot[] = {0xEB, 0x3C, 0x90, 'F', 'U', 'Z', 'Z', ' ', ' ', ' ',  ' ', 0x00,
                            0x02, 1,    1,    0,   2,   32,  0,   64,  0,   0xF8, 1,   0,
                            9,    0,    2,    0,   0,   0,   0,   0,   0,   0,    0,   0,
                            0,    0,    0x29, 1,   2,   3,   4,   'B', 'O', 'O',  'T', ' '};
    memcpy(d.data(), boot, sizeof boot);
    memcpy(&d[43], "BOOTLABEL  FAT12   ", 19);
    d[510] = 0x55;
    d[511] = 0xAA;
    // FAT12: FILE.BIN 2 -> 5 -> 3 (fragmented), SUB 4 -> 6, INNER.TXT 7.
    uint16_t fat[60] = {0xFF8, 0xFFF, 5, 0xFFF, 6, 3, 0xFFF, 0xFFF};
    for (int copy = 0; copy < 2; ++copy) {
        uint8_t *f = &d[512 * (1 + copy)];
        for (int c = 0; c < 60; c += 2) {
            f[c * 3 / 2] = uint8_t(fat[c]);
            f[c * 3 / 2 + 1] = uint8_t((fat[c] >> 8 & 0x0F) | (fat[c + 1] << 4 & 0xF0));
            f[c * 3 / 2 + 2] = uint8_t(fat[c + 1] >> 4);
        }
    }
    auto entry = [&](uint8_t *e, const char *name, uint8_t attr, uint16_t cluster, uint32_t size) {
        memcpy(e, name, 11);
        e[11] = attr;
        e[22] = 0x00, e[23] = 0x60; // 12:00
        e[24] = 0x21, e[25] = 0x1C; // 1994-01-01
        e[26] = uint8_t(cluster), e[27] = uint8_t(cluster >> 8);
        for (int i = 0; i < 4; ++i)
            e[28 + i] = uint8_t(size >> (8 * i));
    };
    uint8_t *root = &d[3 * 512];
    entry(root, "FUZZ_DISK  ", 0x08, 0, 0);
    entry(root + 32, "\x41\x66\x00\x69\x00\x6C\x00\x65\x00\x2E\x00", 0x0F, 0, 0); // a long-name part
    entry(root + 64, "FILE    BIN", 0x21, 2, 1300);
    entry(root + 96,
          "\xE5"
          "ONE    TXT",
          0x20, 8, 10);
    entry(root + 128, "SUB        ", 0x10, 4, 0);
    entry(root + 160, "HIDDEN  SYS", 0x27, 0, 0);
    uint8_t *sub = &d[(5 + 4 - 2) * 512];
    entry(sub, ".          ", 0x10, 4, 0);
    entry(sub + 32, "..         ", 0x10, 0, 0);
    for (int i = 2; i < 16; ++i)
        entry(sub + 32 * i, "PAD     DAT", 0x20, 0, 0);
    entry(&d[(5 + 6 - 2) * 512], "INNER   TXT", 0x20, 7, 5);
    for (int c = 2; c < 61; ++c)
        if (c != 4 && c != 6) memset(&d[(5 + c - 2) * 512], 'A' + c % 26, 512);
    return d;
}

std::vector<uint8_t> patched(const uint8_t *data, size_t size) {
    static const std::vector<uint8_t> base = sound_disk();
    std::vector<uint8_t> d = base;
    size_t i = 0;
    while (i + 3 <= size) {
        size_t off = size_t(data[i] | data[i + 1] << 8);
        size_t len = data[i + 2];
        i += 3;
        if (len > size - i) len = size - i;
        if (len == 0 && off < 4096) { // a zero-length patch cuts the disk short
            d.resize(off * 8);
            continue;
        }
        for (size_t k = 0; k < len && off + k < d.size(); ++k)
            d[off + k] = data[i + k];
        i += len;
    }
    return d;
}

// A listed name is a DOS name: the host layer takes it as one, a DOS call
// typing it names the same file, and it packs back into its raw field.
void dos_name(const char *name, const uint8_t *raw) {
    char host[13], typed[13], fcb[11];
    check(plat::host_name_to_dos(name, host) && strcmp(host, name) == 0);
    check(plat::user_name_to_dos(name, strlen(name), false, typed) == 0 && strcmp(typed, name) == 0);
    if (raw) {
        plat::name_to_fcb(name, fcb);
        check(memcmp(fcb, raw, 11) == 0);
    }
}

// Walks the disk as the DOS services see it and checks every name of
// every listing.
void walk_volume(plat::Volume &v, plat::Parts &dir, int &budget) {
    std::vector<plat::Found> found;
    if (--budget < 0 || v.list(dir, [](const char *, bool) { return true; }, &found) != 0) return;
    for (const plat::Found &f : found) {
        dos_name(f.name, nullptr);
        plat::NodeInfo info;
        dir.push_back(f.name);
        const int rc = v.stat(dir, &info);
        check(rc == 0 || rc == plat::kImageDamaged);
        if (rc == 0 && info.dir && dir.size() < 6) walk_volume(v, dir, budget);
        dir.pop_back();
    }
}

struct Walker {
    const FatImage &img;
    uint64_t bound; // FAT entries one chain walk may read

    // One call's chain walking stays within `walks` passes over the FAT.
    template <typename F> FatStatus bounded(uint64_t walks, F f) {
        uint64_t before = img.fat_steps();
        FatStatus s = f();
        check(img.fat_steps() - before <= walks * bound);
        return s;
    }

    int budget = 300; // directories and files visited: a tree of cycles stays cheap

    void file(const std::string &path, const FatEntry &e) {
        static uint8_t whole[1 << 16], part[700];
        const size_t n = e.size < sizeof whole ? e.size : sizeof whole;
        size_t done = 0;
        FatStatus s = bounded(1, [&] { return img.read(e, 0, whole, n, &done); });
        check(done <= n);
        if (s == FatStatus::ok) check(done == n);
        // Pieces at offsets across cluster edges agree with the whole.
        for (uint64_t off = 1; off < n; off = off * 3 + 7) {
            size_t got = 0;
            FatStatus ps = bounded(1, [&] { return img.read(e, off, part, sizeof part, &got); });
            check(got <= sizeof part && got <= e.size - off);
            if (ps != FatStatus::ok) continue;
            check(got == (e.size - off < sizeof part ? e.size - off : sizeof part));
            if (s == FatStatus::ok) check(memcmp(part, whole + off, got < n - off ? got : n - off) == 0);
        }
        size_t past = 1;
        check(img.read(e, uint64_t(e.size) + 5, part, 10, &past) == FatStatus::ok && past == 0);
        // The path of listed names finds an entry of that name (with twin
        // names on the way, maybe another one, or none).
        FatEntry again;
        if (bounded(8, [&] { return img.lookup(path, &again); }) == FatStatus::ok)
            check(strcmp(again.name, e.name) == 0);
    }

    void dir(uint32_t cluster, const std::string &path, int depth) {
        if (--budget < 0) return;
        std::vector<FatEntry> v;
        if (bounded(1, [&] { return img.list(cluster, &v); }) != FatStatus::ok) return;
        for (const FatEntry &e : v) {
            check(strlen(e.name) <= 12);
            if (e.is_label()) continue;
            if (strcmp(e.name, ".") == 0 || strcmp(e.name, "..") == 0) {
                check(memcmp(e.raw, e.name[1] ? "..         " : ".          ", 11) == 0);
                continue;
            }
            if (--budget < 0) return;
            dos_name(e.name, e.raw);
            const std::string sub = path + "\\" + e.name;
            if (e.is_dir()) {
                if (depth < 6 && e.first_cluster != 0) dir(e.first_cluster, sub, depth + 1);
                std::vector<FatEntry> w;
                bounded(8, [&] { return img.list(sub, &w); });
            } else {
                file(sub, e);
            }
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::vector<uint8_t> bytes;
    if (size >= 64 && (data[0] == 0xEB || data[0] == 0xE9))
        bytes.assign(data, data + size);
    else
        bytes = patched(data, size);
    std::string error;
    auto img = FatImage::from_memory(bytes.data(), bytes.size(), &error);
    if (!img) {
        check(!error.empty() && error.find('\n') == std::string::npos);
        return 0;
    }
    const auto &g = img->geometry();
    check(g.fat_bits == 12 || g.fat_bits == 16);
    check(g.clusters >= 1 && g.clusters < 65525);
    Walker w{*img, uint64_t(g.clusters) + 2};
    std::string label;
    w.bounded(1, [&] { return img->volume_label(&label); });
    check(label.size() <= 11);
    w.dir(0, "", 0);

    auto vol = plat::make_image_volume(FatImage::from_memory(bytes.data(), bytes.size(), &error));
    plat::Parts root;
    int budget = 300;
    walk_volume(*vol, root, budget);
    return 0;
}
