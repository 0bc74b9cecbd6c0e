// The DOS services never reach outside a drive root, however the host tree
// changes under them: a directory swapped for a link between calls, files
// with a second link outside, pipes and devices under the root.
#include "platform_dos_fixture.h"
#include "support/unix_socket.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <sys/stat.h>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using Dos = DosMachine;

// Lists every entry below dir (links not followed) with its size and
// attribute.
std::vector<std::string> contents(const fs::path &dir) {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator(); ++it) {
        std::string line = fs::relative(it->path(), dir).string();
        if (it->is_regular_file()) line += " " + std::to_string(it->file_size());
        char a[64];
        ssize_t n = lgetxattr(it->path().c_str(), "user.DOSATTRIB", a, sizeof a);
        if (n > 0) line += " attr " + std::string(a, (size_t)n);
        out.push_back(line);
    }
    std::sort(out.begin(), out.end());
    return out;
}

int write_file(const char *path, const char *text) {
    int h;
    int rc = dos_creat(path, &h);
    if (rc) return rc;
    unsigned done;
    rc = dos_write(h, text, (unsigned)strlen(text), &done);
    int rc2 = dos_close(h);
    return rc ? rc : rc2;
}

// A second thread swaps C:\FL_EST\FILES for a link to a folder outside the
// root and back, a fixed number of rounds, while this one creates, cuts,
// opens for writing, renames, deletes, makes directories and sets
// attributes in it.  Whatever the interleaving, nothing appears outside.
TEST_F(Dos, ADirectorySwappedForALinkNeverLeadsOut) {
    file("c/FL_EST/FILES/OLD.DAT", "old");
    fs::create_directories(root / "outside");
    boot();
    const fs::path files = root / "c/FL_EST/FILES", held = root / "c/FL_EST/HELD";
    const auto before = contents(root / "outside");
    const int kRounds = 3000;
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread swapper([&] {
        for (int i = 0; i < kRounds; i++) {
            if (rename(files.c_str(), held.c_str()) != 0) continue;
            symlink((root / "outside").c_str(), files.c_str());
            std::this_thread::yield();
            unlink(files.c_str());
            rename(held.c_str(), files.c_str());
            rounds++;
            std::this_thread::yield();
        }
        done = true;
    });
    int ops = 0;
    while (!done) {
        char name[40];
        snprintf(name, sizeof name, "C:\\FL_EST\\FILES\\F%d.DAT", ops % 50);
        write_file(name, "data");
        int h;
        if (dos_open("C:\\FL_EST\\FILES\\OLD.DAT", DOS_O_WRONLY, &h) == 0) {
            unsigned n;
            dos_write(h, "x", 1, &n);
            dos_close(h);
        }
        dos_setfileattr(name, DOS_A_HIDDEN);
        dos_setfileattr(name, DOS_A_ARCH);
        dos_rename(name, "C:\\FL_EST\\FILES\\MOVED.DAT");
        dos_unlink("C:\\FL_EST\\FILES\\MOVED.DAT");
        dos_mkdir("C:\\FL_EST\\FILES\\SUB");
        dos_rmdir("C:\\FL_EST\\FILES\\SUB");
        ops++;
    }
    swapper.join();
    EXPECT_EQ(rounds.load(), kRounds);
    EXPECT_EQ(contents(root / "outside"), before);
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(files)));
    // Once the swapping stops, the directory is found and written again.
    EXPECT_EQ(write_file("C:\\FL_EST\\FILES\\LAST.DAT", "last"), 0) << ops << " rounds of calls";
    EXPECT_EQ(read("c/FL_EST/FILES/LAST.DAT"), "last");
}

// A file whose inode has a second name outside the root: cutting it for a
// new copy gives the name on the drive a new file, and so does opening it
// for writing or setting its attributes; the outside one keeps its bytes
// and has no attribute.
TEST_F(Dos, CuttingAFileWithASecondLinkLeavesTheOtherAlone) {
    file("outside/KEEP.DAT", "outside bytes");
    file("c/DIR/PLAIN.DAT", "plain");
    fs::create_hard_link(root / "outside/KEEP.DAT", root / "c/DIR/LINKED.DAT");
    boot();
    EXPECT_EQ(write_file("C:\\DIR\\LINKED.DAT", "new"), 0);
    EXPECT_EQ(read("c/DIR/LINKED.DAT"), "new");
    EXPECT_EQ(read("outside/KEEP.DAT"), "outside bytes");
    EXPECT_EQ(fs::hard_link_count(root / "outside/KEEP.DAT"), 1u);
    EXPECT_EQ(xattr("outside/KEEP.DAT"), "(none)");
    // Opened for writing or given attributes, such a file is first made
    // one of its own, with its bytes, attribute and date.
    file("outside/OPEN.DAT", "open me");
    file("outside/ATTR.DAT", "attr me");
    fs::create_hard_link(root / "outside/OPEN.DAT", root / "c/DIR/OPEN.DAT");
    fs::create_hard_link(root / "outside/ATTR.DAT", root / "c/DIR/ATTR.DAT");
    struct timespec old[2] = {{0, UTIME_OMIT}, {946684800, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (root / "c/DIR/OPEN.DAT").c_str(), old, 0), 0);
    int h;
    ASSERT_EQ(dos_open("C:\\DIR\\OPEN.DAT", DOS_O_RDWR, &h), 0);
    unsigned n;
    char got[8] = {};
    EXPECT_EQ(dos_read(h, got, 4, &n), 0);
    EXPECT_STREQ(got, "open");
    unsigned d, t;
    EXPECT_EQ(dos_getftime(h, &d, &t), 0);
    EXPECT_EQ(d >> 9, 20u) << "the date came along";
    EXPECT_EQ(dos_write(h, "ED", 2, &n), 0);
    EXPECT_EQ(dos_close(h), 0);
    EXPECT_EQ(read("c/DIR/OPEN.DAT"), "openEDe");
    EXPECT_EQ(read("outside/OPEN.DAT"), "open me");
    EXPECT_EQ(dos_setfileattr("C:\\DIR\\ATTR.DAT", DOS_A_HIDDEN), 0);
    EXPECT_EQ(attr("C:\\DIR\\ATTR.DAT"), (unsigned)DOS_A_HIDDEN);
    EXPECT_EQ(read("c/DIR/ATTR.DAT"), "attr me");
    EXPECT_EQ(xattr("outside/ATTR.DAT"), "(none)");
    EXPECT_EQ(fs::hard_link_count(root / "outside/ATTR.DAT"), 1u);
    EXPECT_EQ(find_all("C:\\DIR\\*.*", 0x16).size(), 6u) << "no helper file left behind";
    // A file with one link is cut in place, as before.
    struct stat a, b;
    ASSERT_EQ(stat((root / "c/DIR/PLAIN.DAT").c_str(), &a), 0);
    EXPECT_EQ(write_file("C:\\DIR\\PLAIN.DAT", "cut"), 0);
    ASSERT_EQ(stat((root / "c/DIR/PLAIN.DAT").c_str(), &b), 0);
    EXPECT_EQ(a.st_ino, b.st_ino);
    EXPECT_EQ(read("c/DIR/PLAIN.DAT"), "cut");
}

// Pipes, device nodes and sockets under a root: not listed, not found,
// and a name one of them holds can be neither opened nor created (the call
// fails at once instead of hanging in open or writing into a device).
TEST_F(Dos, PipesDevicesAndSocketsAreInvisibleAndNeverOpened) {
    fs::create_directories(root / "c/DIR");
    file("c/DIR/PLAIN.DAT", "x");
    ASSERT_EQ(mkfifo((root / "c/DIR/LEDGER.PRG").c_str(), 0666), 0);
    // A device node needs privilege; without it a second pipe stands in.
    const fs::path dev = root / "c/DIR/CONFIG.SYS";
    if (mknod(dev.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        ASSERT_EQ(mkfifo(dev.c_str(), 0666), 0);
    }
    ASSERT_TRUE(fltest::make_socket_file(root / "c/DIR/SOCK.DAT"));
    boot();
    EXPECT_EQ(find_all("C:\\DIR\\*.*", 0x16), (std::vector<std::string>{"./", "../", "PLAIN.DAT"}));
    for (const char *name : {"C:\\DIR\\LEDGER.PRG", "C:\\DIR\\CONFIG.SYS", "C:\\DIR\\SOCK.DAT"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(attr(name), 0x1000u | DOS_E_FILE_NOT_FOUND);
        int h;
        EXPECT_EQ(dos_open(name, DOS_O_RDONLY, &h), DOS_E_FILE_NOT_FOUND);
        EXPECT_EQ(dos_open(name, DOS_O_WRONLY, &h), DOS_E_FILE_NOT_FOUND);
        EXPECT_EQ(dos_creat(name, &h), DOS_E_ACCESS_DENIED);
    }
    struct stat st;
    ASSERT_EQ(lstat((root / "c/DIR/LEDGER.PRG").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

} // namespace
