// mkdisks: pack an application tree into a distribution disk set that
// install installs as it stands, as directories and as FAT12 floppy images.
//
//   mkdisks [--size KB] [--images] [--title NAME] [--label PREFIX] SOURCE OUTDIR
//
// Everything is checked before the first byte is written; OUTDIR must be
// empty or missing, and nothing outside it is touched.  See docs/mkdisks.md.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "install/install.h"
#include "platform/host/bootsector.h"
#include "platform/portable/dosname.h"

namespace fs = std::filesystem;

namespace {

// Files install writes into the install directory itself.
const char *const kWrittenByInstall[] = {"PDOXRUN3.CFG", "FL.BAT", "FLTUTOR.BAT"};
const char *const kSubdirs[] = {"ESTIMATE", "FILES"};
const int kMaxDisks = 9;      // room in the installer's disk list
const long kMaxCount = 32767; // a disk's file count is a 16-bit signed number

// The standard floppy formats, as mkfs.fat is told to make them.
struct Geometry {
    int kb;
    int sectors_per_cluster;
    int root_entries;
    long clusters; // data clusters of the format
};
const Geometry kFormats[] = {
    {360, 2, 112, 354}, {720, 2, 112, 713}, {1200, 1, 224, 2371}, {1440, 1, 224, 2847}, {2880, 2, 224, 2863},
};

struct Failure {
    std::string text;
};

// While the set is built in its folder beside OUTDIR, messages name the
// paths as they will be in OUTDIR.
std::string g_work, g_outdir;

std::string shown(std::string text) {
    if (g_work.empty()) return text;
    for (size_t at = 0; (at = text.find(g_work, at)) != std::string::npos; at += g_outdir.size())
        text.replace(at, g_work.size(), g_outdir);
    return text;
}

[[noreturn]] void fail(const std::string &what, const std::string &why) {
    throw Failure{shown(what + ": " + why)};
}

// Shows control characters escaped (\n, \r, \t, \xNN), so that a message
// is one line whatever the names in it hold.
std::string one_line(const std::string &s) {
    std::string out;
    for (unsigned char c : s) {
        if (c >= 0x20 && c != 0x7F) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf,
                     c == '\n'   ? "\\n"
                     : c == '\r' ? "\\r"
                     : c == '\t' ? "\\t"
                                 : "\\x%02X",
                     c);
            out += buf;
        }
    }
    return out;
}

// One file of the set: where it lies in SOURCE and where it goes on a disk.
struct Item {
    std::string dir;  // "" for the root, else ESTIMATE or FILES
    std::string name; // DOS name
    fs::path source;
    uint64_t size = 0;
    struct timespec mtime {};
    std::string rel() const { return dir.empty() ? name : dir + "\\" + name; }
};

struct Tree {
    std::vector<Item> fixed;                        // disk 1 only: the eight SCREEN?.CFG, INSTALL.EXE
    std::vector<Item> files;                        // the application, in packing order
    std::map<std::string, struct timespec> subdirs; // date of each subdirectory there is
    struct timespec newest {};
};

bool later(const struct timespec &a, const struct timespec &b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

struct stat lstat_of(const fs::path &p) {
    struct stat st;
    if (lstat(p.c_str(), &st) != 0) fail(p.string(), strerror(errno));
    return st;
}

// Lists the entries of one SOURCE directory with their DOS names, in DOS
// name order, and checks them: 8.3, distinct up to case, no links, and
// nothing but files and (where allowed) directories.
std::vector<std::pair<std::string, fs::path>> dos_entries(const fs::path &dir, bool root) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) fail(dir.string(), ec.message());
    std::sort(entries.begin(), entries.end());
    std::vector<std::pair<std::string, fs::path>> out;
    std::map<std::string, fs::path> seen;
    for (const fs::path &p : entries) {
        struct stat st = lstat_of(p);
        if (S_ISLNK(st.st_mode))
            fail(p.string(), "a symbolic link (mkdisks packs only files and directories)");
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) fail(p.string(), "neither a file nor a directory");
        char dos[13];
        if (!plat::host_name_to_dos(p.filename().c_str(), dos)) fail(p.string(), "not an 8.3 DOS name");
        if (plat::is_device_name(dos))
            fail(p.string(), "a DOS device name (DOS opens the device, not the file)");
        auto [at, fresh] = seen.emplace(dos, p);
        if (!fresh) fail(p.string(), "the same DOS name as " + at->second.filename().string());
        if (S_ISDIR(st.st_mode)) {
            if (!root)
                fail(p.string(), "a directory below " + dir.filename().string() + " (install copies none)");
            if (std::find_if(std::begin(kSubdirs), std::end(kSubdirs),
                             [&](const char *s) { return strcmp(s, dos) == 0; }) == std::end(kSubdirs))
                fail(p.string(), "a subdirectory other than ESTIMATE and FILES");
        }
        out.emplace_back(dos, p);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// A DOS disk holds dates from 1980 to 2107 (local time); mtools would wrap
// others round, so such a date is refused rather than changed.
void check_date(const fs::path &p, const struct timespec &t) {
    struct tm tm;
    time_t s = t.tv_sec;
    if (!localtime_r(&s, &tm) || tm.tm_year + 1900 < 1980 || tm.tm_year + 1900 > 2107) {
        char when[32] = "?";
        strftime(when, sizeof when, "%Y-%m-%d", &tm);
        fail(p.string(), std::string("dated ") + when + ", outside the years 1980 to 2107 a DOS disk holds");
    }
}

Item item_of(const std::string &dir, const std::string &name, const fs::path &p) {
    struct stat st = lstat_of(p);
    check_date(p, st.st_mtim);
    Item it;
    it.dir = dir;
    it.name = name;
    it.source = p;
    it.size = (uint64_t)st.st_size;
    it.mtime = st.st_mtim;
    return it;
}

// Opens a file of SOURCE for reading.  Opening never waits (a FIFO put
// in a file's place would block for a writer), and what was opened must
// still be the file the plan was made for.
int open_source(const Item &it) {
    int fd = open(it.source.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) fail(it.source.string(), strerror(errno));
    struct stat st;
    if (fstat(fd, &st) != 0) {
        close(fd);
        fail(it.source.string(), strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        fail(it.source.string(), "no longer a file (replaced while mkdisks was packing it)");
    }
    if ((uint64_t)st.st_size != it.size) {
        close(fd);
        fail(it.source.string(), "changed while mkdisks was packing it");
    }
    return fd;
}

Tree read_tree(const fs::path &source) {
    Tree t;
    std::vector<Item> root_files;
    std::vector<std::pair<std::string, fs::path>> dirs;
    for (const auto &[name, p] : dos_entries(source, true)) {
        if (fs::is_directory(fs::symlink_status(p))) {
            dirs.emplace_back(name, p);
            continue;
        }
        for (const char *s : kSubdirs)
            if (name == s) fail(p.string(), "a file where install makes the directory " + name);
        for (const char *s : kWrittenByInstall)
            if (name == s) fail(p.string(), "install writes " + name + " itself");
        Item it = item_of("", name, p);
        if (name == "INSTALL.EXE" || (name.size() == 11 && name.compare(0, 6, "SCREEN") == 0 &&
                                      name.compare(7, 4, ".CFG") == 0 && name[6] >= 'A' && name[6] <= 'H'))
            t.fixed.push_back(it);
        else if (name == "DISKS.DAT")
            fail(p.string(), "the disk list is written by mkdisks");
        else if (never_copied(name.c_str()))
            fail(p.string(), "install never copies a file whose name holds an installer file's name");
        else
            root_files.push_back(it);
    }
    for (char s = 'A'; s <= 'H'; s++) {
        std::string want = std::string("SCREEN") + s + ".CFG";
        if (std::none_of(t.fixed.begin(), t.fixed.end(), [&](const Item &i) { return i.name == want; }))
            fail((source / want).string(),
                 "missing (the eight configuration files SCREENA.CFG to SCREENH.CFG)");
    }
    // Root files first, then each subdirectory: the order install copies a disk in.
    t.files = root_files;
    for (const auto &[dname, dp] : dirs) {
        t.subdirs[dname] = lstat_of(dp).st_mtim;
        check_date(dp, t.subdirs[dname]);
        for (const auto &[name, p] : dos_entries(dp, false)) {
            if (never_copied(name.c_str()))
                fail(p.string(), "install never copies a file whose name holds an installer file's name");
            t.files.push_back(item_of(dname, name, p));
        }
    }
    for (const Item &i : t.fixed)
        if (later(i.mtime, t.newest)) t.newest = i.mtime;
    for (const Item &i : t.files)
        if (later(i.mtime, t.newest)) t.newest = i.mtime;
    return t;
}

// ---- Packing ----

// What one disk holds and what that takes of the file system.
struct Disk {
    std::vector<const Item *> fixed; // disk 1: configuration files, INSTALL.EXE
    std::vector<const Item *> files;
    long clusters = 0;
    int root_entries = 1;                    // the volume label
    std::map<std::string, long> dir_entries; // per subdirectory: ".", ".." and its files
    long count = 0;                          // files install copies from this disk (progress total)
};

struct Packer {
    const Geometry &g;
    long cluster_bytes() const { return g.sectors_per_cluster * 512L; }
    long clusters_of(uint64_t bytes) const { return (long)((bytes + cluster_bytes() - 1) / cluster_bytes()); }
    long dir_clusters(long entries) const { return clusters_of((uint64_t)entries * 32); }

    // Adds a file to a disk when it fits there; false (disk unchanged) when not.
    bool add(Disk &d, const Item &it, bool fixed) const {
        long clusters = d.clusters + clusters_of(it.size);
        int root = d.root_entries;
        long dir_after = 0;
        if (it.dir.empty()) {
            root++;
        } else {
            auto at = d.dir_entries.find(it.dir);
            long before = at == d.dir_entries.end() ? 0 : at->second; // 0: not on this disk yet
            if (before == 0) root++;                                  // its entry in the root
            dir_after = (before == 0 ? 2 : before) + 1;               // ".", ".." and the files
            clusters += dir_clusters(dir_after) - (before == 0 ? 0 : dir_clusters(before));
        }
        long count = d.count + (fixed ? 0 : 1);
        if (clusters > g.clusters || root > g.root_entries || count > kMaxCount) return false;
        d.clusters = clusters;
        d.root_entries = root;
        if (!it.dir.empty()) d.dir_entries[it.dir] = dir_after;
        d.count = count;
        (fixed ? d.fixed : d.files).push_back(&it);
        return true;
    }

    // Before any application file, disk 1 holds DISKS.DAT (one cluster:
    // nine records of at most 46 bytes), the fixed files and pdoxrun3.cfg,
    // which install counts as the disk's first file.  The eight small
    // configuration files go first, so that an installer too large for
    // what is left is the file the message names.
    Disk first_disk(const Tree &t) const {
        Disk d;
        d.root_entries++;
        d.clusters++;
        d.count = 1;
        std::vector<const Item *> order;
        for (const Item &it : t.fixed)
            if (it.name != "INSTALL.EXE") order.push_back(&it);
        for (const Item &it : t.fixed)
            if (it.name == "INSTALL.EXE") order.push_back(&it);
        for (const Item *p : order)
            if (const Item &it = *p; !add(d, it, true))
                fail(it.source.string(), "too large for disk 1 of " + std::to_string(g.kb) +
                                             " KB beside the disk list and the other installer files");
        return d;
    }

    std::vector<Disk> pack(const Tree &t, const fs::path &source) const {
        std::vector<Disk> disks{first_disk(t)};
        for (const Item &it : t.files) {
            if (add(disks.back(), it, false)) continue;
            Disk fresh;
            if (!add(fresh, it, false))
                fail(it.source.string(), std::to_string(it.size) + " bytes, larger than a " +
                                             std::to_string(g.kb) + " KB disk can hold");
            disks.push_back(fresh);
        }
        if ((int)disks.size() > kMaxDisks)
            fail(source.string(), "needs " + std::to_string(disks.size()) + " disks of " +
                                      std::to_string(g.kb) + " KB; a set has at most nine");
        return disks;
    }
};

// ---- Names of the set ----

// Makes a set's own label prefix from its contents: another set gets other
// labels, so install does not take one set's disk for another's.
std::string set_prefix(const Tree &t) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&](const void *p, size_t n) {
        const unsigned char *b = (const unsigned char *)p;
        for (size_t i = 0; i < n; i++)
            h = (h ^ b[i]) * 1099511628211ull;
    };
    std::vector<const Item *> all;
    for (const Item &i : t.fixed)
        all.push_back(&i);
    for (const Item &i : t.files)
        all.push_back(&i);
    std::vector<char> buf(1 << 16);
    for (const Item *i : all) {
        std::string rel = i->rel();
        mix(rel.data(), rel.size() + 1);
        mix(&i->size, sizeof i->size);
        mix(&i->mtime.tv_sec, sizeof i->mtime.tv_sec);
        int fd = open_source(*i);
        ssize_t n;
        while ((n = read(fd, buf.data(), buf.size())) > 0)
            mix(buf.data(), (size_t)n);
        close(fd);
        if (n < 0) fail(i->source.string(), strerror(errno));
    }
    const char *digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::string s = "FL";
    for (int i = 0; i < 6; i++, h /= 36)
        s += digits[h % 36];
    return s;
}

std::string disk_title(const std::string &name, int n) {
    if (n == 1) return "SYSTEM DISK 1";
    return (name.empty() ? "" : name + " ") + "DISK " + std::to_string(n);
}

std::string disk_list(const std::vector<Disk> &disks, const std::string &title, const std::string &prefix) {
    std::string s;
    for (size_t i = 0; i < disks.size(); i++)
        s += disk_title(title, (int)i + 1) + "\r\n" + prefix + std::to_string(i + 1) + "\r\n" +
             std::to_string(disks[i].count) + "\r\n";
    return s;
}

// ---- Writing ----

void write_new(const fs::path &p, const std::string &data, const struct timespec &mtime) {
    int fd = open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) fail(p.string(), strerror(errno));
    size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            close(fd);
            fail(p.string(), strerror(errno));
        }
        done += (size_t)n;
    }
    struct timespec times[2] = {mtime, mtime};
    if (futimens(fd, times) != 0 || close(fd) != 0) fail(p.string(), strerror(errno));
}

void copy_new(const Item &it, const fs::path &to) {
    int in = open_source(it);
    int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        fail(to.string(), strerror(errno));
    }
    std::vector<char> buf(1 << 16);
    uint64_t total = 0;
    for (;;) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) fail(it.source.string(), strerror(errno));
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            ssize_t w = write(out, buf.data() + done, (size_t)(n - done));
            if (w <= 0) fail(to.string(), strerror(errno));
            done += w;
        }
        total += (uint64_t)n;
    }
    close(in);
    // The file changed under us: the plan was made for the size it had.
    if (total != it.size) fail(it.source.string(), "changed while mkdisks was packing it");
    struct timespec times[2] = {it.mtime, it.mtime};
    if (futimens(out, times) != 0 || close(out) != 0) fail(to.string(), strerror(errno));
}

void make_dir(const fs::path &p) {
    if (mkdir(p.c_str(), 0755) != 0) fail(p.string(), strerror(errno));
}

void set_mtime(const fs::path &p, const struct timespec &t) {
    struct timespec times[2] = {t, t};
    if (utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW) != 0) fail(p.string(), strerror(errno));
}

// Writes a disk as a host directory: its root files, then each
// subdirectory, every file and directory with its date from SOURCE.
void write_disk_dir(const fs::path &root, const Disk &d, const std::string &list, const Tree &t, int n) {
    make_dir(root);
    if (n == 1) write_new(root / "DISKS.DAT", list, t.newest);
    for (const Item *it : d.fixed)
        copy_new(*it, root / it->name);
    for (const Item *it : d.files) {
        if (!it->dir.empty() && !fs::exists(root / it->dir)) make_dir(root / it->dir);
        copy_new(*it, root / it->dir / it->name);
    }
    for (const auto &[name, entries] : d.dir_entries) {
        (void)entries;
        set_mtime(root / name, t.subdirs.at(name));
    }
}

// The tools are looked for on PATH and where Debian keeps mkfs.fat.
std::optional<std::string> find_tool(const std::string &name) {
    std::string path = getenv("PATH") ? getenv("PATH") : "";
    path += ":/usr/sbin:/sbin";
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find(':', start);
        if (end == std::string::npos) end = path.size();
        std::string dir = path.substr(start, end - start);
        if (!dir.empty()) {
            std::string p = dir + "/" + name;
            if (access(p.c_str(), X_OK) == 0) return p;
        }
        start = end + 1;
    }
    return std::nullopt;
}

// Runs a tool with these arguments (no shell), its output kept for the message.
void run_tool(const std::string &tool, const std::vector<std::string> &args, const fs::path &about) {
    int pipefd[2];
    if (pipe(pipefd) != 0) fail(tool, strerror(errno));
    pid_t pid = fork();
    if (pid < 0) fail(tool, strerror(errno));
    if (pid == 0) {
        dup2(pipefd[1], 1);
        dup2(pipefd[1], 2);
        close(pipefd[0]);
        close(pipefd[1]);
        // Set mtools up with no drive table to check, no user configuration,
        // and short names only (a DOS name needs no long-name entry).
        setenv("MTOOLS_SKIP_CHECK", "1", 1);
        setenv("MTOOLSRC", "/dev/null", 1);
        setenv("MTOOLS_NO_VFAT", "1", 1);
        std::vector<char *> argv{const_cast<char *>(tool.c_str())};
        for (const std::string &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(tool.c_str(), argv.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string out;
    char buf[512];
    for (ssize_t n; (n = read(pipefd[0], buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    close(pipefd[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        std::string first = out.substr(0, out.find('\n'));
        fail(about.string(),
             fs::path(tool).filename().string() + " failed" + (first.empty() ? "" : ": " + first));
    }
}

// Reads the boot sector of an image mkfs.fat made, as install's image
// reader reads it.
plat::FatGeometry boot_geometry(const std::string &data, const fs::path &about) {
    plat::FatGeometry geo;
    const char *why = "no FAT boot sector";
    if (data.size() < 512 || !plat::read_boot_sector((const uint8_t *)data.data(), &geo) ||
        !plat::complete_geometry(&geo, &why))
        fail(about.string(), std::string("mkfs.fat wrote ") + why);
    return geo;
}

std::string read_whole(const fs::path &p, const fs::path &about) {
    std::string data;
    FILE *f = fopen(p.c_str(), "rb");
    if (!f) fail(about.string(), strerror(errno));
    char buf[1 << 16];
    for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;)
        data.append(buf, n);
    fclose(f);
    return data;
}

// Checks that the image mkfs.fat made has the layout the plan counted on.
void check_geometry(const fs::path &img, const fs::path &about, const Geometry &g) {
    std::string boot = read_whole(img, about).substr(0, 512);
    plat::FatGeometry geo = boot_geometry(boot, about);
    if (geo.bytes_per_sector != 512 || (int)geo.sectors_per_cluster != g.sectors_per_cluster ||
        (int)geo.root_entries != g.root_entries || geo.clusters != (uint32_t)g.clusters)
        fail(about.string(), "mkfs.fat made another layout than a " + std::to_string(g.kb) + " KB floppy's");
}

// Turns "NAME.EXT" into the 11 blank-filled bytes of a directory entry.
std::string fcb_name(const std::string &dos) {
    char fcb[11];
    plat::name_to_fcb(dos.c_str(), fcb);
    return std::string(fcb, 11);
}

// A name mcopy will not write as a short name (it makes a long name of one
// with an apostrophe) goes in under a stand-in short name first; this
// gives the entry its real name.  Only the 11 name bytes change.
void rename_entry(const fs::path &img, const fs::path &about, const std::string &dir, const std::string &from,
                  const std::string &to) {
    const std::string data = read_whole(img, about);
    const plat::FatGeometry geo = boot_geometry(data, about);
    const unsigned char *b = (const unsigned char *)data.data();
    const long cluster = (long)(geo.sectors_per_cluster * geo.bytes_per_sector);
    const long data_off = (long)plat::data_offset(geo);
    const long fat_off = (long)plat::fat_offset(geo);
    const size_t fat_size = std::min((size_t)plat::fat_bytes_needed(geo),
                                     data.size() > (size_t)fat_off ? data.size() - fat_off : 0);
    // The directory's extents: the root's fixed area, or a subdirectory's cluster chain.
    std::vector<std::pair<long, long>> extents{{(long)plat::root_offset(geo), (long)geo.root_entries * 32}};
    auto find_in = [&](const std::vector<std::pair<long, long>> &ext, const std::string &fcb,
                       int attr) -> long {
        for (const auto &[off, len] : ext)
            for (long e = off; e + 32 <= off + len && e + 32 <= (long)data.size(); e += 32) {
                if (b[e] == 0) return -1;
                if (b[e] != 0xE5 && b[e + 11] != 0x0F && (b[e + 11] & 0x10) == attr &&
                    data.compare(e, 11, fcb) == 0)
                    return e;
            }
        return -1;
    };
    if (!dir.empty()) {
        long e = find_in(extents, fcb_name(dir), 0x10);
        if (e < 0) fail(about.string(), "no directory " + dir + " to rename " + to + " in");
        extents.clear();
        uint32_t c = plat::le16(b + e + 26);
        for (int hops = 0; c >= 2 && c < 0xFF8 && hops < 4096; hops++) {
            extents.emplace_back(data_off + (long)(c - 2) * cluster, cluster);
            if (!plat::fat_entry_at(b + fat_off, fat_size, geo.fat_bits, c, &c)) break;
        }
    }
    long e = find_in(extents, fcb_name(from), 0);
    if (e < 0) fail(about.string(), "lost the entry of " + to);
    FILE *f = fopen(img.c_str(), "r+b");
    const std::string name = fcb_name(to);
    if (!f || fseek(f, e, SEEK_SET) != 0 || fwrite(name.data(), 1, 11, f) != 11 || fclose(f) != 0)
        fail(about.string(), "cannot write the name of " + to);
}

// The paths given to the tools are absolute, so that no name such as
// "-i" is taken for an option, nor "a:b" for a DOS drive of mtools.
void write_image(const fs::path &img, const fs::path &about, const fs::path &disk_root, const Disk &d,
                 const Tree &t, const std::string &label, const Geometry &g, const fs::path &stage,
                 uint32_t volume_id) {
    static const std::string mkfs = *find_tool("mkfs.fat"), mcopy = *find_tool("mcopy");
    char id[9];
    snprintf(id, sizeof id, "%08X", (unsigned)volume_id);
    run_tool(mkfs,
             {"-C",
              "-F",
              "12",
              "-S",
              "512",
              "-R",
              "1",
              "-f",
              "2",
              "-s",
              std::to_string(g.sectors_per_cluster),
              "-r",
              std::to_string(g.root_entries),
              "-n",
              label,
              "-i",
              id,
              "--",
              img.string(),
              std::to_string(g.kb)},
             about);
    check_geometry(img, about, g);
    const std::string i = img.string();
    // Root files in name order, so the image lists them as the directory does.
    std::vector<std::string> root_files;
    for (const auto &e : fs::directory_iterator(disk_root))
        if (e.is_regular_file()) root_files.push_back(e.path().filename().string());
    std::sort(root_files.begin(), root_files.end());
    // Files go in in runs, one mcopy each; a file whose name has an
    // apostrophe goes in on its own, under a stand-in name that is renamed
    // afterwards.
    // A stand-in is a name no file of that directory has and no other
    // stand-in there has taken.
    std::vector<std::array<std::string, 3>> renames; // directory, stand-in, name
    auto copy_in = [&](const std::vector<std::string> &names, const fs::path &from, const std::string &dir) {
        const std::string to = "::/" + (dir.empty() ? "" : dir + "/");
        std::set<std::string> taken(names.begin(), names.end());
        int next = 1;
        std::vector<std::string> run;
        auto flush = [&] {
            if (run.empty()) return;
            std::vector<std::string> args{"-m", "-i", i};
            for (const std::string &n : run)
                args.push_back((from / n).string());
            args.push_back(to);
            run_tool(mcopy, args, about);
            run.clear();
        };
        for (const std::string &n : names) {
            if (n.find('\'') == std::string::npos) {
                run.push_back(n);
                if (run.size() == 256) flush();
                continue;
            }
            flush();
            std::string stand_in;
            while (stand_in.empty() || taken.count(stand_in)) {
                char buf[16];
                snprintf(buf, sizeof buf, "MK%06d", next++);
                stand_in = buf;
            }
            taken.insert(stand_in);
            run_tool(mcopy, {"-m", "-i", i, (from / n).string(), to + stand_in}, about);
            renames.push_back({dir, stand_in, n});
        }
        flush();
    };
    copy_in(root_files, disk_root, "");
    // A subdirectory is made by copying an empty one with its date, then
    // its files go in, in name order; filling it leaves its date alone.
    for (const auto &[name, entries] : d.dir_entries) {
        (void)entries;
        fs::path empty = stage / name;
        make_dir(empty);
        set_mtime(empty, t.subdirs.at(name));
        run_tool(mcopy, {"-s", "-m", "-i", i, empty.string(), "::/"}, about);
        fs::remove(empty);
        std::vector<std::string> files;
        for (const Item *it : d.files)
            if (it->dir == name) files.push_back(it->name);
        copy_in(files, disk_root / name, name);
    }
    for (const auto &[dir, stand_in, name] : renames)
        rename_entry(img, about, dir, stand_in, name);
    if (auto fsck = find_tool("fsck.fat")) run_tool(*fsck, {"-n", i}, about);
    // The image is dated as the newest file on it.
    struct timespec newest {};
    for (const Item *it : d.fixed)
        if (later(it->mtime, newest)) newest = it->mtime;
    for (const Item *it : d.files)
        if (later(it->mtime, newest)) newest = it->mtime;
    if (newest.tv_sec == 0 && newest.tv_nsec == 0) newest = t.newest;
    set_mtime(img, newest);
}

std::string machine_file(const std::vector<Disk> &disks, const std::string &prefix, bool images) {
    std::string s = "; Made by mkdisks: floppy drive A holds the set (disk 1 inserted), hard drive C\n"
                    "; is the directory c.  DOS_MACHINE=<this file> install installs the set.\n"
                    "[dos]\nversion = 6.22\nstart   = A:\\\n\n[drive A]\ntype     = floppy\n";
    for (size_t i = 0; i < disks.size(); i++) {
        std::string n = std::to_string(i + 1);
        // An image carries its own volume label.
        s +=
            images ? "disk     = disk" + n + ".img\n" : "disk     = disk" + n + " label=" + prefix + n + "\n";
    }
    s += "inserted = 1\n\n[drive C]\ntype = hard\nroot = c\n";
    return s;
}

// ---- The command ----

struct Options {
    int kb = 1440;
    bool images = false;
    std::string title, prefix;
    fs::path source, outdir;
    fs::path outdir_abs; // absolute, without "." or ".." in it
};

const char *const kUsage =
    "usage: mkdisks [--size KB] [--images] [--title NAME] [--label PREFIX] SOURCE OUTDIR";

bool all_of_chars(const std::string &s, const char *extra) {
    return std::all_of(s.begin(), s.end(), [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c && strchr(extra, c));
    });
}

Options parse(int argc, char **argv) {
    Options o;
    std::vector<std::string> plain;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw Failure{kUsage};
            return argv[++i];
        };
        if (a == "--help") {
            printf("%s\n(see docs/mkdisks.md)\n", kUsage);
            exit(0);
        } else if (a == "--images") {
            o.images = true;
        } else if (a == "--size") {
            std::string v = value();
            o.kb = 0;
            for (const Geometry &g : kFormats)
                if (v == std::to_string(g.kb)) o.kb = g.kb;
            if (!o.kb) fail("--size " + v, "not a floppy size (360, 720, 1200, 1440 or 2880)");
        } else if (a == "--title") {
            o.title = value();
            for (char &c : o.title)
                if (c >= 'a' && c <= 'z') c = (char)(c - 32);
            if (o.title.empty() || o.title.size() > 17 || o.title.front() == ' ' || o.title.back() == ' ' ||
                !all_of_chars(o.title, " "))
                fail("--title " + o.title, "letters, digits and inner blanks, at most 17");
        } else if (a == "--label") {
            o.prefix = value();
            for (char &c : o.prefix)
                if (c >= 'a' && c <= 'z') c = (char)(c - 32);
            if (o.prefix.empty() || o.prefix.size() > 10 || !all_of_chars(o.prefix, ""))
                fail("--label " + o.prefix, "letters and digits, at most 10 (the disk number follows)");
        } else if (a.size() > 1 && a[0] == '-' && a != "--") {
            fail(a, std::string("unknown option; ") + kUsage);
        } else {
            if (a == "--") {
                for (i++; i < argc; i++)
                    plain.push_back(argv[i]);
                break;
            }
            plain.push_back(a);
        }
    }
    if (plain.size() != 2) throw Failure{kUsage};
    // "out/" and "out" are the same directory.
    auto tidy = [](const fs::path &p) {
        fs::path n = p.lexically_normal();
        return n.has_filename() || n == n.root_path() ? n : n.parent_path();
    };
    o.source = tidy(plain[0]);
    o.outdir = tidy(plain[1]);
    o.outdir_abs = tidy(fs::absolute(o.outdir));
    return o;
}

// Checks that OUTDIR is empty or missing (its parent then exists), is no
// link, and lies outside SOURCE.
bool check_outdir(const Options &o) {
    struct stat st;
    bool exists = lstat(o.outdir.c_str(), &st) == 0;
    if (exists) {
        if (S_ISLNK(st.st_mode))
            fail(o.outdir.string(), "a symbolic link (mkdisks writes nothing through a link)");
        if (!S_ISDIR(st.st_mode)) fail(o.outdir.string(), "not a directory");
        std::error_code ec;
        if (!fs::is_empty(o.outdir, ec)) fail(o.outdir.string(), ec ? ec.message() : "not empty");
    } else {
        if (!fs::is_directory(o.outdir_abs.parent_path()))
            fail(o.outdir.string(), "its parent directory does not exist");
    }
    fs::path out = fs::weakly_canonical(o.outdir_abs);
    fs::path src = fs::weakly_canonical(fs::absolute(o.source));
    auto [a, b] = std::mismatch(src.begin(), src.end(), out.begin(), out.end());
    if (a == src.end()) fail(o.outdir.string(), "inside SOURCE");
    return exists;
}

// A run stopped by SIGINT, SIGTERM or SIGHUP removes the folder it was
// building too, with calls that are safe in a signal handler, and then
// ends as the signal would have ended it.
char g_stop_path[4096]; // the folder being built, "" when none

void remove_tree(int at, const char *name, int depth) {
    if (unlinkat(at, name, 0) == 0 || errno != EISDIR || depth == 0) return;
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    // Entries removed while listing can make a pass miss some: list again.
    alignas(8) char buf[4096];
    for (int pass = 0; pass < 16 && unlinkat(at, name, AT_REMOVEDIR) != 0 && errno == ENOTEMPTY; pass++) {
        lseek(fd, 0, SEEK_SET);
        for (long n; (n = syscall(SYS_getdents64, fd, buf, sizeof buf)) > 0;)
            for (long off = 0; off < n;) {
                // A linux_dirent64: inode, offset, record length, type, name.
                unsigned short len;
                memcpy(&len, buf + off + 16, sizeof len);
                const char *entry = buf + off + 19;
                if (strcmp(entry, ".") != 0 && strcmp(entry, "..") != 0) remove_tree(fd, entry, depth - 1);
                off += len;
            }
    }
    close(fd);
}

void on_stop(int sig) {
    if (g_stop_path[0]) remove_tree(AT_FDCWD, g_stop_path, 8);
    signal(sig, SIG_DFL);
    raise(sig);
}

// An existing OUTDIR that is a file system of its own (a mounted disk)
// cannot be replaced by a rename.
bool mount_point(const fs::path &dir) {
    struct stat d, up;
    return lstat(dir.c_str(), &d) == 0 && lstat(dir.parent_path().c_str(), &up) == 0 &&
           (d.st_dev != up.st_dev || d.st_ino == up.st_ino);
}

// The set is built in a folder of its own beside OUTDIR and renamed into
// place once it is whole, so a run that fails leaves OUTDIR as it was.  In
// an OUTDIR that is a mount point the folder is made inside it instead, and
// its entries are moved up at the end.  The folder goes again with this
// object; its path is shown as OUTDIR's.
struct WorkDir {
    fs::path path;
    bool inside = false;
    WorkDir(const fs::path &outdir, bool outdir_exists) {
        inside = outdir_exists && mount_point(outdir);
        const fs::path base = inside ? outdir : outdir.parent_path();
        for (int n = 0; path.empty(); n++) {
            fs::path p = base / (".mkdisks-" + std::to_string(getpid()) + "-" + std::to_string(n));
            if (mkdir(p.c_str(), 0755) == 0)
                path = p;
            else if (errno != EEXIST)
                fail(outdir.string(), strerror(errno));
        }
        g_work = path.string();
        g_outdir = outdir.string();
        if (g_work.size() < sizeof g_stop_path) {
            memcpy(g_stop_path, g_work.c_str(), g_work.size() + 1);
            struct sigaction sa {};
            sa.sa_handler = on_stop;
            sigemptyset(&sa.sa_mask);
            // A signal the caller ignores (nohup) stays ignored.
            for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
                struct sigaction old {};
                if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
                    sigaction(sig, &sa, nullptr);
            }
        }
        struct stat st;
        if (outdir_exists && !inside && lstat(outdir.c_str(), &st) == 0)
            chmod(path.c_str(), st.st_mode & 07777);
    }
    ~WorkDir() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove_all(path, ec);
        g_stop_path[0] = 0;
        g_work.clear();
    }
    // OUTDIR becomes the set: an empty OUTDIR is replaced (or filled, when
    // it is a mount point), a missing one made, and anything else there by
    // now is left alone.
    void finish(const fs::path &outdir, bool outdir_exists) {
        if (inside) {
            move_up(outdir);
        } else if ((outdir_exists ? rename(path.c_str(), outdir.c_str())
                                  : renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, outdir.c_str(),
                                              RENAME_NOREPLACE)) != 0) {
            const int e = errno;
            g_work.clear();
            fail(outdir.string(), e == ENOTEMPTY || e == EEXIST ? "no longer empty" : strerror(e));
        }
        g_stop_path[0] = 0;
        path.clear();
        g_work.clear();
    }
    // Each entry is renamed up, never over one that has appeared since; on
    // a fault, those already moved are removed again with the rest.
    void move_up(const fs::path &outdir) {
        std::vector<std::string> names, moved;
        for (const auto &e : fs::directory_iterator(path))
            names.push_back(e.path().filename().string());
        for (const std::string &n : names) {
            if (renameat2(AT_FDCWD, (path / n).c_str(), AT_FDCWD, (outdir / n).c_str(), RENAME_NOREPLACE) !=
                0) {
                const int e = errno;
                std::error_code ec;
                for (const std::string &m : moved)
                    fs::remove_all(outdir / m, ec);
                g_work.clear();
                fail((outdir / n).string(), e == EEXIST ? "made by another program meanwhile" : strerror(e));
            }
            moved.push_back(n);
        }
        if (rmdir(path.c_str()) != 0) fail(outdir.string(), strerror(errno));
    }
};

// Finds the installer beside this program, else the one of the build tree.
std::string install_program() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (!ec) {
        fs::path p = self.parent_path() / "install";
        if (access(p.c_str(), X_OK) == 0) return p.string();
    }
    return "build/bin/install";
}

// Quotes a word so that the shell takes it as one word.
std::string shell_word(const std::string &w) {
    if (!w.empty() && std::all_of(w.begin(), w.end(), [](char c) {
            return isalnum((unsigned char)c) || strchr("/._-+:,@%=", c);
        }))
        return w;
    std::string q = "'";
    for (char c : w)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

int run(int argc, char **argv) {
    Options o = parse(argc, argv);
    if (!fs::is_directory(o.source)) fail(o.source.string(), "not a directory");
    bool outdir_exists = check_outdir(o);
    const Geometry &g = *std::find_if(std::begin(kFormats), std::end(kFormats),
                                      [&](const Geometry &f) { return f.kb == o.kb; });
    if (o.images)
        for (const char *tool : {"mkfs.fat", "mcopy"})
            if (!find_tool(tool)) fail(tool, "not found (--images needs dosfstools and mtools)");

    Tree tree = read_tree(o.source);
    Packer packer{g};
    std::vector<Disk> disks = packer.pack(tree, o.source);
    if (o.prefix.empty()) o.prefix = set_prefix(tree);
    std::string list = disk_list(disks, o.title, o.prefix);

    // Everything is checked: from here on the set is written.
    WorkDir work(o.outdir_abs, outdir_exists);
    const fs::path &w = work.path;
    for (size_t i = 0; i < disks.size(); i++)
        write_disk_dir(w / ("disk" + std::to_string(i + 1)), disks[i], list, tree, (int)i + 1);
    make_dir(w / "c");
    if (o.images) {
        fs::path stage = w / ".mkdisks-stage";
        make_dir(stage);
        uint32_t id = 0;
        for (char c : o.prefix)
            id = id * 31 + (unsigned char)c;
        for (size_t i = 0; i < disks.size(); i++) {
            std::string n = std::to_string(i + 1);
            write_image(w / ("disk" + n + ".img"), o.outdir / ("disk" + n + ".img"), w / ("disk" + n),
                        disks[i], tree, o.prefix + n, g, stage, id + (uint32_t)i);
        }
        fs::remove(stage);
    }
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    write_new(w / "machine.ini", machine_file(disks, o.prefix, o.images), now);
    work.finish(o.outdir_abs, outdir_exists);

    for (size_t i = 0; i < disks.size(); i++) {
        const Disk &d = disks[i];
        printf("disk%zu  %-11s  %5ld files  %5ld of %ld clusters of %ld bytes  %d of %d root entries\n",
               i + 1, (o.prefix + std::to_string(i + 1)).c_str(), d.count, d.clusters, g.clusters,
               packer.cluster_bytes(), d.root_entries, g.root_entries);
    }
    std::string hint = "DOS_MACHINE=" + shell_word((o.outdir_abs / "machine.ini").string()) + " " +
                       shell_word(install_program()) + " installs the set";
    printf("%s\n", one_line(hint).c_str());
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    try {
        return run(argc, argv);
    } catch (const Failure &f) {
        fprintf(stderr, "mkdisks: %s\n", one_line(f.text).c_str());
    } catch (const std::exception &e) {
        fprintf(stderr, "mkdisks: %s\n", one_line(shown(e.what())).c_str());
    }
    return 1;
}
