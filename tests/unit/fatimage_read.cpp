// The image reader on sound images made by mkfs.fat and mtools.
#include "fatimage_tools.h"
#include "support/case_name.h"

#include <cstring>

namespace {

using namespace fatt;
using plat::FatEntry;
using plat::FatImage;
using plat::FatStatus;

// Keeps the order of the listing, so comparing the result checks the order of the entries as well
// as their names.
std::vector<std::string> names(const std::vector<FatEntry> &v) {
    std::vector<std::string> out;
    for (const FatEntry &e : v)
        out.push_back(e.name);
    return out;
}

struct Format {
    const char *args; // mkfs.fat size and options
    // The FAT entry width the reader must work out for itself from the image.
    int bits;
};

class Formats : public ::testing::TestWithParam<Format> {};

// Every floppy size and a small FAT16 disk: type, label, a subdirectory, a
// file of several clusters, its date.
TEST_P(Formats, ReadsWhatMtoolsWrote) {
    FATT_NEED_TOOLS();
    Scratch s;
    const std::string img = s.path("d.img");
    // Long enough to need a chain: with one 512-byte sector per cluster, 9000 bytes take 18
    // clusters.
    const auto big = pattern(9000, 1);
    host_file(s.path("big.bin"), big, 1994, 3, 15, 10, 20, 30);
    // A DOS time counts seconds in steps of two, so the times used here have even seconds; an odd
    // one would not come back as it was set.
    host_file(s.path("one.txt"), {'h', 'i'}, 2003, 12, 31, 23, 59, 58);
    ASSERT_TRUE(run(s, std::string("mkfs.fat -C ") + q(img) + " " + GetParam().args + " -n DISK_ONE"));
    ASSERT_TRUE(run(s, "mmd -i " + q(img) + " ::/FILES"));
    ASSERT_TRUE(run(s, "mcopy -m -i " + q(img) + " " + q(s.path("big.bin")) + " ::/FILES/BIG.BIN"));
    ASSERT_TRUE(run(s, "mcopy -m -i " + q(img) + " " + q(s.path("one.txt")) + " ::/ONE.TXT"));

    std::string err;
    auto fat = FatImage::open(img, &err);
    ASSERT_TRUE(fat) << err;
    EXPECT_EQ(fat->geometry().fat_bits, GetParam().bits);
    EXPECT_EQ(fat->volume_label(), "DISK_ONE");

    FatEntry e;
    // The path is typed in lower case with a leading backslash, while the entry found reports its
    // stored upper-case name.
    ASSERT_EQ(fat->lookup("\\files\\big.bin", &e), FatStatus::ok);
    EXPECT_STREQ(e.name, "BIG.BIN");
    EXPECT_EQ(e.size, big.size());
    EXPECT_EQ(e.date, dos_date(1994, 3, 15));
    EXPECT_EQ(e.time, dos_time(10, 20, 30));
    FatStatus st;
    EXPECT_EQ(read_all(*fat, e, &st), big);
    EXPECT_EQ(st, FatStatus::ok);

    ASSERT_EQ(fat->lookup("ONE.TXT", &e), FatStatus::ok);
    EXPECT_EQ(e.date, dos_date(2003, 12, 31));
    EXPECT_EQ(e.time, dos_time(23, 59, 58));
    EXPECT_EQ(read_all(*fat, e, &st), (std::vector<uint8_t>{'h', 'i'}));
}

// The width follows from the number of clusters, not from the disk size: FAT12 ends below 4085.
// 8192 KB in one-sector clusters gives over 16000 of them and so FAT16, while the last row holds
// the same size in fewer, larger clusters and stays FAT12.
INSTANTIATE_TEST_SUITE_P(Sizes, Formats,
                         ::testing::Values(Format{"160", 12}, Format{"360", 12}, Format{"720", 12},
                                           Format{"1200", 12}, Format{"1440", 12}, Format{"2880", 12},
                                           Format{"8192 -F 16 -s 1", 16}, Format{"16384 -F 16", 16},
                                           Format{"8192 -F 12", 12}),
                         [](const ::testing::TestParamInfo<Format> &i) {
                             // Test names may hold only letters, digits and underscores, so the
                             // option string with its blanks and dashes goes through case_name
                             // first.
                             return "fat" + std::to_string(i.param.bits) + "_" + fltest::case_name(i.param.args);
                         });

// One 1.44 MB disk with the kinds of entry a distribution disk holds.
class Disk : public ::testing::Test {
  protected:
    // The order of these commands fixes the order of the root entries, which the listing tests
    // compare exactly. A file added or moved here changes those expected lists and the positions
    // they index.
    void SetUp() override {
        FATT_NEED_TOOLS();
        img = s.path("d.img");
        ASSERT_TRUE(run(s, "mkfs.fat -C " + q(img) + " 1440 -n FL_DISK1"));
        host_file(s.path("a"), pattern(100, 2), 1991, 6, 1, 8, 0, 0);
        host_file(s.path("Long File Name.txt"), pattern(10, 3), 1999, 1, 2, 3, 4, 6);
        const std::string m = " -i " + q(img) + " ";
        ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("a")) + " ::/SETUP.EXE"));
        ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("a")) + " ::/HIDDEN.SYS"));
        // Written in the middle but deleted last, so that its dead entry lies between live ones.
        // Deleted earlier, its slot could be taken by one of the files that follow.
        ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("a")) + " ::/GONE.TXT"));
        // The target has no name, so mcopy keeps the long one and stores it in extra entries
        // beside the short name LONGFI~1.TXT.
        ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("Long File Name.txt")) + " ::/"));
        ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("a")) + " ::/NOEXT"));
        ASSERT_TRUE(run(s, "mmd" + m + "::/SUB ::/SUB/DEEP"));
        ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("a")) + " ::/SUB/DEEP/X.DAT"));
        ASSERT_TRUE(run(s, "mattrib" + m + "+h +s +r ::/HIDDEN.SYS"));
        ASSERT_TRUE(run(s, "mdel" + m + "::/GONE.TXT"));
    }
    // Reads the image file as it is now, so a test that has rewritten it calls this again. It
    // returns null after a failure, because a function with a result cannot use ASSERT; callers
    // that go on must check.
    std::unique_ptr<FatImage> open() {
        std::string err;
        auto f = FatImage::open(img, &err);
        EXPECT_TRUE(f) << err;
        return f;
    }
    Scratch s;
    std::string img;
};

TEST_F(Disk, RootListingShowsShortNamesAttributesAndTheLabel) {
    auto fat = open();
    ASSERT_TRUE(fat);
    std::vector<FatEntry> root;
    // Cluster 0 stands for the root directory, which on FAT12 and FAT16 has a fixed place and no
    // cluster of its own.
    ASSERT_EQ(fat->list(0, &root), FatStatus::ok);
    // The deleted file and the long-name entries are left out.
    EXPECT_EQ(names(root), (std::vector<std::string>{"FL_DISK1", "SETUP.EXE", "HIDDEN.SYS", "LONGFI~1.TXT",
                                                     "NOEXT", "SUB"}));
    EXPECT_EQ(root[0].attr & 0x08, 0x08);
    EXPECT_EQ(root[1].attr, 0x20);
    // mattrib adds its three bits to the archive bit that mcopy set, which makes 0x27.
    EXPECT_EQ(root[2].attr, 0x20 | 0x04 | 0x02 | 0x01);
    EXPECT_EQ(root[3].date, dos_date(1999, 1, 2));
    EXPECT_EQ(root[3].time, dos_time(3, 4, 6));
    EXPECT_EQ(root[5].attr & 0x10, 0x10);
    // FAT records a size of 0 for a directory; its length is known only from its chain.
    EXPECT_EQ(root[5].size, 0u);
}

TEST_F(Disk, SubdirectoriesHaveDotEntriesAndPathsResolve) {
    auto fat = open();
    ASSERT_TRUE(fat);
    std::vector<FatEntry> v;
    ASSERT_EQ(fat->list("\\SUB", &v), FatStatus::ok);
    EXPECT_EQ(names(v), (std::vector<std::string>{".", "..", "DEEP"}));
    // Forward slashes, lower case and a trailing separator are accepted as well.
    ASSERT_EQ(fat->list("sub/deep/", &v), FatStatus::ok);
    EXPECT_EQ(names(v), (std::vector<std::string>{".", "..", "X.DAT"}));

    // A missing last name gives not_found, but a missing directory before it, or a file in the
    // place of one, gives path_not_found. The root has no entry of its own, so its name is empty.
    struct Case {
        const char *path;
        FatStatus want;
        const char *name; // of the entry found
    } cases[] = {
        {"\\sub\\DeEp\\x.dat", FatStatus::ok, "X.DAT"},
        {"SUB\\DEEP\\..\\..\\NOEXT", FatStatus::ok, "NOEXT"},
        {"\\..\\..\\SETUP.EXE", FatStatus::ok, "SETUP.EXE"}, // ".." at the root stays there
        {"SUB\\.\\DEEP", FatStatus::ok, "DEEP"},
        {"\\", FatStatus::ok, ""},
        {"SETUP.EXE.", FatStatus::ok, "SETUP.EXE"},
        {"LONGFI~1XYZ.TXTX", FatStatus::ok, "LONGFI~1.TXT"}, // cut to 8.3 as DOS cuts names
        {"GONE.TXT", FatStatus::not_found, ""},
        {"FL_DISK1", FatStatus::not_found, ""}, // the label is no file
        {"NOSUCH\\X.DAT", FatStatus::path_not_found, ""},
        {"SETUP.EXE\\X.DAT", FatStatus::path_not_found, ""},
    };
    for (const Case &c : cases) {
        FatEntry e;
        EXPECT_EQ(fat->lookup(c.path, &e), c.want) << c.path;
        if (c.want == FatStatus::ok) {
            EXPECT_STREQ(e.name, c.name) << c.path;
        }
    }
    EXPECT_EQ(fat->list("SETUP.EXE", &v), FatStatus::not_dir);
    // Here the missing name is itself the directory to list, so the answer is path_not_found where
    // a lookup of it would say not_found.
    EXPECT_EQ(fat->list("NOSUCH", &v), FatStatus::path_not_found);
}

TEST_F(Disk, ReadsAtOffsetsAcrossClusterEdges) {
    auto fat = open();
    ASSERT_TRUE(fat);
    const auto data = pattern(5000, 9);
    host_file(s.path("f"), data, 2000, 1, 1, 0, 0, 0);
    ASSERT_TRUE(run(s, "mcopy -m -i " + q(img) + " " + q(s.path("f")) + " ::/F.BIN"));
    // The image has changed since the first open, so a new reader takes over before F.BIN is
    // looked up.
    fat = open();
    FatEntry e;
    ASSERT_EQ(fat->lookup("F.BIN", &e), FatStatus::ok);
    // Clusters are 512 bytes here, so offset 511 with length 2 takes one byte from each side of an
    // edge, and 1000 to 3999 crosses six edges. At 4990 only 10 of the 100 bytes are left. A read
    // at or past the end succeeds with 0 bytes.
    struct Case {
        uint64_t offset;
        size_t n, want;
    } cases[] = {{0, 512, 512},   {511, 2, 2},   {1000, 3000, 3000},
                 {4990, 100, 10}, {5000, 10, 0}, {9999, 1, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> buf(c.n, 0xAA);
        // Starts at a value no case expects, so a read that forgets to set the count fails even
        // where the answer is 0.
        size_t done = 1234;
        ASSERT_EQ(fat->read(e, c.offset, buf.data(), c.n, &done), FatStatus::ok);
        ASSERT_EQ(done, c.want) << c.offset;
        // The offset is held to the size of the data because an iterator 9999 into 5000 bytes
        // would be undefined, even with nothing to compare.
        EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + std::ptrdiff_t(done),
                               data.begin() + std::ptrdiff_t(std::min<uint64_t>(c.offset, data.size()))))
            << c.offset;
    }
}

// A file written into the hole of a deleted one and past it: a chain that
// jumps over another file's clusters.
TEST_F(Disk, FollowsFragmentedChains) {
    const std::string m = " -i " + q(img) + " ";
    // Each file has its own pattern seed, 20 to 22, so a cluster taken from the wrong file shows
    // up in the comparison.
    for (int i = 0; i < 3; ++i)
        host_file(s.path("p" + std::to_string(i)), pattern(3000, 20 + i), 1995, 5, 5, 5, 5, 4);
    // 7000 bytes need 14 clusters, while deleting P1 frees a run of only six, so the file cannot
    // fit in that hole.
    const auto frag = pattern(7000, 30);
    host_file(s.path("frag"), frag, 1995, 5, 5, 5, 5, 4);
    ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("p0")) + " ::/P0"));
    ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("p1")) + " ::/P1"));
    ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("p2")) + " ::/P2"));
    ASSERT_TRUE(run(s, "mdel" + m + "::/P1"));
    ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("frag")) + " ::/SUB/FRAG"));

    auto fat = open();
    ASSERT_TRUE(fat);
    FatEntry p2, fe;
    ASSERT_EQ(fat->lookup("P2", &p2), FatStatus::ok);
    ASSERT_EQ(fat->lookup("SUB\\FRAG", &fe), FatStatus::ok);
    // Fragmented indeed: it starts before P2 and is longer than the hole.
    ASSERT_LT(fe.first_cluster, p2.first_cluster);
    FatStatus st;
    EXPECT_EQ(read_all(*fat, fe, &st), frag);
    EXPECT_EQ(st, FatStatus::ok);
    // P2 lies in the way of the fragmented file and must still give its own bytes, those of seed
    // 22.
    EXPECT_EQ(read_all(*fat, p2, &st), pattern(3000, 22));
}

// A name field that is no DOS name never becomes a name: the entry is
// invisible to listings and lookups, and the entries after it stay.
TEST_F(Disk, NameFieldsThatAreNoDosNamesAreInvisible) {
    // Kept unchanged: each case patches a fresh copy, so one bad name never carries over into the
    // next.
    const auto sound = load(img);
    Layout l(sound);
    const uint64_t e = find_entry(sound, l.root_at, l.root_entries * 32, "NOEXT      ");
    // Offset 0 is the boot sector and can never be a root entry, so 0 serves as "not found".
    ASSERT_NE(e, 0u);
    // Exactly 11 bytes of each string are copied, so a new case must be padded with blanks to that
    // length. Eight bytes form the name and three the extension, with trailing blanks dropped:
    // "{}~^_`0 9Z " reads as {}~^_`0.9Z.
    struct Case {
        const char *raw; // the 11-byte name field
        const char *shown; // "" when invisible
    } cases[] = {
        {"..\\DOS     ", ""},
        {"..\\        ", ""},
        {"\\DOS       ", ""},
        {"A/B     TXT", ""},
        {"C:X     TXT", ""},
        {"A\x01      TXT", ""},
        {"A\x7F      TXT", ""},
        {"\x1B[2J    TXT", ""},
        {"A.B     TXT", ""},   // a dot inside the name field
        {"ABC     T.T", ""},   // ... or the extension
        {".HIDDEN    ", ""},
        {"..         ", ".."}, // the parent entry stays what it is (a listing leaves it out)
        {"AB CD   TXT", ""},   // a blank inside a field
        {"ABC      XT", ""},
        {"        TXT", ""},   // no name
        {"readme  txt", ""},   // DOS never writes lower case
        {"README  txt", ""},
        {"\x05OEXT      ", ""}, // 0xE5, outside the DOS name set here
        {"CAF\x82    TXT", ""},
        {"A*      TXT", ""},
        {"A?      TXT", ""},
        {"A\"      TXT", ""},
        {"A+      TXT", ""},
        {"A,      TXT", ""},
        {"A;      TXT", ""},
        {"A=      TXT", ""},
        {"A<      TXT", ""},
        {"A>      TXT", ""},
        {"A[      TXT", ""},
        {"A]      TXT", ""},
        {"A|      TXT", ""},
        {"A!#$%&'()-@", "A!#$%&'(.)-@"}, // the punctuation DOS allows
        {"{}~^_`0 9Z ", "{}~^_`0.9Z"},
        {"{}~^_`09Z  ", "{}~^_`09.Z"},
        {"X          ", "X"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        auto bytes = sound;
        std::copy(c.raw, c.raw + 11, bytes.begin() + std::ptrdiff_t(e));
        save(img, bytes);
        auto fat = open();
        ASSERT_TRUE(fat);
        std::vector<FatEntry> root;
        ASSERT_EQ(fat->list(0, &root), FatStatus::ok);
        // The patched entry was NOEXT, so a visible name must appear in its place, between the
        // long-named file and SUB.
        std::vector<std::string> want{"FL_DISK1", "SETUP.EXE", "HIDDEN.SYS", "LONGFI~1.TXT"};
        if (*c.shown) want.push_back(c.shown);
        want.push_back("SUB");
        EXPECT_EQ(names(root), want);
        // Whatever the field holds, no path made of it finds the entry.
        std::string field(c.raw, 11);
        // Three spellings are tried: the raw field, the field with a dot after its eighth byte,
        // and a rooted path cut at the first blank. For "A/B     TXT" the last one is \A/B. A
        // field without a blank is used whole.
        for (const std::string &path : {field, field.substr(0, 8) + "." + field.substr(8),
                                        std::string("\\") + field.substr(0, field.find(' '))}) {
            FatEntry hit;
            const bool found = fat->lookup(path, &hit) == FatStatus::ok;
            if (!*c.shown) {
                // Success alone proves nothing, since a path such as "..\" may rightly lead to the
                // root. What counts is whether it reached the patched entry, known by its first
                // cluster, which the patch leaves as it was.
                EXPECT_FALSE(found && hit.first_cluster == entry_cluster(sound, e)) << path;
            }
        }
        // ".." is left out because a lookup takes it as a step to the parent and not as the name
        // of an entry.
        if (*c.shown && strcmp(c.shown, "..") != 0) {
            FatEntry hit;
            ASSERT_EQ(fat->lookup(c.shown, &hit), FatStatus::ok);
            EXPECT_STREQ(hit.name, c.shown);
        }
    }
}

// Of two entries of one name, a lookup finds the first.
TEST_F(Disk, TwinNamesFindTheFirst) {
    auto bytes = load(img);
    Layout l(bytes);
    const uint64_t hidden = find_entry(bytes, l.root_at, l.root_entries * 32, "HIDDEN  SYS");
    ASSERT_NE(hidden, 0u);
    // Only the name is overwritten. The second entry keeps its hidden, system and read-only bits,
    // and these tell the twins apart below.
    std::copy_n("SETUP   EXE", 11, bytes.begin() + std::ptrdiff_t(hidden));
    save(img, bytes);
    auto fat = open();
    FatEntry hit;
    ASSERT_EQ(fat->lookup("SETUP.EXE", &hit), FatStatus::ok);
    EXPECT_EQ(hit.attr, 0x20); // not the hidden one after it
    // From here on this hides the fixture's scratch directory, which has the same name.
    FatStatus s;
    const plat::FatDir *root = fat->directory(0, &s);
    ASSERT_TRUE(root);
    ASSERT_EQ(root->entries.size(), 6u);
    // One flag for each entry, in disk order, set where a lookup of that name would stop. The
    // label is no file and the twin comes second, so both have 0.
    EXPECT_EQ(std::vector<uint8_t>(root->first.begin(), root->first.end()),
              (std::vector<uint8_t>{0, 1, 0, 1, 1, 1})); // the label, SETUP, its twin, ...
}

TEST_F(Disk, LabelFromRootEntryFirstThenBootSector) {
    auto bytes = load(img);
    Layout l(bytes);
    // A boot-sector label that differs from the root's: the root wins.
    memcpy(&bytes[43], "BOOT_SIDE  ", 11);
    save(img, bytes);
    EXPECT_EQ(open()->volume_label(), "FL_DISK1");

    // Without a root label entry, the boot sector's counts.
    uint64_t e = find_entry(bytes, l.root_at, l.root_entries * 32, "FL_DISK1   ");
    ASSERT_NE(e, 0u);
    // 0xE5 in the first byte marks an entry as deleted; the rest of it stays in place.
    bytes[e] = 0xE5;
    save(img, bytes);
    EXPECT_EQ(open()->volume_label(), "BOOT_SIDE");

    // "NO NAME" there is no label.
    memcpy(&bytes[43], "NO NAME    ", 11);
    // The root label is still deleted in these bytes, so the boot sector is the only source left,
    // and its placeholder must come out as an empty label.
    save(img, bytes);
    EXPECT_EQ(open()->volume_label(), "");
}

TEST(FatLabel, ClearedAndSetByMlabel) {
    FATT_NEED_TOOLS();
    Scratch s;
    const std::string img = s.path("d.img");
    ASSERT_TRUE(run(s, "mkfs.fat -C " + q(img) + " 720 -n FIRST"));
    ASSERT_TRUE(run(s, "mlabel -i " + q(img) + " ::FL_DISK2"));
    std::string err;
    EXPECT_EQ(FatImage::open(img, &err)->volume_label(), "FL_DISK2");
    ASSERT_TRUE(run(s, "mlabel -c -i " + q(img) + " ::"));
    // With no label in the root the reader turns to the boot sector, so an empty answer means that
    // neither place still holds FL_DISK2.
    EXPECT_EQ(FatImage::open(img, &err)->volume_label(), "");
}

// DOS 1.x disks have no parameter block: the FAT's media byte and the size
// of the image say which disk it is.
TEST(FatDetect, OldDisksWithoutParameterBlock) {
    FATT_NEED_TOOLS();
    // The options must give the very layout the reader assumes for that media byte and size. With
    // another root size or cluster size the data area would start elsewhere, and the file would
    // not read back.
    struct Case {
        const char *args;
        uint8_t media;
    } cases[] = {{"160 -s 1 -r 64 -M 0xFE -g 1/8", 0xFE},
                 {"180 -s 1 -r 64 -M 0xFC -g 1/9", 0xFC},
                 {"320 -s 2 -r 112 -M 0xFF -g 2/8", 0xFF},
                 {"360 -s 2 -r 112 -M 0xFD -g 2/9", 0xFD}};
    for (const Case &c : cases) {
        Scratch s;
        const std::string img = s.path("d.img");
        host_file(s.path("f"), pattern(2500, 5), 1983, 3, 8, 12, 0, 0);
        ASSERT_TRUE(run(s, "mkfs.fat -C " + q(img) + " -R 1 -f 2 " + c.args));
        // The file goes in before the block is wiped, so mtools works on an ordinary image.
        ASSERT_TRUE(run(s, "mcopy -m -i " + q(img) + " " + q(s.path("f")) + " ::/COMMAND.COM"));
        auto bytes = load(img);
        // This also clears the media byte at offset 21 and the boot-sector label, which leaves the
        // first byte of the FAT as the only record of the media. The jump in bytes 0 to 2 stays.
        std::fill(bytes.begin() + 3, bytes.begin() + 62, 0); // no parameter block
        save(img, bytes);
        std::string err;
        auto fat = FatImage::open(img, &err);
        ASSERT_TRUE(fat) << c.args << ": " << err;
        EXPECT_FALSE(fat->geometry().has_bpb);
        EXPECT_EQ(fat->geometry().media, c.media);
        FatEntry e;
        ASSERT_EQ(fat->lookup("COMMAND.COM", &e), FatStatus::ok) << c.args;
        FatStatus st;
        EXPECT_EQ(read_all(*fat, e, &st), pattern(2500, 5)) << c.args;
    }
}

TEST(FatDetect, RejectsWhatIsNoFat12OrFat16) {
    FATT_NEED_TOOLS();
    Scratch s;
    std::string err;
    // Found by content, not by name.
    host_file(s.path("text.img"), std::vector<uint8_t>(1474560, 'x'), 2000, 1, 1, 0, 0, 0);
    EXPECT_FALSE(FatImage::open(s.path("text.img"), &err));
    EXPECT_FALSE(err.empty());
    // It begins like a boot sector's jump but ends after two bytes, long before any disk
    // parameters.
    host_file(s.path("tiny.img"), {0xEB, 0x3C}, 2000, 1, 1, 0, 0, 0);
    EXPECT_FALSE(FatImage::open(s.path("tiny.img"), &err));
    EXPECT_FALSE(FatImage::open(s.path("missing.img"), &err));
    EXPECT_FALSE(FatImage::open(s.path(""), &err)); // a directory
    // A sound file system, refused all the same because its FAT entries are 32 bits wide.
    ASSERT_TRUE(run(s, "mkfs.fat -C " + q(s.path("f32.img")) + " 40000 -F 32"));
    EXPECT_FALSE(FatImage::open(s.path("f32.img"), &err));

    // A disk image under any name is one.
    ASSERT_TRUE(run(s, "mkfs.fat -C " + q(s.path("disk1")) + " 1440"));
    EXPECT_TRUE(FatImage::open(s.path("disk1"), &err)) << err;
}

TEST(FatDetect, FromMemoryMatchesTheFile) {
    FATT_NEED_TOOLS();
    Scratch s;
    const std::string img = s.path("d.img");
    ASSERT_TRUE(run(s, "mkfs.fat -C " + q(img) + " 1440 -n MEM"));
    auto bytes = load(img);
    std::string err;
    // The vector is declared before the reader and so outlives it.
    auto fat = FatImage::from_memory(bytes.data(), bytes.size(), &err);
    ASSERT_TRUE(fat) << err;
    EXPECT_EQ(fat->volume_label(), "MEM");
    // Of 2880 sectors, one is the boot sector, 18 hold the two FATs and 14 the 224 root entries,
    // which leaves 2847 clusters of one sector. The label takes a root entry but no cluster, so as
    // many are free.
    EXPECT_EQ(fat->geometry().clusters, 2847u);
    EXPECT_EQ(fat->free_clusters(), 2847u);
}

} // namespace
