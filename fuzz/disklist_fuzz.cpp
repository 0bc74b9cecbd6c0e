// The disk list reader over a DISKS.DAT of any bytes, read through the
// platform's "rb" stream: never more than nine records, every field
// terminated within its room, nothing stored past the tables, and the
// records exactly those a plain reading of the record layout gives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "install/install.h"
#include "platform/dos.h"

namespace {

struct Record {
    std::string title, label;
    int count;
};

bool space(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
bool label_char(int c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
}
bool title_char(int c) {
    return c == ' ' || label_char(c);
}

// Reads the records by the layout alone: title, label and signed count,
// with white space between and after.  An incomplete record takes no
// place, and a character no field admits ends the list.  Fields longer
// than their room keep their first 24 / 11 characters.
std::vector<Record> expected(const std::string &d) {
    std::vector<Record> out;
    size_t i = 0, n = d.size();
    auto skip = [&] {
        while (i < n && space((unsigned char)d[i]))
            i++;
    };
    while (i < n && out.size() < 9) {
        unsigned char c = (unsigned char)d[i];
        if (c != ' ' && space(c)) {
            skip();
            continue;
        }
        size_t t0 = i;
        while (i < n && title_char((unsigned char)d[i]))
            i++;
        if (i == t0) break;
        std::string title = d.substr(t0, std::min<size_t>(i - t0, 24));
        skip();
        size_t l0 = i;
        while (i < n && label_char((unsigned char)d[i]))
            i++;
        if (i == l0) continue;
        std::string label = d.substr(l0, std::min<size_t>(i - l0, 11));
        skip();
        bool neg = false;
        if (i < n && (d[i] == '+' || d[i] == '-')) neg = d[i++] == '-';
        size_t c0 = i;
        long long v = 0;
        while (i < n && d[i] >= '0' && d[i] <= '9') {
            if (v < 1000000) v = v * 10 + (d[i] - '0');
            i++;
        }
        if (i == c0) continue;
        if (neg) v = -v;
        if (v > 32767) v = 32767;
        if (v < -32768) v = -32768;
        skip();
        out.push_back({title, label, (int)v});
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::string path = fuzz::put_file("DISKS.DAT", data, size);
    DOS_FILE *f = dos_fopen(path.c_str(), "rb");
    if (f == nullptr) abort();

    // The tables sit inside a guard of known bytes on both sides.
    struct {
        char before[32];
        char title[9][25];
        char label[9][12];
        int16_t count[10];
        char after[32];
    } t;
    memset(&t, 0x5a, sizeof t);
    int records = read_disk_list(f, t.title, t.label, t.count);
    dos_fclose(f);

    for (unsigned char g : t.before)
        if (g != 0x5a) abort();
    for (unsigned char g : t.after)
        if (g != 0x5a) abort();
    if (records < 0 || records > 9) abort();
    // Places past the last record are untouched.
    for (int r = records; r < 9; r++) {
        for (unsigned char b : t.title[r])
            if (b != 0x5a) abort();
        for (unsigned char b : t.label[r])
            if (b != 0x5a) abort();
    }
    for (int r = records; r < 10; r++)
        if (t.count[r] != (int16_t)0x5a5a) abort();

    std::vector<Record> want = expected(std::string(reinterpret_cast<const char *>(data), size));
    if ((int)want.size() != records) abort();
    for (int r = 0; r < records; r++) {
        if (memchr(t.title[r], 0, 25) == nullptr || memchr(t.label[r], 0, 12) == nullptr) abort();
        if (want[r].title != t.title[r] || want[r].label != t.label[r] || want[r].count != t.count[r])
            abort();
    }
    return 0;
}
