// The same machine, key script and program run through the host build and
// through scripts/qemu-run.sh with the DOS build on FreeDOS; the host files
// afterwards with their attributes and dates as DOS sees them.
#pragma once

#include "../dosbox/dosbox_harness.h"

#include <ctime>

#include <fcntl.h>
#include <sys/stat.h>

namespace freedos {

namespace fs = std::filesystem;
using e2e::Machine;

// Without QEMU, syslinux's MBR, FreeDOS or the DOS build these tests skip,
// or fail under FL_REQUIRE_TOOLS=1 (support/tools.h).
inline std::string missing() {
    std::string why = fltools::missing({"qemu-system-i386"});
    if (why.empty() && !fs::exists("/usr/lib/syslinux/mbr/mbr.bin"))
        why = "needs /usr/lib/syslinux/mbr/mbr.bin (syslinux-common); scripts/setup-deps.sh installs it";
    const char *env = getenv("FREEDOS_DIR");
    std::string dir = env && *env ? env : FL_FREEDOS_DIR;
    if (why.empty() && !fs::exists(fs::path(dir) / "KERNEL.SYS"))
        why = "needs FreeDOS (" + dir + "/KERNEL.SYS; FREEDOS_DIR names another place)";
    if (why.empty() && !*FL_DOS_BIN_DIR) why = "no DOS build given: configure with -DFL_DOS_BIN_DIR=DOS_BUILD/bin";
    for (const char *p : {"INSTALL.EXE", "BKPREP.EXE"})
        if (why.empty() && !fs::exists(fs::path(FL_DOS_BIN_DIR) / p))
            why = std::string("the DOS build is missing (") + FL_DOS_BIN_DIR + "/" + p + ")";
    return why;
}

#define FREEDOS_NEEDED() FL_SKIP_OR_FAIL(freedos::missing())

// The time every file of a scenario's machine gets before the runs, so
// that a date the program copies shows as itself; a file made during a
// run shows as "new".
constexpr time_t kSetupTime = 760530030; // 1994-02-05

inline void age(const fs::path &root) {
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (rel == "tmp") {
            it.disable_recursion_pending();
            continue;
        }
        struct timespec ts[2] = {{kSetupTime, 0}, {kSetupTime, 0}};
        utimensat(AT_FDCWD, it->path().c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }
}

// The attributes DOS sees of a host file (user.DOSATTRIB, else archive or
// directory only; a file without owner write permission is read-only).
inline int dos_attr(const fs::path &p) {
    int a = e2e::host_attr(p);
    bool dir = fs::is_directory(p);
    if (a < 0) a = dir ? 0x10 : 0x20;
    struct stat st;
    if (!dir && stat(p.c_str(), &st) == 0 && !(st.st_mode & S_IWUSR)) a |= 1;
    return dir ? (a | 0x10) : (a & ~0x10);
}

// Every entry below root (the run's own files left out): name, size and
// a hash of the bytes, DOS attributes, and the date in DOS's two-second
// steps, or "new" for one made during the run.
inline std::string tree(const fs::path &root) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it.depth() == 0 && (rel == "keys.txt" || rel == "stdout.txt" || rel == "stderr.txt" ||
                                rel == "tmp" || rel == "machine.ini" || rel.rfind("screen.txt", 0) == 0)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        lstat(it->path().c_str(), &st);
        char when[40];
        time_t now = time(nullptr);
        if (st.st_mtime > now - 86400 && st.st_mtime < now + 86400) {
            snprintf(when, sizeof when, "new");
        } else {
            struct tm t;
            time_t s = st.st_mtime & ~(time_t)1;
            localtime_r(&s, &t);
            strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &t);
        }
        char buf[128];
        if (it->is_directory()) {
            // A directory's host time moves with every entry made in it
            // (Linux), DOS's stays: directory dates are not compared.
            snprintf(buf, sizeof buf, "/ attr %02x", dos_attr(it->path()));
        } else {
            std::string data = e2e::read_file(it->path());
            snprintf(buf, sizeof buf, " %zu bytes %08x attr %02x %s", data.size(), dosbox::fnv1a(data),
                     dos_attr(it->path()), when);
        }
        lines.push_back(rel + buf);
    }
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

} // namespace freedos
