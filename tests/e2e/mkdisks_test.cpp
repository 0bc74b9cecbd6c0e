// mkdisks end to end: application trees packed into disk sets, as
// directories and as images, installed by install with the machine file
// mkdisks writes; the progress totals; the images as dosfstools and mtools
// see them; and every input mkdisks refuses.
#include "harness.h"
#include "support/tools.h"

#include <sys/stat.h>
#include <sys/time.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <set>

using namespace e2e;

namespace {

// What mkdisks --images and the checks of its images run.
#define NEED_IMAGE_TOOLS() FL_NEED_TOOLS("mkfs.fat", "mcopy", "fsck.fat", "mlabel", "mdir", "mmd")

bool have_tools() {
    return fltools::missing({"mkfs.fat", "mcopy", "fsck.fat", "mlabel", "mdir", "mmd"}).empty();
}

// Control characters as mkdisks shows them in its one-line messages.
std::string shown(const std::string &s) {
    std::string out;
    for (char c : s)
        out += c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
    return out;
}

// A shell command with mtools set up as for a plain DOS disk; its status
// and output.
std::pair<int, std::string> sh(const std::string &cmd, const std::string &tz = "UTC") {
    std::string full =
        "TZ='" + tz + "' MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1 MTOOLSRC=/dev/null " + cmd + " 2>&1";
    FILE *p = popen(full.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;)
        out.append(buf, n);
    int st = p ? pclose(p) : -1;
    return {WIFEXITED(st) ? WEXITSTATUS(st) : -1, out};
}

std::string q(const fs::path &p) {
    return shell_quote(p.string());
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

// Bytes that differ from file to file and along a file.
std::string pattern(size_t n, unsigned seed) {
    std::string s(n, 0);
    for (size_t i = 0; i < n; i++)
        s[i] = (char)((i * 31 + seed * 7 + i / 509) & 0xff);
    return s;
}

// An application tree below m/src: the eight configuration files and
// whatever the case adds; every file and directory gets its own even
// second (the two-second steps of DOS dates).
struct Source {
    const Machine &m;
    unsigned seed = 1;
    void file(const std::string &rel, size_t size) const {
        m.file("src/" + rel, pattern(size, seed + (unsigned)rel.size()));
    }
    void text(const std::string &rel, const std::string &data) const { m.file("src/" + rel, data); }
    void dir(const std::string &rel) const { m.dir("src/" + rel); }
};

void base_tree(const Source &s) {
    for (char c = 'A'; c <= 'H'; c++)
        s.text(std::string("SCREEN") + c + ".CFG",
               std::string("; colours of scheme ") + c + "\r\nTEXT.FORE=7\r\n");
}

void stamp_tree(const fs::path &root) {
    long t = 760000000; // 1994
    std::vector<fs::path> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.push_back(e.path());
    std::sort(all.begin(), all.end());
    for (const fs::path &p : all) {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        lutimes(p.c_str(), tv);
        t += 2 * 3600 + 4;
    }
}

struct Leaf {
    std::string bytes; // "<dir>" for a directory
    long mtime;
    bool operator==(const Leaf &o) const { return bytes == o.bytes && mtime == o.mtime; }
};
std::ostream &operator<<(std::ostream &o, const Leaf &l) {
    return o << l.bytes.size() << " bytes @" << l.mtime;
}

// Every file and directory below root by relative path (as given, or
// upper-cased as DOS names it); directories without their dates when asked.
std::map<std::string, Leaf> tree(const fs::path &root, bool fold = false, bool dir_dates = true) {
    std::map<std::string, Leaf> out;
    if (!fs::exists(root)) return out;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        struct stat st;
        lstat(e.path().c_str(), &st);
        std::string rel = fs::relative(e.path(), root).string();
        bool dir = S_ISDIR(st.st_mode);
        out[fold ? upper(rel) : rel] =
            Leaf{dir ? "<dir>" : read_file(e.path()), dir && !dir_dates ? 0 : (long)st.st_mtime};
    }
    return out;
}

Result mkdisks(const Machine &m, const std::vector<std::string> &args, const std::string &tz = "UTC") {
    return m.run("mkdisks", "", args, "", {"TZ=" + tz});
}

// The disk list as install reads it: title, label and count of each disk.
struct Record {
    std::string title, label;
    int count;
};
std::vector<Record> disk_list(const std::string &text) {
    std::vector<Record> out;
    std::istringstream in(text);
    std::string t, l, c;
    while (std::getline(in, t) && std::getline(in, l) && std::getline(in, c)) {
        auto cr = [](std::string &s) {
            if (!s.empty() && s.back() == '\r') s.pop_back();
        };
        cr(t), cr(l), cr(c);
        out.push_back({t, l, std::stoi(c)});
    }
    return out;
}

// Files of one disk directory in the order mkdisks packs them and mtools
// lists them: the root's files by name, its subdirectories, then the files
// of each subdirectory.
std::vector<std::string> disk_listing(const fs::path &disk) {
    std::vector<std::string> files, dirs, out;
    for (const auto &e : fs::directory_iterator(disk))
        (e.is_directory() ? dirs : files).push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    std::sort(dirs.begin(), dirs.end());
    for (const std::string &f : files)
        out.push_back("::/" + f);
    for (const std::string &d : dirs)
        out.push_back("::/" + d + "/");
    for (const std::string &d : dirs) {
        std::vector<std::string> sub;
        for (const auto &e : fs::directory_iterator(disk / d))
            sub.push_back(e.path().filename().string());
        std::sort(sub.begin(), sub.end());
        for (const std::string &f : sub)
            out.push_back("::/" + d + "/" + f);
    }
    return out;
}

int plain_files(const fs::path &disk) {
    int n = 0;
    for (const auto &e : fs::recursive_directory_iterator(disk))
        n += e.is_regular_file();
    return n;
}

// ---- Sets that install installs ----

struct Pack {
    const char *name;
    int kb;    // 0: the default size
    int disks; // disks the set takes
    std::function<void(const Source &)> make;
    const char *tz = "UTC"; // where the set is made and installed
};

const Pack kPacks[] = {
    {"OneDiskWithInstallerAndLowerCaseNames", 0, 1,
     [](const Source &s) {
         s.text("INSTALL.EXE", "MZ an installer");
         s.file("LEDGER.PRG", 5000);
         s.file("readme.txt", 700); // a lower-case host name is a DOS name
         s.text("EMPTY.DAT", "");
         s.file("ESTIMATE/SAMPLE.EST", 900);
         s.file("files/PARTS.DB", 1500);
         s.file("files/CUSTOMER.DB", 513); // one byte past a cluster
         s.dir("ESTIMATE");
         // Every character DOS allows in a name besides letters and digits;
         // mcopy makes a long name of an apostrophe's, mkdisks a short one.
         s.file("!#$%&().-@^", 20);
         s.file("O'NEIL.TXT", 25);
         s.file("files/D'ARCY.DB", 35);
         s.file("A_`{}~", 30);
         s.file("files/9$X.~1", 40);
     }},
    {"FilesSpansThreeDisksOf360", 360, 3,
     [](const Source &s) {
         s.file("OVERLAY.OVL", 250000);
         for (int i = 0; i < 9; i++)
             s.file("FILES/DATA" + std::to_string(i) + ".DB", 60000 + i * 1000);
         s.file("ESTIMATE/ONE.EST", 30000);
     }},
    {"RootDirectoryFullOf1440", 1440, 2,
     [](const Source &s) {
         // 224 root entries: the label, DISKS.DAT and eight files of
         // disk 1 leave room for 214 more.
         for (int i = 0; i < 230; i++)
             s.file("R" + std::to_string(1000 + i) + ".TXT", 10);
     }},
    {"SubdirectoryClustersOf360", 360, 2,
     [](const Source &s) {
         // 340 of the 354 clusters, then empty files that take only
         // directory entries: 32 a cluster.
         s.file("BIG.DAT", 340 * 1024);
         for (int i = 0; i < 200; i++)
             s.text("FILES/E" + std::to_string(1000 + i) + ".DAT", "");
     }},
    {"TwoDisksOf720", 720, 2,
     [](const Source &s) {
         s.file("A.DAT", 400000);
         s.file("B.DAT", 400000);
         s.file("ESTIMATE/C.EST", 1000);
     }},
    // DOS dates are local time: mtools writes them so, install reads them so.
    {"HalfHourTimeZone", 0, 1,
     [](const Source &s) {
         s.file("A.DAT", 100);
         s.file("FILES/B.DB", 100);
     },
     "IST-5:30"},
    {"TwoDisksOf1200", 1200, 2,
     [](const Source &s) {
         s.file("A.DAT", 700000);
         s.file("B.DAT", 700000);
     }},
    // Stand-in names for the apostrophe's files are names no file has.
    {"StandInNamesTaken", 0, 1,
     [](const Source &s) {
         s.file("MK000001", 10);
         s.file("A'1.TXT", 11);
         s.file("A'2.TXT", 12);
         s.file("FILES/MK000002", 13);
         s.file("FILES/B'1.DB", 14);
         s.file("FILES/B'2.DB", 15);
     }},
    {"OneDiskOf2880", 2880, 1,
     [](const Source &s) {
         s.file("A.DAT", 1400000);
         s.file("B.DAT", 1400000);
         s.file("FILES/C.DB", 100000);
     }},
};

class MkdisksInstall : public ::testing::TestWithParam<std::tuple<Pack, bool>> {};

// A key script for a set of n disks: the screens up to disk 1, then for
// each disk one PEEK per directory entry the copy walks past (install
// looks at the keyboard after each), so the last PEEK of a disk shows its
// last progress line; no startup file changes.
std::string install_keys(const fs::path &out, int n, std::vector<int> *entries) {
    std::string k = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>";
    for (int d = 1; d <= n; d++) {
        if (d > 1) k += "<DISK A " + std::to_string(d) + "><ENTER>";
        int e = plain_files(out / ("disk" + std::to_string(d)));
        entries->push_back(e);
        for (int i = 1; i <= e; i++)
            k += "<PEEK d" + std::to_string(d) + "_" + std::to_string(i) + ">";
    }
    return k + "N<ENTER>N<ENTER>";
}

TEST_P(MkdisksInstall, InstallsTheTreeAsItIs) {
    const Pack &pack = std::get<0>(GetParam());
    const bool images = std::get<1>(GetParam());
    if (images) NEED_IMAGE_TOOLS();
    Machine m;
    Source s{m};
    base_tree(s);
    pack.make(s);
    stamp_tree(m.at("src"));
    const auto before = tree(m.at("src"));

    std::vector<std::string> args;
    if (pack.kb) args = {"--size", std::to_string(pack.kb)};
    if (images) args.push_back("--images");
    args.push_back(m.at("src").string());
    args.push_back(m.at("out").string());
    Result made = mkdisks(m, args, pack.tz);
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(tree(m.at("src")), before) << "SOURCE changed";
    std::set<std::string> top;
    for (const auto &e : fs::directory_iterator(m.root()))
        top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"src", "out", "keys.txt", "stdout.txt", "stderr.txt"}))
        << "written outside OUTDIR";

    // OUTDIR holds the disks, their images, the machine file and drive C.
    const fs::path out = m.at("out");
    std::set<std::string> want{"machine.ini", "c"}, got;
    for (int d = 1; d <= pack.disks; d++) {
        want.insert("disk" + std::to_string(d));
        if (images) want.insert("disk" + std::to_string(d) + ".img");
    }
    for (const auto &e : fs::directory_iterator(out))
        got.insert(e.path().filename().string());
    ASSERT_EQ(got, want) << made.out;

    // The disk list: one record per disk, distinct labels, the counts of
    // the files install copies (disk 1 also delivers pdoxrun3.cfg).
    const std::string list = read_file(out / "disk1/DISKS.DAT");
    std::vector<Record> recs = disk_list(list);
    ASSERT_EQ((int)recs.size(), pack.disks) << list;
    std::set<std::string> labels;
    for (int d = 1; d <= pack.disks; d++) {
        const Record &r = recs[d - 1];
        EXPECT_EQ(r.title, d == 1 ? "SYSTEM DISK 1" : "DISK " + std::to_string(d));
        EXPECT_LE(r.label.size(), 11u);
        EXPECT_TRUE(std::all_of(r.label.begin(), r.label.end(), [](char c) {
            return isupper(c) || isdigit(c);
        })) << r.label;
        labels.insert(r.label);
    }
    EXPECT_EQ((int)labels.size(), pack.disks);
    size_t crlf = 0;
    for (size_t i = 0; (i = list.find("\r\n", i)) != std::string::npos; i += 2)
        crlf++;
    EXPECT_EQ(crlf, std::count(list.begin(), list.end(), '\n')) << "CR LF lines";

    // Every file and directory of every disk is SOURCE's, bytes and date;
    // together the disks hold every file of SOURCE.
    const auto source = tree(m.at("src"), true);
    std::set<std::string> on_disks;
    for (int d = 1; d <= pack.disks; d++)
        for (const auto &[rel, leaf] : tree(out / ("disk" + std::to_string(d)))) {
            if (rel == "DISKS.DAT") continue;
            ASSERT_TRUE(source.count(rel)) << rel;
            EXPECT_EQ(leaf, source.at(rel)) << rel << " on disk " << d;
            if (leaf.bytes != "<dir>") on_disks.insert(rel);
        }
    for (const auto &[rel, leaf] : source) {
        if (leaf.bytes != "<dir>") {
            EXPECT_TRUE(on_disks.count(rel)) << rel << " on no disk";
        }
    }

    if (images) {
        for (int d = 1; d <= pack.disks; d++) {
            const std::string n = std::to_string(d);
            const fs::path img = out / ("disk" + n + ".img");
            EXPECT_EQ((long)fs::file_size(img), pack.kb ? pack.kb * 1024L : 1440 * 1024L);
            auto fsck = sh("fsck.fat -n " + q(img), pack.tz);
            EXPECT_EQ(fsck.first, 0) << fsck.second;
            // The clusters mkdisks counted for the disk are the ones in use.
            long planned = -1, used = -2;
            std::istringstream summary(made.out);
            for (std::string line; std::getline(summary, line);)
                if (line.rfind("disk" + n + " ", 0) == 0)
                    sscanf(line.c_str() + line.find("files") + 5, "%ld", &planned);
            size_t at = fsck.second.find(" clusters");
            if (at != std::string::npos)
                sscanf(fsck.second.c_str() + fsck.second.rfind(' ', fsck.second.rfind('/', at)) + 1, "%ld",
                       &used);
            EXPECT_EQ(planned, used) << made.out << fsck.second;
            auto label = sh("mlabel -s -i " + q(img) + " ::");
            EXPECT_NE(label.second.find("Volume label is " + recs[d - 1].label + " "), std::string::npos)
                << label.second;
            // mtools lists the image as the disk directory is made, in that
            // order, and gives back the same files with the same dates.
            auto dir = sh("mdir -/ -b -i " + q(img) + " ::", pack.tz);
            std::vector<std::string> listed;
            std::istringstream in(dir.second);
            for (std::string line; std::getline(in, line);)
                if (!line.empty()) listed.push_back(line);
            EXPECT_EQ(listed, disk_listing(out / ("disk" + n)));
            const fs::path back = m.at("back" + n);
            fs::create_directories(back);
            ASSERT_EQ(sh("mcopy -s -m -i " + q(img) + " '::*' " + q(back), pack.tz).first, 0);
            EXPECT_EQ(tree(back), tree(out / ("disk" + n)));
            // As few disks as the files fit on in name order: the first file
            // of the next disk does not fit on this one, as mtools finds.
            if (d < pack.disks) {
                auto next = disk_listing(out / ("disk" + std::to_string(d + 1)));
                auto first = std::find_if(next.begin(), next.end(),
                                          [](const std::string &e) { return e.back() != '/'; });
                ASSERT_NE(first, next.end());
                std::string rel = first->substr(3);
                std::string sub = rel.find('/') == std::string::npos ? "" : rel.substr(0, rel.find('/'));
                fs::copy_file(img, m.at("probe.img"), fs::copy_options::overwrite_existing);
                std::string probe = q(m.at("probe.img"));
                bool has_dir = sub.empty() || fs::exists(out / ("disk" + n) / sub);
                bool fits = (has_dir || sh("mmd -i " + probe + " ::/" + sub).first == 0) &&
                            sh("mcopy -i " + probe + " " + q(out / ("disk" + std::to_string(d + 1)) / rel) +
                               " ::/" + (sub.empty() ? "" : sub + "/"))
                                    .first == 0;
                EXPECT_FALSE(fits) << rel << " would still fit on disk " << d;
            }
        }
    }

    // install, with the machine file mkdisks wrote.
    std::vector<int> entries;
    const std::string keys = install_keys(out, pack.disks, &entries);
    Result r = m.run("install", keys, {}, "",
                     {std::string("TZ=") + pack.tz, "DOS_MACHINE=" + (out / "machine.ini").string()});
    ASSERT_EQ(r.status, 0) << r.err << r.dump.all();
    EXPECT_NE(r.dump.row(1).find("FORGE LEDGER installed"), std::string::npos) << r.dump.all();

    // Every disk's progress line keeps the total of its record and ends at it.
    for (int d = 1; d <= pack.disks; d++) {
        for (int i = 1; i <= entries[d - 1]; i++) {
            Dump p = r.snap("d" + std::to_string(d) + "_" + std::to_string(i));
            ASSERT_TRUE(p.ok) << "disk " << d << " entry " << i;
            int n = 0, total = 0;
            ASSERT_EQ(sscanf(p.wtext(2, 21, 30).c_str(), "FILE %d OF %d", &n, &total), 2)
                << "disk " << d << " entry " << i << "\n"
                << p.all();
            EXPECT_EQ(total, recs[d - 1].count) << "disk " << d << " entry " << i;
            if (i == entries[d - 1]) {
                EXPECT_EQ(n, recs[d - 1].count) << "last file of disk " << d;
            }
        }
    }

    // The install directory is SOURCE with DOS names, but for the
    // installer's own files, plus pdoxrun3.cfg (scheme B) and the launchers.
    auto installed = tree(out / "c/FL_EST", false, false);
    for (const char *launcher : {"FL.BAT", "FLTUTOR.BAT"}) {
        EXPECT_TRUE(installed.count(launcher)) << launcher;
        installed.erase(launcher);
    }
    auto expected = tree(m.at("src"), true, false);
    for (char c = 'A'; c <= 'H'; c++)
        expected.erase(std::string("SCREEN") + c + ".CFG");
    expected.erase("INSTALL.EXE");
    expected["PDOXRUN3.CFG"] = tree(m.at("src"))["SCREENB.CFG"];
    expected.emplace("ESTIMATE", Leaf{"<dir>", 0});
    expected.emplace("FILES", Leaf{"<dir>", 0});
    EXPECT_EQ(installed, expected);
}

INSTANTIATE_TEST_SUITE_P(Sets, MkdisksInstall,
                         ::testing::Combine(::testing::ValuesIn(kPacks), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_Images" : "_Directories");
                         });

// ---- The demo ----

TEST(Mkdisks, TitlesAndLabelsOfTheCaller) {
    Machine m;
    Source s{m};
    base_tree(s);
    s.file("A.DAT", 300000);
    s.file("B.DAT", 300000);
    // "src/" and "out/" name the same directories as "src" and "out".
    Result r = mkdisks(m, {"--size", "360", "--title", "Forge Ledger", "--label", "fldisk",
                           m.at("src").string() + "/", m.at("out").string() + "/"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(m.read("out/disk1/DISKS.DAT"),
              "SYSTEM DISK 1\r\nFLDISK1\r\n2\r\nFORGE LEDGER DISK 2\r\nFLDISK2\r\n1\r\n");
    EXPECT_NE(m.read("out/machine.ini").find("disk     = disk2 label=FLDISK2\n"), std::string::npos)
        << m.read("out/machine.ini");
    // Without --label, another set gets other labels.
    s.file("B.DAT", 300001);
    Result other = mkdisks(m, {"--size", "360", m.at("src").string(), m.at("out2").string()});
    ASSERT_EQ(other.status, 0) << other.err;
    Result again = mkdisks(m, {"--size", "360", m.at("src").string(), m.at("out3").string()});
    ASSERT_EQ(again.status, 0) << again.err;
    std::string l2 = disk_list(m.read("out2/disk1/DISKS.DAT")).at(1).label;
    EXPECT_EQ(disk_list(m.read("out3/disk1/DISKS.DAT")).at(1).label, l2) << "the same set, the same labels";
    s.file("B.DAT", 300002);
    Result third = mkdisks(m, {"--size", "360", m.at("src").string(), m.at("out4").string()});
    ASSERT_EQ(third.status, 0) << third.err;
    EXPECT_NE(disk_list(m.read("out4/disk1/DISKS.DAT")).at(1).label, l2);
}

TEST(Mkdisks, DemoSetIsMadeByMkdisks) {
    Machine m;
    fs::path script = fs::path(__FILE__).parent_path().parent_path().parent_path() / "demo" / "make-demo.sh";
    ASSERT_EQ(
        system(("MKDISKS=" + q(FL_BIN_DIR "/mkdisks") + " bash " + q(script) + " " + q(m.root())).c_str()),
        0);
    // The disks hold the application tree, one directory spread over them.
    std::map<std::string, Leaf> disks;
    for (int d = 1; d <= 3; d++)
        for (auto &[rel, leaf] : tree(m.at("disks/disk" + std::to_string(d)), false, false))
            if (leaf.bytes != "<dir>") disks[rel] = leaf;
    EXPECT_FALSE(m.exists("disks/disk4"));
    disks.erase("DISKS.DAT");
    std::map<std::string, Leaf> app;
    for (auto &[rel, leaf] : tree(m.at("app"), true, false))
        if (leaf.bytes != "<dir>") app[rel] = leaf;
    EXPECT_EQ(disks, app);
    EXPECT_EQ(m.read("disks/disk1/DISKS.DAT"),
              "SYSTEM DISK 1\r\nFLDISK1\r\n6\r\nFORGE LEDGER DISK 2\r\nFLDISK2\r\n6\r\n"
              "FORGE LEDGER DISK 3\r\nFLDISK3\r\n3\r\n");
}

// ---- Refusals ----

struct Refusal {
    const char *name;
    std::function<void(const Source &)> make; // on top of a tree mkdisks takes
    std::vector<std::string> options;
    const char *file;           // the file the message names, below src/ ("" for none)
    const char *reason;         // part of the message
    bool outdir_exists = false; // OUTDIR made beforehand, with one file when not_empty
};

const Refusal kRefusals[] = {
    {"LongName",
     [](const Source &s) { s.text("FILES/CUSTOMERS.DATA", "x"); },
     {},
     "FILES/CUSTOMERS.DATA",
     "not an 8.3 DOS name"},
    {"LongBase",
     [](const Source &s) { s.text("LEDGERPROG.EXE", "x"); },
     {},
     "LEDGERPROG.EXE",
     "not an 8.3 DOS name"},
    {"CharacterDosRefuses",
     [](const Source &s) { s.text("A+B.TXT", "x"); },
     {},
     "A+B.TXT",
     "not an 8.3 DOS name"},
    {"DeviceName",
     [](const Source &s) { s.text("FILES/nul.db", "x"); },
     {},
     "FILES/nul.db",
     "a DOS device name"},
    {"TwoNamesUpToCase",
     [](const Source &s) {
         s.text("ESTIMATE/Sample.est", "x");
         s.text("ESTIMATE/SAMPLE.EST", "y");
     },
     {},
     "ESTIMATE/Sample.est",
     "the same DOS name as SAMPLE.EST"},
    {"OtherSubdirectory",
     [](const Source &s) { s.text("DOCS/A.TXT", "x"); },
     {},
     "DOCS",
     "a subdirectory other than ESTIMATE and FILES"},
    {"DirectoryBelowFiles",
     [](const Source &s) { s.dir("FILES/OLD"); },
     {},
     "FILES/OLD",
     "a directory below FILES"},
    {"FileLargerThanADisk",
     [](const Source &s) { s.file("FILES/HUGE.DB", 1457665); },
     {},
     "FILES/HUGE.DB",
     "larger than a 1440 KB disk can hold"},
    {"InstallerTooLargeForDisk1",
     [](const Source &s) { s.file("INSTALL.EXE", 364000); },
     {"--size", "360"},
     "INSTALL.EXE",
     "too large for disk 1"},
    // 350 of the 354 clusters: it fits alone, not beside the list and the
    // eight configuration files.
    {"InstallerTooLargeBesideTheOthers",
     [](const Source &s) { s.file("INSTALL.EXE", 350 * 1024); },
     {"--size", "360"},
     "INSTALL.EXE",
     "too large for disk 1"},
    {"MoreThanNineDisks",
     [](const Source &s) {
         for (int i = 0; i < 10; i++)
             s.file("PART" + std::to_string(i) + ".DAT", 300000);
     },
     {"--size", "360"},
     "",
     "needs 10 disks of 360 KB; a set has at most nine"},
    {"MissingConfigurationFile",
     [](const Source &s) { fs::remove(s.m.at("src/SCREENE.CFG")); },
     {},
     "SCREENE.CFG",
     "missing"},
    {"SymbolicLink",
     [](const Source &s) { fs::create_symlink("/etc/passwd", s.m.at("src/PASSWD.TXT")); },
     {},
     "PASSWD.TXT",
     "a symbolic link"},
    {"DiskListInSource",
     [](const Source &s) { s.text("DISKS.DAT", "x"); },
     {},
     "DISKS.DAT",
     "the disk list is written by mkdisks"},
    {"NameInstallNeverCopies",
     [](const Source &s) { s.text("FILES/XINSTALL.EXE", "x"); },
     {},
     "FILES/XINSTALL.EXE",
     "install never copies"},
    {"FileInstallWrites",
     [](const Source &s) { s.text("FL.BAT", "x"); },
     {},
     "FL.BAT",
     "install writes FL.BAT"},
    {"FileWhereInstallMakesADirectory",
     [](const Source &s) { s.text("FILES", "x"); },
     {},
     "FILES",
     "a file where install makes the directory"},
    {"DateBefore1980",
     [](const Source &s) {
         s.text("OLD.TXT", "x");
         struct timeval tv[2] = {{157766400, 0}, {157766400, 0}}; // 1975
         utimes(s.m.at("src/OLD.TXT").c_str(), tv);
     },
     {},
     "OLD.TXT",
     "dated 1975-01-01, outside the years 1980 to 2107"},
    {"OutdirNotEmpty", [](const Source &) {}, {}, "", "not empty", true},
    {"OutdirIsALink",
     [](const Source &s) {
         s.m.dir("real");
         fs::create_symlink(s.m.at("real"), s.m.at("out"));
     },
     {},
     "",
     "/out: a symbolic link"},
    // Names and labels with line ends are shown escaped, on one line.
    {"NameWithLineBreak",
     [](const Source &s) { s.text("FILES/BAD\r\nNAME.DB", "x"); },
     {},
     "FILES/BAD\r\nNAME.DB",
     "not an 8.3 DOS name"},
    {"LabelWithLineBreak",
     [](const Source &) {},
     {"--label", "AB\nC"},
     "",
     "--label AB\\nC: letters and digits"},
    {"NoFloppySize", [](const Source &) {}, {"--size", "1000"}, "", "not a floppy size"},
};

class MkdisksRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(MkdisksRefuses, BeforeWritingAnything) {
    const Refusal &c = GetParam();
    Machine m;
    Source s{m};
    base_tree(s);
    s.file("LEDGER.PRG", 2000);
    s.file("ESTIMATE/SAMPLE.EST", 100);
    c.make(s);
    if (c.outdir_exists) m.file("out/OLD.TXT", "kept");
    const auto before = tree(m.root());
    std::vector<std::string> args = c.options;
    bool images = std::find(args.begin(), args.end(), "--images") != args.end();
    if (images) NEED_IMAGE_TOOLS();
    // Refused with images too: nothing is made before the checks pass.
    if (!images && have_tools()) args.push_back("--images");
    args.push_back(m.at("src").string());
    args.push_back(m.at("out").string());
    Result r = mkdisks(m, args);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.rfind("mkdisks: ", 0), 0u) << r.err;
    std::string named = *c.file           ? m.at("src/" + std::string(c.file)).string()
                        : c.outdir_exists ? m.at("out").string()
                                          : "";
    if (!named.empty()) {
        EXPECT_NE(r.err.find(shown(named) + ": "), std::string::npos) << r.err;
    }
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    // Nothing written: the machine's folder is as it was, but for the run's
    // own key, screen and output files.
    auto after = tree(m.root());
    for (const char *own : {"keys.txt", "stdout.txt", "stderr.txt"}) {
        after.erase(own);
    }
    auto expect = before;
    expect.erase("keys.txt");
    expect.erase("stdout.txt");
    expect.erase("stderr.txt");
    EXPECT_EQ(after, expect);
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Inputs, MkdisksRefuses, ::testing::ValuesIn(kRefusals),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Mkdisks, OutdirInsideSourceIsRefused) {
    Machine m;
    Source s{m};
    base_tree(s);
    Result r = mkdisks(m, {m.at("src").string(), m.at("src/OUT").string()});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("inside SOURCE"), std::string::npos) << r.err;
    EXPECT_FALSE(m.exists("src/OUT"));
}

// ---- Faults found while writing ----

// Everything in the machine's folder but the run's own files, so that a
// run can be seen to leave nothing behind.
std::set<std::string> top_level(const Machine &m) {
    std::set<std::string> out;
    for (const auto &e : fs::directory_iterator(m.root())) {
        std::string n = e.path().filename().string();
        if (n != "keys.txt" && n != "stdout.txt" && n != "stderr.txt") out.insert(n);
    }
    return out;
}

// The environment with open_faults loaded into the run.  ld.so splits
// LD_PRELOAD at blanks as well as colons, and the build tree may lie under
// a path with blanks: the library goes by its bare name, found through
// LD_LIBRARY_PATH, which is split at colons only.
std::vector<std::string> with_open_faults(std::vector<std::string> env) {
    const fs::path lib = FL_OPEN_FAULTS;
    const char *old = getenv("LD_LIBRARY_PATH");
    env.push_back("LD_PRELOAD=" + lib.filename().string());
    env.push_back("LD_LIBRARY_PATH=" + lib.parent_path().string() + (old && *old ? ":" + std::string(old) : ""));
    return env;
}

struct WriteFault {
    const char *name;
    const char *fault; // what open_faults does (FL_FAULT)
    const char *path;  // the path it acts on ends so (FL_FAULT_PATH)
    const char *named; // the file the message names, below the machine's folder
    const char *reason;
};

// With --label nothing is read before the set is written, so each fault
// strikes with part of the set made.  B.DAT goes onto disk 2.
const WriteFault kWriteFaults[] = {
    {"FileBecomesAFifo", "fifo", "/src/B.DAT", "src/B.DAT", "no longer a file"},
    {"FileGrows", "grow", "/src/B.DAT", "src/B.DAT", "changed while mkdisks was packing it"},
    {"FileUnreadable", "deny", "/src/B.DAT", "src/B.DAT", "Permission denied"},
    {"DiskFull", "full", "/disk2/B.DAT", "out/disk2/B.DAT", "No space left on device"},
    {"DiskFullAtTheMachineFile", "full", "/machine.ini", "out/machine.ini", "No space left on device"},
};

class MkdisksWriteFault : public ::testing::TestWithParam<std::tuple<WriteFault, bool>> {};

TEST_P(MkdisksWriteFault, LeavesNothingAndTheRerunWorks) {
    const WriteFault &c = std::get<0>(GetParam());
    const bool outdir_exists = std::get<1>(GetParam());
    Machine m;
    Source s{m};
    base_tree(s);
    s.file("A.DAT", 300000);
    s.file("B.DAT", 300000);
    s.file("FILES/C.DB", 1000);
    if (outdir_exists) m.dir("out");
    const auto before = top_level(m);
    std::vector<std::string> args{"--size", "360", "--label", "FAULT"};
    if (have_tools()) args.push_back("--images");
    args.push_back(m.at("src").string());
    args.push_back(m.at("out").string());
    // A run that blocks is ended, and counts as a failure.
    const char *wrapper = getenv("FL_WRAPPER");
    std::string asan = getenv("ASAN_OPTIONS") ? std::string(getenv("ASAN_OPTIONS")) + ":" : "";
    Result r =
        m.run("mkdisks", "", args, "",
              with_open_faults({"TZ=UTC", std::string("FL_FAULT=") + c.fault, std::string("FL_FAULT_PATH=") + c.path,
                                "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0",
                                std::string("FL_WRAPPER=timeout 60 ") + (wrapper ? wrapper : "")}));
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind("mkdisks: " + m.at(c.named).string() + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(top_level(m), before) << "left behind";
    if (outdir_exists) {
        EXPECT_TRUE(fs::is_empty(m.at("out")));
    }
    // The rerun, with the tree as it is now, is not stopped by the first.
    if (fs::is_fifo(fs::symlink_status(m.at("src/B.DAT")))) fs::remove(m.at("src/B.DAT"));
    s.file("B.DAT", 300000);
    Result again = mkdisks(m, args);
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(disk_list(m.read("out/disk1/DISKS.DAT")).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Faults, MkdisksWriteFault,
                         ::testing::Combine(::testing::ValuesIn(kWriteFaults), ::testing::Bool()),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "_EmptyOutdir" : "_NoOutdir");
                         });

// A tool that fails part way through the images leaves nothing either.
TEST(Mkdisks, ToolFailureLeavesNothing) {
    NEED_IMAGE_TOOLS();
    Machine m;
    Source s{m};
    base_tree(s);
    s.file("A.DAT", 1000);
    m.file("bin/mcopy", "#!/bin/sh\necho 'Disk full' >&2\nexit 1\n");
    fs::permissions(m.at("bin/mcopy"), fs::perms::owner_all);
    const auto before = top_level(m);
    // mkdisks looks for its tools on PATH: the failing mcopy comes first.
    Result r = m.run("mkdisks", "", {"--images", m.at("src").string(), m.at("out").string()}, "",
                     {"TZ=UTC", "PATH=" + m.at("bin").string() + ":" + getenv("PATH")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "mkdisks: " + m.at("out/disk1.img").string() + ": mcopy failed: Disk full\n");
    EXPECT_EQ(top_level(m), before);
}

// A run stopped while it writes the images removes what it had made:
// here mkdisks is stopped while its mcopy runs (a stand-in that says so
// and waits for mkdisks to end).
TEST(Mkdisks, StoppedRunLeavesNothing) {
    NEED_IMAGE_TOOLS();
    for (const char *sig : {"INT", "TERM", "HUP"}) {
        SCOPED_TRACE(sig);
        Machine m;
        Source s{m};
        base_tree(s);
        s.file("A.DAT", 1000);
        m.file("bin/mcopy",
               "#!/bin/sh\ntouch \"$0.ran\"\nwhile kill -0 $PPID 2>/dev/null; do sleep 0.05; done\n");
        fs::permissions(m.at("bin/mcopy"), fs::perms::owner_all);
        m.dir("out");
        const auto before = top_level(m);
        // The wait for mcopy is bounded, and ends when mkdisks does: a run
        // that never reaches it fails the test instead of hanging it.
        const std::string script = "PATH=" + q(m.at("bin")) + ":$PATH " + q(FL_BIN_DIR "/mkdisks") +
                                   " --images src out & n=0; while [ ! -e bin/mcopy.ran ]; do "
                                   "kill -0 $! 2>/dev/null || { echo mkdisks ended before mcopy >&2; exit 1; }; "
                                   "n=$((n + 1)); [ $n -le 1200 ] || { echo mcopy never ran >&2; kill -KILL $!; exit 1; }; "
                                   "sleep 0.05; done; kill -" +
                                   sig + " $!; wait $!; echo $?";
        // Job control, so that the background run does not ignore SIGINT.
        Result r = m.exec({"bash", "-c", "set -m; " + script}, "", "", {"TZ=UTC"});
        EXPECT_EQ(r.out, std::to_string(128 + (std::string(sig) == "INT"    ? 2
                                               : std::string(sig) == "TERM" ? 15
                                                                            : 1)) +
                             "\n")
            << r.err;
        fs::remove(m.at("bin/mcopy.ran"));
        EXPECT_EQ(top_level(m), before);
        EXPECT_TRUE(fs::is_empty(m.at("out")));
    }
}

// An OUTDIR that is a file system of its own cannot be replaced by a
// rename: the set is built inside it, and a fault leaves it empty too.
TEST(Mkdisks, OutdirThatIsAMountPoint) {
    Machine m;
    Source s{m};
    base_tree(s);
    s.file("A.DAT", 300000);
    s.file("B.DAT", 300000);
    m.dir("out");
    if (system(("mount -t tmpfs fl-e2e " + q(m.at("out")) + " 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "mounting a tmpfs is not permitted here";
    struct Unmount {
        fs::path at;
        ~Unmount() { (void)!system(("umount " + q(at)).c_str()); }
    } unmount{m.at("out")};
    const auto before = top_level(m);
    std::vector<std::string> args{
        "--size", "360", "--label", "MNT", m.at("src").string(), m.at("out").string()};
    std::string asan = getenv("ASAN_OPTIONS") ? std::string(getenv("ASAN_OPTIONS")) + ":" : "";
    Result fault = m.run("mkdisks", "", args, "",
                         with_open_faults({"TZ=UTC", "FL_FAULT=full", "FL_FAULT_PATH=/machine.ini",
                                           "ASAN_OPTIONS=" + asan + "verify_asan_link_order=0"}));
    EXPECT_EQ(fault.status, 1);
    EXPECT_EQ(fault.err, "mkdisks: " + m.at("out/machine.ini").string() + ": No space left on device\n");
    EXPECT_TRUE(fs::is_empty(m.at("out")));
    Result r = mkdisks(m, args);
    ASSERT_EQ(r.status, 0) << r.err;
    std::set<std::string> got;
    for (const auto &e : fs::directory_iterator(m.at("out")))
        got.insert(e.path().filename().string());
    EXPECT_EQ(got, (std::set<std::string>{"c", "disk1", "disk2", "machine.ini"}));
    EXPECT_EQ(top_level(m), before);
}

// Directory names that the tools could take for an option or an mtools
// drive are only ever passed to them as paths; the hint names the machine
// file and the installer absolutely, and works from any directory.
TEST(Mkdisks, OutdirNamesToolsMisread) {
    NEED_IMAGE_TOOLS();
    for (const char *out : {"a:b", "-i", "x:y"}) {
        SCOPED_TRACE(out);
        Machine m;
        Source s{m};
        base_tree(s);
        s.file("A.DAT", 1000);
        s.file("FILES/B.DB", 1000);
        m.dir("elsewhere");
        const std::string sub = std::string(out) == "x:y" ? "x:y/out" : out;
        if (sub != out) m.dir(out);
        Result r = mkdisks(m, {"--images", "--", "src", sub});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string machine = (fs::canonical(m.at(sub)) / "machine.ini").string();
        const std::string install = (fs::canonical(FL_BIN_DIR) / "install").string();
        const std::string line = r.out.substr(r.out.rfind("DOS_MACHINE="));
        std::string hint = line.substr(0, line.rfind(" installs the set"));
        EXPECT_EQ(line, hint + " installs the set\n");
        // The shell reads each path as one word; plain ones are left bare.
        EXPECT_EQ(sh("printf '%s\\n' " + hint).second,
                  "DOS_MACHINE=" + machine + "\n" + install + "\n");
        if ((machine + install).find_first_of(" '") == std::string::npos) {
            EXPECT_EQ(hint, "DOS_MACHINE=" + machine + " " + install);
        }
        EXPECT_EQ(sh("fsck.fat -n " + q(m.at(sub + "/disk1.img"))).first, 0);
        // The image set installs, by the hint, from another directory.
        fs::copy_file(m.at(sub + "/machine.ini"), m.at("img.ini"));
        std::vector<int> entries;
        Result inst =
            m.exec({"sh", "-c", hint}, install_keys(m.at(sub), 1, &entries), "elsewhere", {"TZ=UTC"});
        ASSERT_EQ(inst.status, 0) << inst.err;
        EXPECT_TRUE(m.exists(sub + "/c/FL_EST/FILES/B.DB"));
    }
}

// ---- The guide to making a set by hand ----

// docs/distribution-set.md, followed as written: its shell steps in their
// order, the key-script install after a terminal one (started over first,
// as it says), then the images after that.
TEST(DistributionSetGuide, StepsWorkAsWritten) {
    NEED_IMAGE_TOOLS();
    const fs::path doc =
        fs::path(__FILE__).parent_path().parent_path().parent_path() / "docs" / "distribution-set.md";
    const std::string text = read_file(doc);
    std::vector<std::string> blocks;
    for (size_t at = 0; (at = text.find("```sh\n", at)) != std::string::npos;) {
        size_t end = text.find("```", at + 6);
        ASSERT_NE(end, std::string::npos);
        std::string b = text.substr(at + 6, end - at - 6);
        // The installer of this build, wherever the build is.
        const std::string named = "\"$FL\"/build/bin/install";
        for (size_t k; (k = b.find(named)) != std::string::npos;)
            b.replace(k, named.size(), q(FL_BIN_DIR "/install"));
        blocks.push_back(b);
        at = end + 3;
    }
    ASSERT_EQ(blocks.size(), 6u) << "the guide's steps changed: make this test follow them";
    Machine m;
    auto step = [&](std::initializer_list<int> which) {
        std::string script = "set -e\n";
        for (int i : which)
            script += blocks[i];
        return m.exec({"bash", "-c", script}, "", "", {"HOME=" + m.root().string(), "TZ=UTC"});
    };
    const std::string done = "0\n FORGE LEDGER installed - reboot (power off then power on) before starting";
    ASSERT_EQ(step({0}).status, 0);
    // Block 2 is the terminal install: the key script stands in for it.
    Result first = step({3});
    EXPECT_EQ(first.out.substr(0, done.size()), done) << first.out << first.err;
    Result again = step({1, 3});
    EXPECT_EQ(again.out.substr(0, done.size()), done) << again.out << again.err;
    ASSERT_EQ(step({4}).status, 0);
    Result images = step({1, 5});
    EXPECT_EQ(images.out, "0\n") << images.err;
    EXPECT_TRUE(m.exists("myset/hd/c/FL_EST/FILES/CUSTOMER.DB"));
    EXPECT_EQ(m.read("myset/hd/c/AUTOEXEC.FL"), "@ECHO OFF\r\nPATH C:\\DOS\r\n");
}

} // namespace
