// The CONFIG.SYS rewrite over an old file of any bytes: the new file is,
// byte for byte, the old lines upper-cased (a to z) with CR LF ends, a
// FILES or BUFFERS command (blanks allowed around its equals sign) below
// 20 replaced by the value 20, and the missing ones appended; every such
// command in it is then at least 20.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "install/install.h"
#include "platform/dos.h"

namespace {

size_t lead(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        i++;
    return i;
}

// Is line the command keyword (after leading blanks or tabs, then its
// equals sign after any blanks or tabs)?  Its value is read as blanks and
// tabs, a sign and decimal digits, held to 16 bits.
bool command(const std::string &line, const std::string &keyword, long *value) {
    size_t i = lead(line);
    if (line.compare(i, keyword.size(), keyword) != 0) return false;
    i += keyword.size();
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        i++;
    if (i >= line.size() || line[i] != '=') return false;
    i++;
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
        i++;
    bool neg = false;
    if (i < line.size() && (line[i] == '+' || line[i] == '-')) neg = line[i++] == '-';
    long v = 0;
    while (i < line.size() && line[i] >= '0' && line[i] <= '9') {
        if (v < 100000) v = v * 10 + (line[i] - '0');
        i++;
    }
    if (neg) v = -v;
    *value = v < -32768 ? -32768 : v > 32767 ? 32767 : v;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string old(reinterpret_cast<const char *>(data), size);
    fuzz::drive_c();
    // No old file at all when the input is a lone 0xff byte.
    bool none = size == 1 && data[0] == 0xff;
    DOS_FILE *in = nullptr;
    if (!none) {
        std::string p = fuzz::put_file("CONFIG.FL", data, size);
        in = dos_fopen(p.c_str(), "rt");
        if (in == nullptr) abort();
    }
    DOS_FILE *out = dos_fopen("C:\\CONFIG.SYS", "wt");
    if (out == nullptr) abort();
    int ok = config_rewrite(in, out);
    if (in) dos_fclose(in);
    if (dos_fclose(out) != 0 || !ok) abort(); // nothing can fail on a scratch disk
    std::string got = fuzz::get_file("CONFIG.SYS");

    bool open;
    std::vector<std::string> lines = none ? std::vector<std::string>() : fuzz::text_lines(old, &open);
    std::string want;
    bool files = false, buffers = false;
    long v;
    for (std::string line : lines) {
        // A NUL byte cannot stand in a line of text: it is dropped, the
        // rest of its line carried over.
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        line = fuzz::upper_az(line);
        // A command is valued from the first 255 characters of its line.
        std::string head = line.substr(0, 255);
        if (command(head, "FILES", &v)) {
            files = true;
            if (v < 20) line = "FILES=20";
        } else if (command(head, "BUFFERS", &v)) {
            buffers = true;
            if (v < 20) line = "BUFFERS=20";
        }
        want += line + "\r\n";
    }
    if (!files) want += "FILES=20\r\n";
    if (!buffers) want += "BUFFERS=20\r\n";
    if (got != want) abort();

    // Read back as DOS would, where the last setting counts: both commands
    // must be there, and the one in force must be at least 20.
    bool last_open;
    long files_value = -1, buffers_value = -1;
    for (const std::string &line : fuzz::text_lines(got, &last_open)) {
        std::string head = line.substr(0, 255);
        if (command(head, "FILES", &v)) files_value = v;
        if (command(head, "BUFFERS", &v)) buffers_value = v;
    }
    if (files_value < 20 || buffers_value < 20 || last_open) abort();
    return 0;
}
