#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/host/runtime.h"

// The start drive globals live in the installer's main, which the targets
// do not link.
int current_drive;
char current_path[80];

namespace fuzz {

namespace {

// The scratch folder, kept in a plain buffer: the exit hook that removes it
// runs after function-local statics may already be gone.
char scratch[4096];

void remove_scratch() {
    std::error_code ec;
    std::filesystem::remove_all(scratch, ec);
}

// $TMPDIR when set, otherwise tmp/ of the build tree beside bin/, where
// this target was built.
std::string scratch_base() {
    const char *t = getenv("TMPDIR");
    if (t && *t) return t;
    std::error_code ec;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.parent_path().filename() != "bin") abort();
    std::filesystem::path base = exe.parent_path().parent_path() / "tmp";
    std::filesystem::create_directories(base, ec);
    return base.string();
}

} // namespace

const std::string &drive_c() {
    static std::string root = [] {
        std::string tmpl = scratch_base() + "/fl-fuzz-XXXXXX";
        if (tmpl.size() >= sizeof scratch) abort();
        memcpy(scratch, tmpl.c_str(), tmpl.size() + 1);
        if (!mkdtemp(scratch)) abort();
        // libFuzzer ends a clean run with exit(); a crash leaves the folder
        // in the build tree beside the crash input.
        atexit(remove_scratch);
        plat::Machine &m = plat::machine();
        m = plat::default_machine(scratch);
        plat::drives_start();
        return std::string(scratch);
    }();
    return root;
}

std::string put_file(const char *name, const uint8_t *data, size_t size) {
    std::ofstream out(drive_c() + "/" + name, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(data), (std::streamsize)size);
    return std::string("C:\\") + name;
}

std::string get_file(const char *name) {
    std::ifstream in(drive_c() + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> text_lines(const std::string &bytes, bool *last_open) {
    std::vector<std::string> lines;
    std::string cur;
    bool open = false;
    for (char c : bytes) {
        if (c == 0x1a) break;
        if (c == '\r') continue;
        if (c == '\n') {
            lines.push_back(cur);
            cur.clear();
            open = false;
            continue;
        }
        cur += c;
        open = true;
    }
    if (open) lines.push_back(cur);
    *last_open = open;
    return lines;
}

std::string upper_az(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

} // namespace fuzz
