// What the DOSBox and FreeDOS tests share: a program run on a machine
// through the host build (build/bin) or through a runner with the DOS build
// (FL_RUNNER with FL_DOS_BIN_DIR), what such a run left (status, stderr,
// every dump, the host tree), the comparison of two runs, and the tiny
// .COM programs the runners' own tests start.
#pragma once

#include "../e2e/harness.h"
#include "support/tools.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace dosrun {

namespace fs = std::filesystem;
using e2e::Machine;

// Why the DOS build cannot be used, or "".
inline std::string dos_build_missing() {
    if (!*FL_DOS_BIN_DIR) return "no DOS build given: configure with -DFL_DOS_BIN_DIR=DOS_BUILD/bin";
    for (const char *p : {"INSTALL.EXE", "BKPREP.EXE"})
        if (!fs::exists(fs::path(FL_DOS_BIN_DIR) / p))
            return std::string("the DOS build is missing (") + FL_DOS_BIN_DIR + "/" + p +
                   "; cmake -S . -B build-dos -DFL_TARGET=dos)";
    return "";
}

struct Outcome {
    int status = -1;
    std::string err;
    std::map<std::string, std::string> dumps; // "" for $DOS_SCREEN, else the SNAP/PEEK name
    std::string files;                        // the host tree, one line per entry
    e2e::Dump dump;                           // the final dump, parsed
    bool tmp_empty = false;                   // nothing left in TMPDIR
};

inline uint32_t fnv1a(const std::string &s) {
    uint32_t h = 2166136261u;
    for (unsigned char c : s)
        h = (h ^ c) * 16777619u;
    return h;
}

// One line for every entry below root, sorted; the run's own inputs and
// outputs (and machine.ini when asked) are left out.  line() gives the
// text after the entry's name.
inline std::string tree_lines(const fs::path &root, bool skip_machine,
                              const std::function<std::string(const fs::directory_entry &)> &line) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it.depth() == 0 && (rel == "keys.txt" || rel == "stdout.txt" || rel == "stderr.txt" ||
                                rel == "tmp" || (skip_machine && rel == "machine.ini") ||
                                rel.rfind("screen.txt", 0) == 0)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        lines.push_back(rel + line(*it));
    }
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

// Every file and directory below root with its size and a hash of its bytes.
inline std::string tree(const fs::path &root) {
    return tree_lines(root, false, [](const fs::directory_entry &e) {
        if (e.is_symlink()) return " -> " + fs::read_symlink(e.path()).string();
        if (e.is_directory()) return std::string("/");
        std::string data = e2e::read_file(e.path());
        char buf[64];
        snprintf(buf, sizeof buf, " %zu bytes %08x", data.size(), fnv1a(data));
        return std::string(buf);
    });
}

// Outcome a program on m: the host build when dos is false, else the DOS build
// through the runner.  TMPDIR is root()/tmp, so whatever the runner leaves
// behind shows in the tree.
inline Outcome run(const Machine &m, bool dos, const std::string &program, const std::string &keys,
                   const std::vector<std::string> &args = {}, const std::string &cwd = "",
                   const std::vector<std::string> &env = {}) {
    Outcome r;
    const fs::path root = m.root();
    for (const auto &e : fs::directory_iterator(root))
        if (e.path().filename().string().rfind("screen.txt", 0) == 0) fs::remove(e.path());
    fs::create_directories(root / "tmp");
    std::vector<std::string> words;
    if (dos) {
        std::string exe = program == "install" ? "INSTALL.EXE" : program == "bkprep" ? "BKPREP.EXE" : program;
        words = {FL_RUNNER, fs::path(exe).is_absolute() ? exe : std::string(FL_DOS_BIN_DIR) + "/" + exe};
    } else {
        words = {std::string(FL_BIN_DIR) + "/" + program};
    }
    words.insert(words.end(), args.begin(), args.end());
    std::vector<std::string> vars = {"TMPDIR=" + (root / "tmp").string(), "FL_HOST_BIN=" FL_BIN_DIR};
    vars.insert(vars.end(), env.begin(), env.end());
    e2e::Result done = m.exec(words, keys, cwd, vars);
    r.status = done.status;
    r.err = done.err;
    if (!done.out.empty()) r.err += "[stdout] " + done.out;
    for (const auto &e : fs::directory_iterator(root)) {
        std::string n = e.path().filename().string();
        if (n == "screen.txt") r.dumps[""] = e2e::read_file(e.path());
        else if (n.rfind("screen.txt.", 0) == 0) r.dumps[n.substr(11)] = e2e::read_file(e.path());
    }
    r.dump = e2e::parse_dump(r.dumps[""]);
    r.files = tree(root);
    r.tmp_empty = fs::is_empty(root / "tmp");
    return r;
}

// Images carry the times of their making: both runs read the same ones.
inline void copy_images(const Machine &from, const Machine &to) {
    for (const auto &e : fs::directory_iterator(from.root()))
        if (e.path().extension() == ".img")
            fs::copy_file(e.path(), to.root() / e.path().filename(), fs::copy_options::overwrite_existing);
}

// The host run went where the scenario meant it to: its status, and the
// text its final dump shows (none asked when shown is "").
inline void expect_as_meant(const Outcome &host, int status, const char *shown) {
    EXPECT_EQ(host.status, status) << host.err;
    if (*shown) {
        ASSERT_TRUE(host.dump.ok) << host.err;
        EXPECT_TRUE(host.dump.contains(shown)) << host.dump.all();
    }
}

// The DOS run did what the host run did: status, stderr, the same dumps
// byte for byte (but those compared(name) passes over).
inline void expect_same_run(const Outcome &dos, const Outcome &host,
                            const std::function<bool(const std::string &)> &compared = nullptr) {
    EXPECT_EQ(dos.status, host.status) << dos.err;
    EXPECT_EQ(dos.err, host.err);
    std::string host_names, dos_names;
    for (auto &[name, d] : host.dumps)
        host_names += "[" + name + "]";
    for (auto &[name, d] : dos.dumps)
        dos_names += "[" + name + "]";
    EXPECT_EQ(dos_names, host_names);
    for (auto &[name, d] : host.dumps) {
        auto it = dos.dumps.find(name);
        if (it != dos.dumps.end() && (!compared || compared(name))) {
            EXPECT_EQ(it->second, d) << "dump " << (name.empty() ? "screen.txt" : name);
        }
    }
}

// The processes whose program is called name and for which also(their
// /proc folder, their command line) holds.
inline std::vector<pid_t> processes(const std::string &name,
                                    const std::function<bool(const fs::path &, const std::string &)> &also) {
    std::vector<pid_t> out;
    std::error_code ec;
    for (const auto &e : fs::directory_iterator("/proc", ec)) {
        std::string n = e.path().filename().string();
        if (n.find_first_not_of("0123456789") != std::string::npos) continue;
        std::string cmd = e2e::read_file(e.path() / "cmdline");
        std::string argv0 = cmd.substr(0, cmd.find('\0'));
        if (fs::path(argv0).filename() == name && also(e.path(), cmd)) out.push_back(std::stoi(n));
    }
    return out;
}

inline std::string hex(const char *h) {
    std::string s;
    for (; h[0] && h[1]; h += 2)
        s += (char)std::stoi(std::string(h, 2), nullptr, 16);
    return s;
}

struct Com {
    const char *name, *code;
};

// Tiny programs for the runners' own tests (assembled from the lines
// beside them).  Each exits with what it found.
const Com kComs[] = {
    // The decimal number in the command tail.
    {"EXITN.COM", "31c0be81008a1c4680fb2074f880eb30721080fb09770bb10af6e100d88a1c46ebebb44ccd21"},
    // Int 21h 30h: the major version; with the tail " N" the minor.
    {"VER.COM", "b430cd21803e82004e750288e0b44ccd21"},
    // Int 21h 36h on the current drive: sectors per cluster; with " B" the
    // low byte of the free clusters.
    {"DFREE.COM", "b43630d2cd21803e820042750288d8b44ccd21"},
    // 10 * current drive (0 = A) + length of its current directory.
    {"CURDIR.COM", "b44730d2be2201cd2131c9803c0074044641ebf7b419cd21b30af6e300c8b44ccd21"},
    // The first character of the volume label of the drive in the tail
    // (" C"), 255 when the label search finds none.
    {"LABEL.COM", "a08200a21e01b44eb90800ba1e01cd217207a09e00b44ccd21b8ff4ccd21413a5c2a2e2a00"},
    // Int 10h 0Fh: the video mode.
    {"MODE.COM", "b40fcd10b44ccd21"},
    // Writes its command tail to T.OUT in the current directory, exits 7.
    {"WRITE.COM", "b43c31c9ba2101cd2189c3b44031c98a0e8000ba8100cd21b43ecd21b8074ccd21542e4f555400"},
    // Never ends.
    {"LOOP.COM", "ebfe"},
};

// The programs above in progs/ of m.
inline void put_coms(const Machine &m) {
    for (const Com &c : kComs)
        m.file(std::string("progs/") + c.name, hex(c.code));
}

} // namespace dosrun
