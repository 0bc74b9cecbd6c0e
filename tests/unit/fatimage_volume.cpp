// A FAT image as a disk of the DOS services: what the drive layer sees.
#include "fatimage_tools.h"

#include <cstdio>
#include <unistd.h>

#include "platform/dos.h"
#include "platform/host/fatimage.h"
#include "platform/host/fatvolume.h"

namespace {

using namespace fatt;
using plat::Found;
using plat::NodeInfo;
using plat::Parts;

// Builds a fresh 1.44 MB FAT12 floppy image for each test with the real tools, then drives it
// through the volume and file calls that DOS services use. The expected values come from the
// host-side bytes, dates and sizes that went into the image, not from the reader itself. Tests
// that damage or alter the disk load the image as bytes, patch them at offsets taken from the boot
// sector and save them back. Depending on what is tested, that happens before a volume is opened
// or underneath an open file.
class ImageDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        FATT_NEED_TOOLS();
        img = s.path("disk1.img");
        // The seconds are even because a DOS time counts in steps of two: 16 is stored as 8 and
        // comes back exactly.
        host_file(s.path("a"), pattern(3000, 4), 1992, 2, 29, 13, 14, 16);
        const std::string m = " -i " + q(img) + " ";
        ASSERT_TRUE(run(s, "mkfs.fat -C " + q(img) + " 1440 -n FL_DISK1"));
        ASSERT_TRUE(run(s, "mmd" + m + "::/FILES"));
        // The copy order is deliberately not the name order, so a listing that merely followed the
        // directory would give ZED.DAT first.
        for (const char *n : {"::/FILES/ZED.DAT", "::/FILES/ALPHA.DAT", "::/FILES/MID.SYS", "::/SETUP.EXE"})
            ASSERT_TRUE(run(s, "mcopy -m" + m + q(s.path("a")) + " " + n));
        ASSERT_TRUE(run(s, "mattrib" + m + "+h +s ::/FILES/MID.SYS"));
    }
    // Opens the image as it is on the host now, so patches must be saved before the call. A failed
    // open is only an EXPECT here, because ASSERT cannot return from a function that has a result;
    // callers must assert the pointer before using it.
    std::unique_ptr<plat::Volume> volume(std::string *label = nullptr) {
        std::string err;
        auto v = plat::make_image_volume(img, label, &err);
        EXPECT_TRUE(v) << err;
        return v;
    }
    Scratch s;
    std::string img;
};

TEST_F(ImageDisk, ListsInNameOrderWithDetailsAndReadsThroughAHandle) {
    std::string label;
    auto v = volume(&label);
    ASSERT_TRUE(v);
    EXPECT_EQ(label, "FL_DISK1");

    std::vector<Found> found;
    // The filter accepts every name, so the dot entries must be left out by the listing itself.
    ASSERT_EQ(v->list(
                  {"FILES"}, [](const char *, bool) { return true; }, &found),
              0);
    ASSERT_EQ(found.size(), 3u); // no "." or ".."
    EXPECT_STREQ(found[0].name, "ALPHA.DAT");
    EXPECT_STREQ(found[1].name, "MID.SYS");
    EXPECT_STREQ(found[2].name, "ZED.DAT");
    EXPECT_EQ(found[1].info.attr, unsigned(DOS_A_ARCH | DOS_A_HIDDEN | DOS_A_SYSTEM));
    EXPECT_EQ(found[0].info.date, dos_date(1992, 2, 29));
    EXPECT_EQ(found[0].info.time, dos_time(13, 14, 16));
    EXPECT_EQ(found[0].info.size, 3000u);
    // FILES passes as a directory and SETUP.EXE by its first letter. The same vector is passed
    // again, and the count of 2 shows that the three earlier results do not stay in it.
    ASSERT_EQ(v->list(
                  {}, [](const char *n, bool dir) { return dir || n[0] == 'S'; }, &found),
              0);
    ASSERT_EQ(found.size(), 2u); // the label is no entry here
    EXPECT_STREQ(found[0].name, "FILES");
    EXPECT_TRUE(found[0].info.dir);

    NodeInfo info;
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(v->open({"FILES", "ZED.DAT"}, DOS_O_RDONLY, &file, &info), 0);
    // The buffer is larger than the 3000-byte file, so the read must stop at the file's size and
    // not at the end of its sixth cluster, byte 3072.
    std::vector<uint8_t> got(4000);
    unsigned n = 0;
    EXPECT_EQ(file->read(got.data(), unsigned(got.size()), &n), 0);
    EXPECT_EQ(file->close(), 0);
    got.resize(n);
    EXPECT_EQ(got, pattern(3000, 4));

    // A missing last name and a missing directory on the way to it have different DOS codes.
    EXPECT_EQ(v->stat({"FILES", "NONE.DAT"}, &info), DOS_E_FILE_NOT_FOUND);
    EXPECT_EQ(v->stat({"NONE", "ZED.DAT"}, &info), DOS_E_PATH_NOT_FOUND);
    EXPECT_EQ(v->list(
                  {"NONE"}, [](const char *, bool) { return true; }, &found),
              DOS_E_PATH_NOT_FOUND);
    uint64_t avail = 0, total = 0;
    ASSERT_TRUE(v->space(&avail, &total));
    // Of 2880 sectors, 1 is the boot sector, 18 hold the two FATs and 14 the root directory, which
    // leaves 2847 clusters of one sector.
    EXPECT_EQ(total, 2847u * 512);
    EXPECT_EQ(avail, total - 1 * 512 - 4 * 3072); // a directory cluster, four files of six clusters
}

TEST_F(ImageDisk, EveryChangeFailsAsOnAWriteProtectedDisk) {
    auto v = volume();
    ASSERT_TRUE(v);
    const auto before = load(img);
    std::unique_ptr<plat::File> fd;
    NodeInfo info;
    EXPECT_EQ(v->open({"SETUP.EXE"}, DOS_O_RDWR, &fd, &info), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->open({"SETUP.EXE"}, DOS_O_WRONLY, &fd, &info), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->creat({"NEW.TXT"}, &fd), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->mkdir({"NEWDIR"}), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->rmdir({"FILES"}), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->unlink({"SETUP.EXE"}), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->rename({"SETUP.EXE"}, {"X.EXE"}), DOS_E_WRITE_PROTECT);
    EXPECT_EQ(v->setattr({"SETUP.EXE"}, DOS_A_RDONLY), DOS_E_WRITE_PROTECT);
    // Comparing the whole image shows that the refused calls left no partial change behind.
    EXPECT_EQ(load(img), before);
}

TEST_F(ImageDisk, DamageAnswersTheDamagedDiskCode) {
    auto bytes = load(img);
    Layout l(bytes);
    uint64_t e = find_entry(bytes, l.root_at, l.root_entries * 32, "SETUP   EXE");
    uint64_t files = find_entry(bytes, l.root_at, l.root_entries * 32, "FILES      ");
    ASSERT_TRUE(e && files);
    // The file's second cluster now points to itself, so its chain never ends. This relies on the
    // copy having placed the first two clusters side by side.
    set_fat(bytes, l, entry_cluster(bytes, e) + 1, entry_cluster(bytes, e) + 1);
    // Little-endian 0x0FF0 is cluster 4080, while the last one on this disk is 2848.
    bytes[files + 26] = 0xF0, bytes[files + 27] = 0x0F; // beyond the disk
    save(img, bytes);
    auto v = volume();
    ASSERT_TRUE(v);
    std::unique_ptr<plat::File> fd;
    NodeInfo info;
    EXPECT_EQ(v->open({"SETUP.EXE"}, DOS_O_RDONLY, &fd, &info), plat::kImageDamaged);
    std::vector<Found> found;
    EXPECT_EQ(v->list(
                  {"FILES"}, [](const char *, bool) { return true; }, &found),
              plat::kImageDamaged);
    // The damage lies in the directory on the path, so the answer must not be that the path is
    // missing.
    EXPECT_EQ(v->stat({"FILES", "ZED.DAT"}, &info), plat::kImageDamaged);
}

// A file is read from the image as it is read, a run of adjacent clusters
// in one read: bytes changed on the image after the open are what a later
// read delivers, and nothing of the file is held anywhere else.
TEST_F(ImageDisk, FilesAreReadFromTheImageAsTheyAreRead) {
    const auto data = pattern(200000, 11);
    host_file(s.path("big"), data, 1994, 1, 1, 0, 0, 0);
    ASSERT_TRUE(run(s, "mcopy -m -i " + q(img) + " " + q(s.path("big")) + " ::/BIG.DAT"));
    std::string err;
    auto owned = plat::FatImage::open(img, &err);
    ASSERT_TRUE(owned) << err;
    // The volume takes over the image below, so this pointer is good only while v lives.
    const plat::FatImage *fat = owned.get();
    auto v = plat::make_image_volume(std::move(owned));
    plat::FatEntry e;
    ASSERT_EQ(fat->lookup("BIG.DAT", &e), plat::FatStatus::ok);

    NodeInfo info;
    std::unique_ptr<plat::File> file;
    ASSERT_EQ(v->open({"BIG.DAT"}, DOS_O_RDONLY, &file, &info), 0);
    EXPECT_EQ(file->size(), 200000);
    std::vector<uint8_t> got(65534);
    unsigned n = 0;
    // Counted after the open, so that only the reads made for the data are compared.
    uint64_t before = fat->image_reads();
    ASSERT_EQ(file->read(got.data(), 65534, &n), 0);
    ASSERT_EQ(n, 65534u);
    EXPECT_EQ(fat->image_reads() - before, 1u); // mcopy wrote it in one run
    EXPECT_TRUE(std::equal(got.begin(), got.end(), data.begin()));

    // Change the bytes of the rest on the image, under the open file.
    auto bytes = load(img);
    Layout l(bytes);
    // The handle's position after the first read. Adding it to the first cluster's offset is right
    // only because the file lies in one run.
    const uint64_t at = l.cluster_at(e.first_cluster) + 65534;
    for (uint64_t i = at; i < at + 1000; ++i)
        bytes[i] = 0x5A;
    // Saving truncates and rewrites the same host file, so the already open image sees the new
    // bytes.
    save(img, bytes);
    ASSERT_EQ(file->read(got.data(), 1000, &n), 0);
    EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + 1000), std::vector<uint8_t>(1000, 0x5A));

    int64_t pos = 0;
    ASSERT_EQ(file->seek(-10, SEEK_END, &pos), 0);
    EXPECT_EQ(pos, 199990);
    ASSERT_EQ(file->read(got.data(), 100, &n), 0);
    EXPECT_EQ(n, 10u); // short only at the end
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, data.end() - 10));
    uint16_t date = 0, time = 0;
    ASSERT_EQ(file->get_time(&date, &time), 0);
    EXPECT_EQ(date, dos_date(1994, 1, 1));
    EXPECT_EQ(file->write(got.data(), 1, &n), DOS_E_ACCESS_DENIED);
    EXPECT_EQ(file->close(), 0);

    // An image that ends inside the file: the open fails; an image cut
    // under an open file: what it still holds is read, then the read fails.
    ASSERT_EQ(v->open({"BIG.DAT"}, DOS_O_RDONLY, &file, &info), 0);
    // Leaves 65534 + 1000 bytes of the file: one full read, one of 1000 bytes, then the failure.
    // The handle is opened before the cut, since an open afterwards is refused.
    bytes.resize(size_t(at + 1000));
    save(img, bytes);
    ASSERT_EQ(file->read(got.data(), 65534, &n), 0);
    ASSERT_EQ(file->read(got.data(), 65534, &n), 0);
    EXPECT_EQ(n, 1000u);
    EXPECT_EQ(file->read(got.data(), 65534, &n), plat::kImageDamaged);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(file->close(), 0);
    // The cut falls in the data area, so the boot sector, FATs and root directory are intact and
    // the volume itself still opens.
    auto cut = volume();
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->open({"BIG.DAT"}, DOS_O_RDONLY, &file, &info), plat::kImageDamaged);
}

// Needs no tools, so it stands outside the fixture and runs even where they are not installed.
TEST(ImageDiskOpen, RefusesAFileThatIsNoImage) {
    Scratch s;
    host_file(s.path("disk1.img"), pattern(4096, 1), 2000, 1, 1, 0, 0, 0);
    std::string err;
    EXPECT_FALSE(plat::make_image_volume(s.path("disk1.img"), nullptr, &err));
    // The message has to name the file that was refused.
    EXPECT_NE(err.find("disk1.img"), std::string::npos);
}

} // namespace
