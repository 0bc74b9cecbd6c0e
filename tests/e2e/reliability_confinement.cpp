// A hostile distribution disk: host links that lead out of the drive root,
// names DOS cannot have, trees deeper than a DOS path, loops through links.
// The installer never reads or writes outside the drive roots of the
// machine, and every run ends (a watchdog kills a run that does not).
#include "harness.h"
#include "support/unix_socket.h"

#include <functional>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <map>
#include <string>
#include <vector>

namespace {

using e2e::Machine;
using e2e::Result;
namespace fs = std::filesystem;

const std::string kSecret = "secret outside every drive root";
const char *kInstalled = " FORGE LEDGER installed";
const char *kNotInstalled = "FORGE LEDGER not installed";

// Keys past the title, floppy A, target C, FL_EST (created), scheme B and
// disk 1, then no to both startup files.
const std::string kInstall = "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER>N<ENTER>N<ENTER>";
// The same when FL_EST is there already, up to the copy.
const std::string kAgain = "<ENTER><ENTER><ENTER><ENTER><ENTER><ENTER>";

// Maps every file below dir to its contents (links listed, not followed).
std::map<std::string, std::string> tree(const fs::path &dir) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const fs::path &p = it->path();
        std::string rel = fs::relative(p, dir).string();
        if (fs::is_symlink(it->symlink_status()))
            out[rel] = "-> " + fs::read_symlink(p).string();
        else if (fs::is_regular_file(it->symlink_status()))
            out[rel] = e2e::read_file(p);
        else
            out[rel] = "dir";
    }
    return out;
}

struct Case {
    const char *name;
    // Builds the hostile parts: m is the machine, out the folder outside.
    std::function<void(const Machine &m, const fs::path &out)> build;
    std::string keys;    // <SNAP msg> where the message stands
    const char *end;     // first row at the end
    const char *message; // on the "msg" dump, if any
    std::function<void(const Machine &m)> left;
    std::string wrapper = ""; // run under this tool (before FL_WRAPPER's)
};

void PrintTo(const Case &c, std::ostream *os) {
    *os << c.name;
}

void link(const fs::path &target, const fs::path &at) {
    fs::create_directories(at.parent_path());
    fs::create_symlink(target, at);
}

// A special file at `at`: a pipe, a character device (a pipe where making
// devices is not allowed) or a socket.
void special(const fs::path &at, char kind) {
    fs::create_directories(at.parent_path());
    if (kind == 'c' && mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) return;
    if (kind == 's') {
        ASSERT_TRUE(fltest::make_socket_file(at)) << at;
        return;
    }
    ASSERT_EQ(mkfifo(at.c_str(), 0666), 0);
}

class Confinement : public ::testing::TestWithParam<Case> {};

TEST_P(Confinement, NothingOutsideTheRootsAndTheRunEnds) {
    const Case &c = GetParam();
    Machine m;
    // The folder outside every drive root, beside them.
    fs::path out = m.at("outside");
    e2e::write_file(out / "SECRET.DAT", kSecret);
    e2e::write_file(out / "SUB" / "DEEP.DAT", kSecret);
    m.file("d1/DISKS.DAT", "SYSTEM DISK 1\r\nFLDISK1\r\n3\r\n");
    for (char s = 'A'; s <= 'H'; s++)
        m.file(std::string("d1/SCREEN") + s + ".CFG", "scheme\r\n");
    m.file("d1/APP.DAT", "app");
    m.dir("c");
    m.machine("[dos]\nstart = C:\\\n[drive A]\ntype = floppy\ndisk = d1\ninserted = 1\n"
              "[drive C]\ntype = hard\nroot = c\nfree = 20000,4,512\n");
    c.build(m, out);
    const auto before = tree(out);

    // The watchdog: a run that loops is killed after a minute (status 137).
    std::string wrap = "FL_WRAPPER=timeout -s KILL 60";
    if (!c.wrapper.empty()) wrap += " " + c.wrapper;
    if (const char *w = getenv("FL_WRAPPER")) wrap += std::string(" ") + w;
    // ESC ends a run that went back to a prompt after its message.
    Result r = m.run("install", c.keys + "<ESC>", {}, "", {wrap});
    ASSERT_NE(r.status, 137) << "the run did not end";
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.dump.ok);
    EXPECT_EQ(r.dump.row(1).substr(0, strlen(c.end)), c.end) << r.dump.all();
    if (*c.message) {
        EXPECT_TRUE(r.snap("msg").contains(c.message)) << r.snap("msg").all();
    }

    // Nothing outside changed, and nothing from outside arrived on C.
    EXPECT_EQ(tree(out), before);
    for (const auto &f : tree(m.at("c")))
        EXPECT_EQ(f.second.find(kSecret), std::string::npos) << f.first;
    c.left(m);
}

// 8 levels of 8 characters: C:\FL_EST\ and 72 more, past the 79 of a path.
std::string deep_dir() {
    std::string p;
    for (int i = 1; i <= 8; i++)
        p += "LEVEL00" + std::to_string(i) + "/";
    return p;
}

const Case kCases[] = {
    {"file_link_outside",
     [](const Machine &m, const fs::path &out) {
         link(out / "SECRET.DAT", m.at("d1/SECRET.DAT"));
         link(out / "SECRET.DAT", m.at("d1/FILES/LEAK.DAT"));
     },
     kInstall, kInstalled, "",
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
         EXPECT_FALSE(m.exists("c/FL_EST/SECRET.DAT"));
         EXPECT_FALSE(m.exists("c/FL_EST/FILES/LEAK.DAT"));
     }},
    {"directory_link_outside",
     [](const Machine &m, const fs::path &out) {
         link(out, m.at("d1/FILES"));
         link(out / "SUB", m.at("d1/ESTIMATE"));
     },
     kInstall, kInstalled, "",
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
         EXPECT_TRUE(fs::is_empty(m.at("c/FL_EST/FILES")));
         EXPECT_TRUE(fs::is_empty(m.at("c/FL_EST/ESTIMATE")));
     }},
    // A link to the parent of the root is outside; one back to the root
    // from below it is inside: the copy goes into it once and stops at the
    // first file, whose directory the target does not have.
    {"loop_to_parent", [](const Machine &m, const fs::path &) { link("..", m.at("d1/UP")); }, kInstall,
     kInstalled, "", [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST/UP")); }},
    {"loop_inside_root",
     [](const Machine &m, const fs::path &) {
         m.dir("c/FL_EST/FILES");
         link("..", m.at("d1/FILES/BACK"));
     },
     kAgain + "<SNAP msg><SPACE>", kNotInstalled, " Unable to open output file ",
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
         EXPECT_FALSE(m.exists("c/FL_EST/FILES/BACK"));
     }},
    {"link_chain_loop",
     [](const Machine &m, const fs::path &) {
         link("LOOPB", m.at("d1/LOOPA"));
         link("LOOPA", m.at("d1/LOOPB"));
     },
     kInstall, kInstalled, "", [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST/LOOPA")); }},
    // DOS devices: NUL as the install directory is the device, whose
    // directory cannot be made; files of device names on the disk are never
    // reached, so never copied.
    {"device_as_directory", [](const Machine &, const fs::path &) {},
     "<ENTER><ENTER><ENTER><BS><BS><BS><BS><BS><BS>NUL<ENTER><SNAP msg>Y", kNotInstalled,
     " Unable to create directory ",
     [](const Machine &m) {
         EXPECT_TRUE(fs::is_empty(m.at("c")));
     }},
    {"device_names_on_the_disk",
     [](const Machine &m, const fs::path &) {
         m.file("d1/NUL.DAT", "x");
         m.file("d1/con", "x");
         m.file("d1/FILES/LPT1.TXT", "x");
         m.file("d1/AUX/X.DAT", "x");
     },
     kInstall, kInstalled, "",
     [](const Machine &m) {
         EXPECT_FALSE(m.exists("c/FL_EST/NUL.DAT"));
         EXPECT_FALSE(m.exists("c/FL_EST/CON"));
         EXPECT_FALSE(m.exists("c/FL_EST/FILES/LPT1.TXT"));
         EXPECT_FALSE(m.exists("c/FL_EST/AUX"));
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
     }},
    // Names that are no 8.3 names are invisible; a lower-case 8.3 name is
    // seen upper-cased.
    {"names_not_8_3",
     [](const Machine &m, const fs::path &) {
         m.file("d1/longfilename.text", "x");
         m.file("d1/a.b.c", "x");
         m.file("d1/sp ace.dat", "x");
         m.file("d1/.hidden", "x");
         m.file("d1/lower.dat", "lower");
         m.file("d1/verylongdirectory/X.DAT", "x");
     },
     kInstall, kInstalled, "",
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/LOWER.DAT"), "lower");
         std::vector<std::string> names;
         for (const auto &e : fs::directory_iterator(m.at("c/FL_EST")))
             names.push_back(e.path().filename().string());
         std::sort(names.begin(), names.end());
         EXPECT_EQ(names, (std::vector<std::string>{"APP.DAT", "ESTIMATE", "FILES", "FL.BAT", "FLTUTOR.BAT",
                                                    "LOWER.DAT", "PDOXRUN3.CFG"}));
     }},
    {"tree_deeper_than_a_path",
     [](const Machine &m, const fs::path &) {
         m.file("d1/FILES/" + deep_dir() + "DEEP.DAT", "deep");
         m.dir("c/FL_EST/FILES/" + deep_dir());
     },
     kAgain + "<SNAP msg><SPACE>", kNotInstalled, " Path name too long ",
     [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST/FILES/" + deep_dir() + "DEEP.DAT")); }},
    // The target's own subdirectory a link out: DOS does not see it, and
    // making it anew fails rather than writing through the link.
    {"target_link_outside",
     [](const Machine &m, const fs::path &out) {
         link(out / "SUB", m.at("c/FL_EST/FILES"));
         m.dir("c/FL_EST/ESTIMATE");
         m.file("d1/FILES/NEW.DAT", "new");
     },
     "<ENTER><ENTER><ENTER><ENTER><SNAP msg><SPACE>", kNotInstalled, " Unable to create directory ",
     [](const Machine &) {}},
    // The disk list itself a link out: disk 1 is not recognised.
    {"disk_list_link_outside",
     [](const Machine &m, const fs::path &out) {
         fs::remove(m.at("d1/DISKS.DAT"));
         link(out / "SECRET.DAT", m.at("d1/DISKS.DAT"));
     },
     "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><SNAP msg><SPACE>", kNotInstalled, " INCORRECT DISK ",
     [](const Machine &m) { EXPECT_FALSE(m.exists("c/FL_EST/PDOXRUN3.CFG")); }},
    // Target files that share their inode with files outside: replaced,
    // they get a new inode, and the outside files keep their bytes.
    {"hard_links_at_target",
     [](const Machine &m, const fs::path &out) {
         m.dir("c/FL_EST/FILES");
         m.dir("c/FL_EST/ESTIMATE");
         fs::create_hard_link(out / "SECRET.DAT", m.at("c/FL_EST/PDOXRUN3.CFG"));
         fs::create_hard_link(out / "SUB" / "DEEP.DAT", m.at("c/FL_EST/APP.DAT"));
     },
     kAgain + "Y<ENTER>N<ENTER>N<ENTER>", kInstalled, "",
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
         EXPECT_EQ(m.read("c/FL_EST/PDOXRUN3.CFG"), "scheme\r\n");
         EXPECT_EQ(fs::hard_link_count(m.at("outside/SECRET.DAT")), 1u);
     }},
    // Pipes, devices and sockets on the disk are not seen (a pipe used to
    // hang the copy in open).
    {"special_files_on_disk",
     [](const Machine &m, const fs::path &) {
         special(m.at("d1/LEDGER.PRG"), 'p');
         special(m.at("d1/FILES/NULL.DAT"), 'c');
         special(m.at("d1/ESTIMATE/SOCK.DAT"), 's');
     },
     kInstall, kInstalled, "",
     [](const Machine &m) {
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
         EXPECT_FALSE(m.exists("c/FL_EST/LEDGER.PRG"));
         EXPECT_TRUE(fs::is_empty(m.at("c/FL_EST/FILES")));
         EXPECT_TRUE(fs::is_empty(m.at("c/FL_EST/ESTIMATE")));
     }},
    // A pipe holding a target name: never opened, the copy fails at once.
    {"pipe_at_target",
     [](const Machine &m, const fs::path &) {
         m.dir("c/FL_EST/FILES");
         m.dir("c/FL_EST/ESTIMATE");
         special(m.at("c/FL_EST/APP.DAT"), 'p');
     },
     kAgain + "<SNAP msg><SPACE>", kNotInstalled, " Unable to open output file ",
     [](const Machine &m) { EXPECT_EQ(fs::status(m.at("c/FL_EST/APP.DAT")).type(), fs::file_type::fifo); }},
    // A device node holding a target name: nothing is written into it.
    {"device_at_target",
     [](const Machine &m, const fs::path &) {
         m.dir("c/FL_EST/FILES");
         m.dir("c/FL_EST/ESTIMATE");
         special(m.at("c/FL_EST/PDOXRUN3.CFG"), 'c');
     },
     kAgain + "<SNAP msg><SPACE>", kNotInstalled, " Unable to open output file ",
     [](const Machine &m) { EXPECT_FALSE(fs::is_regular_file(m.at("c/FL_EST/PDOXRUN3.CFG"))); }},
    // The host's file size limit (ulimit -f) is a full disk: the message,
    // the dump, and a cut file; the run is not killed by SIGXFSZ.
    {"file_size_limit",
     [](const Machine &m, const fs::path &) { m.file("d1/FILES/BIG.DAT", std::string(200000, 'b')); },
     "<ENTER><ENTER><ENTER><ENTER>Y<ENTER><ENTER><SNAP msg><SPACE>", kNotInstalled, " Disk full error ",
     [](const Machine &m) {
         EXPECT_EQ(fs::file_size(m.at("c/FL_EST/FILES/BIG.DAT")), 100000u);
         EXPECT_EQ(m.read("c/FL_EST/APP.DAT"), "app");
     },
     "prlimit --fsize=100000"},
};

INSTANTIATE_TEST_SUITE_P(Reliability, Confinement, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) { return std::string(i.param.name); });

} // namespace
