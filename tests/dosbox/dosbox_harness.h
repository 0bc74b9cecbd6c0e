// The same machine, key script and program run twice: through the host
// build (build/bin) and through scripts/dosbox-run.sh with the DOS build
// (build-dos/bin).  Then the exit status, stderr, every dump and the files
// left on the host of both runs, side by side.
#pragma once

#include "../e2e/harness.h"
#include "support/tools.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace dosbox {

namespace fs = std::filesystem;
using e2e::Machine;

// Without DOSBox or the DOS build these tests skip, or fail under
// FL_REQUIRE_TOOLS=1 (support/tools.h).
inline std::string missing(bool need_dos_build) {
    std::string why = fltools::missing({"dosbox"});
    if (need_dos_build && why.empty()) {
        if (!*FL_DOS_BIN_DIR) return "no DOS build given: configure with -DFL_DOS_BIN_DIR=DOS_BUILD/bin";
        for (const char *p : {"INSTALL.EXE", "BKPREP.EXE"})
            if (!fs::exists(fs::path(FL_DOS_BIN_DIR) / p))
                why = std::string("the DOS build is missing (") + FL_DOS_BIN_DIR + "/" + p +
                      "; cmake -S . -B build-dos -DFL_TARGET=dos)";
    }
    return why;
}

#define DOSBOX_NEEDED(need_dos_build) FL_SKIP_OR_FAIL(dosbox::missing(need_dos_build))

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

// Every file and directory below root (the run's own inputs and outputs
// left out), with its size and a hash of its bytes.
inline std::string tree(const fs::path &root) {
    std::vector<std::string> lines;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        std::string rel = fs::relative(it->path(), root).string();
        if (it.depth() == 0 && (rel == "keys.txt" || rel == "stdout.txt" || rel == "stderr.txt" ||
                                rel == "tmp" || rel.rfind("screen.txt", 0) == 0)) {
            if (it->is_directory()) it.disable_recursion_pending();
            continue;
        }
        if (it->is_symlink()) {
            lines.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
        } else if (it->is_directory()) {
            lines.push_back(rel + "/");
        } else {
            std::string data = e2e::read_file(it->path());
            char buf[64];
            snprintf(buf, sizeof buf, " %zu bytes %08x", data.size(), fnv1a(data));
            lines.push_back(rel + buf);
        }
    }
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (const std::string &l : lines)
        s += l + "\n";
    return s;
}

// Runs a program on m and returns the outcome: the host build when dos is
// false, else the DOS build through the runner.  TMPDIR is root()/tmp, so
// whatever the runner leaves behind shows in the tree.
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

} // namespace dosbox
