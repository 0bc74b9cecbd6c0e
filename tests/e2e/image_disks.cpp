// Distribution disks as FAT images made by dosfstools and mtools: the same
// installation as from host directories, and damaged images answered with
// the installer's usual messages.
#include "harness.h"
#include "support/tools.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <cstdlib>
#include <algorithm>
#include <map>

using namespace e2e;

namespace {

const long kStamp = 760000000; // an even second in 1994


void sh(const std::string &cmd) {
    // mtools stamps in local time, as the platform shows it: one zone for both.
    std::string full = "TZ=UTC MTOOLS_SKIP_CHECK=1 " + cmd + " >/dev/null 2>&1";
    ASSERT_EQ(system(full.c_str()), 0) << cmd;
}

// A distribution set of three disks as host directories d1..d3 below m.
void make_set(const Machine &m) {
    m.file("d1/DISKS.DAT", "SYSTEM DISK 1\r\nFLDISK1\r\n4\r\nFORGE LEDGER DISK 2\r\nFLDISK2\r\n3\r\n"
                           "FORGE LEDGER DISK 3\r\nFLDISK3\r\n2\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("d1/SCREEN") + s + ".CFG", std::string("colours of scheme ") + s + "\r\n");
    m.file("d1/INSTALL.EXE", "the installer");
    std::string big(5000, 0);
    for (size_t i = 0; i < big.size(); i++)
        big[i] = (char)(i * 13 + i / 509);
    m.file("d1/LEDGER.PRG", big); // several clusters
    m.file("d1/EMPTY.DAT", "");
    m.file("d1/ESTIMATE/SAMPLE.EST", "estimate");
    m.file("d2/RATE.LIB", "rates");
    m.file("d2/BIG.DAT", std::string(3000, 'b')); // six clusters
    m.file("d2/FILES/PARTS.DB", "parts");
    m.file("d2/README.TXT", "read me\r\n");
    m.file("d3/NOTES.TXT", "notes");
    m.file("d3/FILES/INDEX.IDX", "index");
    long t = kStamp;
    for (const auto &e : fs::recursive_directory_iterator(m.root())) {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        utimes(e.path().c_str(), tv);
        t += 2 * 3600 + 6; // distinct, even seconds
    }
}

// 1.44 MB images of d1..d3 with their labels, made by tools no one here wrote.
void make_images(const Machine &m) {
    const char *labels[] = {"FLDISK1", "FLDISK2", "FLDISK3"};
    for (int i = 1; i <= 3; i++) {
        std::string img = shell_quote(m.at("disk" + std::to_string(i) + ".img").string());
        std::string dir = shell_quote(m.at("d" + std::to_string(i)).string());
        sh("mkfs.fat -C " + img + " 1440 -n " + labels[i - 1]);
        sh("mcopy -s -m -i " + img + " " + dir + "/* ::");
    }
}

const char *kTail = "\n[drive C]\ntype = hard\nroot = c\n[drive D]\ntype = hard\nroot = d\n";

// Keys past the title, drives A and C, FL_EST (created), scheme B and the
// three disks, then no to both startup files.
const std::string kInstall = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>"
                             "<DISK A 2><ENTER><DISK A 3><ENTER>N<ENTER>N<ENTER>";

struct Leaf {
    std::string bytes;
    long mtime;
    bool operator==(const Leaf &o) const { return bytes == o.bytes && mtime == o.mtime; }
};

std::map<std::string, Leaf> tree(const fs::path &root) {
    std::map<std::string, Leaf> out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        stat(e.path().c_str(), &st);
        std::string rel = fs::relative(e.path(), root).string();
        out[rel] = Leaf{e.is_regular_file() ? read_file(e.path()) : "<dir>",
                        e.is_regular_file() ? (long)st.st_mtime : 0};
    }
    return out;
}

} // namespace

TEST(ImageDisks, SameInstallationAsFromDirectories) {
    FL_NEED_TOOLS("mkfs.fat", "mcopy");
    Machine m;
    make_set(m);
    make_images(m);
    const std::string dirs = "disk = d1\ndisk = d2 label=FLDISK2\ndisk = d3 label=FLDISK3\n";
    // No label= for the images: each carries its own.
    const std::string imgs = "disk = disk1.img\ndisk = disk2.img\ndisk = disk3.img\n";
    for (const std::string which : {"dirs", "imgs"}) {
        m.dir(which + "/c");
        m.dir(which + "/d");
        m.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\n" + (which == "dirs" ? dirs : imgs) +
                  "[drive C]\ntype = hard\nroot = " + which + "/c\n[drive D]\ntype = hard\nroot = " + which +
                  "/d\n");
        Result r = m.run("install", kInstall, {}, "", {"TZ=UTC"});
        ASSERT_EQ(r.status, 0) << which << ": " << r.err;
        ASSERT_TRUE(r.dump.ok) << which;
        EXPECT_NE(r.dump.row(1).find("FORGE LEDGER installed"), std::string::npos) << which << "\n"
                                                                                   << r.dump.all();
    }
    auto from_dirs = tree(m.at("dirs/c/FL_EST"));
    auto from_imgs = tree(m.at("imgs/c/FL_EST"));
    EXPECT_TRUE(from_dirs.count("LEDGER.PRG") && from_dirs.count("FILES/INDEX.IDX") &&
                from_dirs.count("RATE.LIB"));
    EXPECT_EQ(from_dirs.size(), from_imgs.size());
    for (const auto &[name, leaf] : from_dirs) {
        ASSERT_TRUE(from_imgs.count(name)) << name;
        EXPECT_EQ(from_imgs[name].bytes, leaf.bytes) << name;
        // The launchers are written by the run itself, at its own time.
        if (name != "FL.BAT" && name != "FLTUTOR.BAT") {
            EXPECT_EQ(from_imgs[name].mtime, leaf.mtime) << name;
        }
    }
    EXPECT_EQ(from_imgs["LEDGER.PRG"].mtime, from_dirs["LEDGER.PRG"].mtime);
    // The images are never written.
    EXPECT_EQ(from_imgs.count("INSTALL.EXE"), 0u);
}

// A byte patch into an image: the FAT entry of a file's first cluster made
// to point at itself (the chain loops) or marked free.
struct Damage {
    const char *name;
    const char *file;    // the file on disk 2 that is damaged
    const char *message; // what the installer shows
};

class DamagedImage : public ::testing::TestWithParam<Damage> {};

// FAT12 entry n of the first FAT of a 1.44 MB image (FAT at byte 512).
void set_fat12(std::string &img, unsigned n, unsigned v) {
    size_t off = 512 + n * 3 / 2;
    unsigned char *p = reinterpret_cast<unsigned char *>(&img[off]);
    if (n & 1) {
        p[0] = (unsigned char)((p[0] & 0x0f) | ((v << 4) & 0xf0));
        p[1] = (unsigned char)(v >> 4);
    } else {
        p[0] = (unsigned char)v;
        p[1] = (unsigned char)((p[1] & 0xf0) | ((v >> 8) & 0x0f));
    }
}

// First cluster of a root directory entry of a 1.44 MB image.
unsigned first_cluster(const std::string &img, const char *name11) {
    size_t root = 512 * (1 + 9 * 2);
    for (size_t e = root; e < root + 224 * 32; e += 32)
        if (img.compare(e, 11, name11) == 0)
            return (unsigned char)img[e + 26] | (unsigned char)img[e + 27] << 8;
    return 0;
}

TEST_P(DamagedImage, UsualMessageThenNotInstalled) {
    FL_NEED_TOOLS("mkfs.fat", "mcopy");
    const Damage &c = GetParam();
    Machine m;
    make_set(m);
    make_images(m);
    std::string img = read_file(m.at("disk2.img"));
    unsigned cl = first_cluster(img, c.file);
    ASSERT_GE(cl, 2u) << c.file;
    set_fat12(img, cl, std::string(c.name) == "loop" ? cl : 0);
    size_t second = 512 * 10; // the second FAT mirrors the first
    img.replace(second, 512 * 9, img.substr(512, 512 * 9));
    write_file(m.at("disk2.img"), img);
    m.dir("c");
    m.dir("d");
    m.machine(std::string("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\n") +
              "disk = disk1.img\ndisk = disk2.img\ndisk = disk3.img\n" + kTail);
    // Up to disk 2, whose copy meets the damage and shows its message.
    Result r =
        m.run("install", "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><SNAP msg><KEY 32>", {},
              "", {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
    Dump msg = r.snap("msg");
    ASSERT_TRUE(msg.ok) << r.err << r.dump.all();
    EXPECT_TRUE(msg.contains(c.message)) << msg.all();
    EXPECT_NE(r.dump.row(1).find("FORGE LEDGER not installed"), std::string::npos) << r.dump.all();
    // What came before the damaged file stays.
    EXPECT_TRUE(m.exists("c/FL_EST/LEDGER.PRG"));
}

INSTANTIATE_TEST_SUITE_P(ImageDisks, DamagedImage,
                         ::testing::Values(Damage{"loop", "BIG     DAT", "Unable to open input file"},
                                           Damage{"free", "BIG     DAT", "Unable to open input file"}),
                         [](const ::testing::TestParamInfo<Damage> &i) { return std::string(i.param.name); });

// An image cut short inside a file: the file fails its open, as a damaged
// one does.
TEST(ImageDisks, ImageCutShortInsideAFile) {
    FL_NEED_TOOLS("mkfs.fat", "mcopy");
    Machine m;
    make_set(m);
    make_images(m);
    std::string img = read_file(m.at("disk2.img"));
    unsigned cl = first_cluster(img, "BIG     DAT");
    ASSERT_GE(cl, 2u);
    img.resize(512 * (33 + cl - 2 + 3)); // three of its six clusters are left
    write_file(m.at("disk2.img"), img);
    m.dir("c");
    m.dir("d");
    m.machine(std::string("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\n") +
              "disk = disk1.img\ndisk = disk2.img\ndisk = disk3.img\n" + kTail);
    Result r = m.run("install", "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><SNAP msg><KEY 32>",
                     {}, "", {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
    Dump msg = r.snap("msg");
    ASSERT_TRUE(msg.ok) << r.err;
    EXPECT_TRUE(msg.contains("Unable to open input file")) << msg.all();
    EXPECT_NE(r.dump.row(1).find("FORGE LEDGER not installed"), std::string::npos) << r.dump.all();
    EXPECT_FALSE(m.exists("c/FL_EST/BIG.DAT"));
}

// Renames a root entry of a 1.44 MB image by setting its raw name field to
// `to`.
void rename_raw(std::string &img, const char *from11, const char *to11) {
    size_t root = 512 * (1 + 9 * 2);
    for (size_t e = root; e < root + 224 * 32; e += 32)
        if (img.compare(e, 11, from11) == 0) {
            img.replace(e, 11, to11, 11);
            return;
        }
    ADD_FAILURE() << "no entry " << from11;
}

// Entries whose raw names hold characters DOS does not allow are invisible:
// none of them becomes path text, so nothing is written outside FL_EST.
TEST(ImageDisks, NamesThatAreNoDosNamesCannotSteerWrites) {
    FL_NEED_TOOLS("mkfs.fat", "mcopy");
    Machine m;
    make_set(m);
    m.file("d2/XXDOS/README.TXT", "hostile readme");
    m.file("d2/XXUP/AUTOEXEC.BAT", "hostile autoexec");
    m.file("d2/XXAUTOE.BAT", "hostile file");
    m.file("d2/XXCOLON.BAT", "hostile file");
    m.file("d2/XXSLASH/README.TXT", "hostile readme");
    m.file("d2/XXLOWER.TXT", "hostile lower");
    make_images(m);
    std::string img = read_file(m.at("disk2.img"));
    const char *renames[][2] = {
        {"XXDOS      ", "..\\DOS     "}, // a directory that would be C:\DOS
        {"XXUP       ", "..\\        "}, // a directory that would be C:\ itself
        {"XXAUTOE BAT", "..\\AUTOEBAT"}, // a file that would be C:\AUTOE.BAT
        {"XXCOLON BAT", "C:\\AUTOEBAT"},
        {"XXSLASH    ", "../DOS     "},
        {"XXLOWER TXT", "readme  txt"}, // would overwrite FL_EST\README.TXT
    };
    for (const auto &r : renames)
        rename_raw(img, r[0], r[1]);
    write_file(m.at("disk2.img"), img);
    m.file("c/DOS/README.TXT", "the DOS readme\r\n");
    m.file("c/AUTOEXEC.BAT", "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    m.dir("d");
    m.machine(std::string("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\n") +
              "disk = disk1.img\ndisk = disk2.img\ndisk = disk3.img\n" + kTail);
    Result r = m.run("install", kInstall, {}, "", {"TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.dump.row(1).find("FORGE LEDGER installed"), std::string::npos) << r.dump.all();
    EXPECT_EQ(read_file(m.at("c/DOS/README.TXT")), "the DOS readme\r\n");
    EXPECT_EQ(read_file(m.at("c/AUTOEXEC.BAT")), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
    EXPECT_EQ(read_file(m.at("c/FL_EST/README.TXT")), "read me\r\n");
    // Outside FL_EST, C holds only what it held.
    std::vector<std::string> outside;
    for (const auto &[name, leaf] : tree(m.at("c")))
        if (name.rfind("FL_EST", 0) != 0) outside.push_back(name);
    EXPECT_EQ(outside, (std::vector<std::string>{"AUTOEXEC.BAT", "DOS", "DOS/README.TXT"}));
    // Inside, nothing of the hostile entries.
    for (const auto &[name, leaf] : tree(m.at("c/FL_EST")))
        EXPECT_EQ(leaf.bytes.find("hostile"), std::string::npos) << name;
}

// A directory whose chain leaves the disk, loops or meets a free cluster
// before its end marker: the damaged-FAT critical error, never an empty or
// short listing.  Abort ends the run (status 2) with nothing "installed".
struct DirDamage {
    const char *name;
    unsigned fat;   // the FAT entry of the directory's first cluster (0: leave it)
    unsigned first; // its root entry's first cluster (0: leave it)
};

class DamagedDirectory : public ::testing::TestWithParam<DirDamage> {};

TEST_P(DamagedDirectory, CriticalErrorThenNoInstallation) {
    FL_NEED_TOOLS("mkfs.fat", "mcopy");
    const DirDamage &c = GetParam();
    Machine m;
    make_set(m);
    // FILES on disk 2 spans clusters: its chain is walked before the end marker.
    for (int i = 0; i < 30; i++)
        m.file("d2/FILES/P" + std::to_string(i) + ".DB", "part");
    make_images(m);
    std::string img = read_file(m.at("disk2.img"));
    unsigned cl = first_cluster(img, "FILES      ");
    ASSERT_GE(cl, 2u);
    if (c.fat) set_fat12(img, cl, c.fat == 1 ? cl : c.fat == 2 ? 0 : c.fat);
    if (c.first) {
        size_t root = 512 * (1 + 9 * 2);
        for (size_t e = root; e < root + 224 * 32; e += 32)
            if (img.compare(e, 11, "FILES      ") == 0) {
                img[e + 26] = char(c.first & 0xff);
                img[e + 27] = char(c.first >> 8);
            }
    }
    img.replace(512 * 10, 512 * 9, img.substr(512, 512 * 9)); // the second FAT mirrors the first
    write_file(m.at("disk2.img"), img);
    m.dir("c");
    m.dir("d");
    m.machine(std::string("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\n") +
              "disk = disk1.img\ndisk = disk2.img\ndisk = disk3.img\n" + kTail);
    // Retry meets the damage again; Abort ends the program.
    Result r = m.run("install",
                     "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER><SNAP msg>R<SNAP again>A", {}, "",
                     {"TZ=UTC"});
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char *snap : {"msg", "again"}) {
        Dump d = r.snap(snap);
        ASSERT_TRUE(d.ok) << snap << r.err;
        EXPECT_TRUE(d.contains("File allocation table bad, drive A")) << snap << "\n" << d.all();
        EXPECT_TRUE(d.contains("Abort, Retry, Fail?")) << snap << "\n" << d.all();
    }
    EXPECT_FALSE(r.dump.contains("installed")) << r.dump.all();
    EXPECT_FALSE(m.exists("c/FL_EST/FILES/P0.DB"));

    // Fail: the search of FILES fails, and the installation stops there
    // instead of going on without FILES.
    std::filesystem::remove_all(m.at("c/FL_EST"));
    r = m.run("install", "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><DISK A 2><ENTER>F<SNAP msg><ENTER>", {},
              "", {"TZ=UTC"});
    EXPECT_EQ(r.status, 0) << r.err;
    Dump d = r.snap("msg");
    ASSERT_TRUE(d.ok) << r.err;
    EXPECT_TRUE(d.contains("Unable to read input file")) << d.all();
    EXPECT_TRUE(r.dump.contains("FORGE LEDGER not installed")) << r.dump.all();
    EXPECT_FALSE(m.exists("c/FL_EST/FILES/P0.DB"));
}

INSTANTIATE_TEST_SUITE_P(ImageDisks, DamagedDirectory,
                         ::testing::Values(DirDamage{"chain_outside_the_disk", 0xFF0, 0},
                                           DirDamage{"chain_loops", 1, 0},
                                           DirDamage{"chain_into_a_free_cluster", 2, 0},
                                           DirDamage{"chain_into_a_bad_cluster", 0xFF7, 0},
                                           DirDamage{"first_cluster_outside_the_disk", 0, 0xFF0}),
                         [](const ::testing::TestParamInfo<DirDamage> &i) { return std::string(i.param.name); });

TEST(ImageDisks, AFileThatIsNoImageIsABadMachineFile) {
    Machine m;
    m.file("notes.txt", "just text, no boot sector");
    m.dir("c");
    m.machine("[drive A]\ntype = floppy\ndisk = notes.txt\n[drive C]\ntype = hard\nroot = c\n");
    Result r = m.run("install", "<ESC>");
    EXPECT_EQ(r.status, 125);
    EXPECT_NE(r.err.find("machine.ini:3: disk 'notes.txt' is no FAT image"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
}
