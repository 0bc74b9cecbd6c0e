#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/host/runtime.h"

// The start drive globals live in the installer's main, which the targets
// do not link.
int current_drive;
char current_path[80];

namespace fuzz {

const std::string &drive_c() {
    static std::string root = [] {
        char tmpl[] = "/tmp/fl-fuzz-XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d) abort();
        plat::Machine &m = plat::machine();
        m = plat::default_machine(d);
        plat::drives_start();
        return std::string(d);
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
