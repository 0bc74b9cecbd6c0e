#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "platform/runtime.h"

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

} // namespace fuzz
