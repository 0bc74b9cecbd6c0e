// Damaged images: every kind of damage is answered with an error, in
// bounded work, and the sound rest of the disk stays readable.
#include "fatimage_tools.h"

#include <functional>

namespace {

using namespace fatt;
using plat::FatEntry;
using plat::FatImage;
using plat::FatStatus;

constexpr size_t kBig = 5 * 512 + 100; // six clusters on a 1.44 MB disk

struct Made {
    std::vector<uint8_t> bytes;
    Layout layout;
    uint64_t big, sub, small; // root entries
    uint32_t big_cluster, sub_cluster;
};

// A 1.44 MB disk: BIG.BIN of six clusters, SUB\INNER.TXT, SMALL.TXT.
class Damage : public ::testing::Test {
  protected:
    void SetUp() override {
        FATT_NEED_TOOLS();
        img_ = s_.path("d.img");
        host_file(s_.path("big"), pattern(kBig, 7), 1990, 1, 1, 0, 0, 0);
        host_file(s_.path("small"), pattern(50, 8), 1990, 1, 1, 0, 0, 0);
        const std::string m = " -i " + q(img_) + " ";
        ASSERT_TRUE(run(s_, "mkfs.fat -C " + q(img_) + " 1440 -n HURT"));
        ASSERT_TRUE(run(s_, "mcopy -m" + m + q(s_.path("big")) + " ::/BIG.BIN"));
        ASSERT_TRUE(run(s_, "mmd" + m + "::/SUB"));
        ASSERT_TRUE(run(s_, "mcopy -m" + m + q(s_.path("small")) + " ::/SUB/INNER.TXT"));
        ASSERT_TRUE(run(s_, "mcopy -m" + m + q(s_.path("small")) + " ::/SMALL.TXT"));
        d_.bytes = load(img_);
        d_.layout = Layout(d_.bytes);
        const size_t root = d_.layout.root_entries * 32;
        d_.big = find_entry(d_.bytes, d_.layout.root_at, root, "BIG     BIN");
        d_.sub = find_entry(d_.bytes, d_.layout.root_at, root, "SUB        ");
        d_.small = find_entry(d_.bytes, d_.layout.root_at, root, "SMALL   TXT");
        ASSERT_TRUE(d_.big && d_.sub && d_.small);
        d_.big_cluster = entry_cluster(d_.bytes, d_.big);
        d_.sub_cluster = entry_cluster(d_.bytes, d_.sub);
    }

    // Damage the image, open it, and expect `path` to read (file) or list
    // (directory) as damaged, SMALL.TXT still to read, and the work done
    // to stay within one pass over the FAT per call.
    void expect_damaged(const char *what, const std::function<void(Made &)> &patch, const char *path) {
        SCOPED_TRACE(what);
        Made d = d_;
        patch(d);
        save(img_, d.bytes);
        std::string err;
        auto fat = FatImage::open(img_, &err);
        ASSERT_TRUE(fat) << err;
        const uint64_t bound = fat->geometry().clusters + 2;

        FatEntry e;
        uint64_t before = fat->fat_steps();
        FatStatus st = fat->lookup(path, &e);
        if (st == FatStatus::ok && e.is_dir()) {
            std::vector<FatEntry> v;
            st = fat->list(path, &v);
        } else if (st == FatStatus::ok) {
            std::vector<uint8_t> buf(std::min<size_t>(e.size + 1, 65536));
            size_t done = 0;
            st = fat->read(e, 0, buf.data(), buf.size(), &done);
            EXPECT_LE(done, e.size);
            // A read of the start only meets the same damage.
            EXPECT_EQ(fat->read(e, 0, buf.data(), 1, &done), FatStatus::damaged);
        }
        EXPECT_EQ(st, FatStatus::damaged);
        EXPECT_LE(fat->fat_steps() - before, 3 * bound);

        FatEntry small;
        ASSERT_EQ(fat->lookup("SMALL.TXT", &small), FatStatus::ok);
        FatStatus sst;
        EXPECT_EQ(read_all(*fat, small, &sst), pattern(50, 8));
    }

    Scratch s_;
    std::string img_;
    Made d_;
};

TEST_F(Damage, FileChains) {
    auto at = [](Made &d, int i) { return d.big_cluster + uint32_t(i); }; // mkfs.fat leaves it contiguous
    expect_damaged(
        "points to itself", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 2), at(d, 2)); }, "BIG.BIN");
    expect_damaged(
        "loops back to its start", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 3), at(d, 0)); },
        "BIG.BIN");
    expect_damaged(
        "runs past the end of the disk", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 1), 2849); },
        "BIG.BIN");
    expect_damaged(
        "runs into a free cluster", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 1), 0); }, "BIG.BIN");
    expect_damaged(
        "meets a bad cluster", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 0), 0xFF7); }, "BIG.BIN");
    expect_damaged(
        "meets a reserved value", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 0), 1); }, "BIG.BIN");
    expect_damaged(
        "ends before the size is covered", [&](Made &d) { set_fat(d.bytes, d.layout, at(d, 4), 0xFFF); },
        "BIG.BIN");
}

TEST_F(Damage, DirectoryEntries) {
    auto set16 = [](Made &d, uint64_t at, uint32_t v) {
        d.bytes[at] = uint8_t(v);
        d.bytes[at + 1] = uint8_t(v >> 8);
    };
    expect_damaged(
        "first cluster beyond the disk", [&](Made &d) { set16(d, d.big + 26, 4000); }, "BIG.BIN");
    expect_damaged(
        "first cluster 1", [&](Made &d) { set16(d, d.big + 26, 1); }, "BIG.BIN");
    expect_damaged(
        "a file with data and no cluster", [&](Made &d) { set16(d, d.big + 26, 0); }, "BIG.BIN");
    expect_damaged(
        "a size larger than the chain", [&](Made &d) { set16(d, d.big + 28, 20 * 512); }, "BIG.BIN");
    expect_damaged(
        "a size larger than the disk",
        [&](Made &d) {
            d.bytes[d.big + 31] = 0x7F; // about 2 GB
        },
        "BIG.BIN");
    expect_damaged(
        "a subdirectory beyond the disk", [&](Made &d) { set16(d, d.sub + 26, 0xFF0); }, "SUB");
    expect_damaged(
        "a subdirectory without a cluster", [&](Made &d) { set16(d, d.sub + 26, 0); }, "SUB");
}

// A directory walk stops at the end marker, so the subdirectory's first
// cluster is filled with entries first: then its chain must be followed.
void fill_first_cluster(Made &d) {
    const uint64_t c = d.layout.cluster_at(d.sub_cluster);
    for (uint64_t o = c + 3 * 32; o < c + 512; o += 32) {
        std::fill(d.bytes.begin() + std::ptrdiff_t(o), d.bytes.begin() + std::ptrdiff_t(o + 11), 'Q');
        d.bytes[o + 11] = 0x20;
    }
}

TEST_F(Damage, DirectoryChains) {
    expect_damaged(
        "a subdirectory that loops",
        [&](Made &d) {
            fill_first_cluster(d);
            set_fat(d.bytes, d.layout, d.sub_cluster, d.sub_cluster);
        },
        "SUB");
    expect_damaged(
        "a subdirectory chain into a free cluster",
        [&](Made &d) {
            fill_first_cluster(d);
            set_fat(d.bytes, d.layout, d.sub_cluster, 0);
        },
        "SUB");
    expect_damaged(
        "a path through a looping directory",
        [&](Made &d) {
            fill_first_cluster(d);
            set_fat(d.bytes, d.layout, d.sub_cluster, d.sub_cluster);
        },
        "SUB\\NOSUCH.TXT");
}

TEST_F(Damage, TruncatedImages) {
    // Cut inside BIG.BIN: the disk opens, the sound files read, BIG.BIN fails.
    save(img_,
         std::vector<uint8_t>(d_.bytes.begin(),
                              d_.bytes.begin() + std::ptrdiff_t(d_.layout.cluster_at(d_.big_cluster + 3))));
    std::string err;
    auto fat = FatImage::open(img_, &err);
    ASSERT_TRUE(fat) << err;
    FatEntry e;
    ASSERT_EQ(fat->lookup("BIG.BIN", &e), FatStatus::ok);
    std::vector<uint8_t> buf(kBig);
    size_t done = 99;
    EXPECT_EQ(fat->read(e, 0, buf.data(), buf.size(), &done), FatStatus::damaged);
    EXPECT_EQ(done, 3 * 512u); // what the image holds came before the damage
    EXPECT_EQ(fat->read(e, 512, buf.data(), 100, &done), FatStatus::ok);
    EXPECT_EQ(fat->lookup("SMALL.TXT", &e), FatStatus::ok);
    FatStatus st;
    read_all(*fat, e, &st);
    EXPECT_EQ(st, FatStatus::damaged); // its cluster is past the cut

    // Cut inside the root directory: its listing fails, no label is read.
    save(img_,
         std::vector<uint8_t>(d_.bytes.begin(), d_.bytes.begin() + std::ptrdiff_t(d_.layout.root_at + 100)));
    fat = FatImage::open(img_, &err);
    ASSERT_TRUE(fat) << err;
    std::vector<FatEntry> v;
    EXPECT_EQ(fat->list(0, &v), FatStatus::damaged);
    EXPECT_EQ(fat->lookup("BIG.BIN", &e), FatStatus::damaged);
    std::string label;
    EXPECT_EQ(fat->volume_label(&label), FatStatus::damaged);

    // Cut inside the FAT: it opens, and fails where it is needed.
    save(img_, std::vector<uint8_t>(d_.bytes.begin(), d_.bytes.begin() + 512 + 4));
    fat = FatImage::open(img_, &err);
    ASSERT_TRUE(fat) << err;
    EXPECT_EQ(fat->list(0, &v), FatStatus::damaged);
}

TEST_F(Damage, BootSectorsThatDoNotAddUp) {
    struct Case {
        const char *what;
        size_t at;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"sector size 0", 11, {0, 0}},
        {"sector size not a power of two", 11, {0x00, 0x03}},
        {"no sectors per cluster", 13, {0}},
        {"three sectors per cluster", 13, {3}},
        {"no FAT", 16, {0}},
        {"no sectors per FAT", 22, {0, 0}},
        {"FAT too small for the clusters", 22, {1, 0}},
        {"no room for data", 19, {30, 0}},
        {"no root directory", 17, {0, 0}},
    };
    for (const Case &c : cases) {
        Made d = d_;
        std::copy(c.bytes.begin(), c.bytes.end(), d.bytes.begin() + std::ptrdiff_t(c.at));
        std::string err;
        EXPECT_FALSE(FatImage::from_memory(d.bytes.data(), d.bytes.size(), &err)) << c.what;
        EXPECT_FALSE(err.empty()) << c.what;
    }
}

} // namespace
