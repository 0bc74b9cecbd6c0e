// The machine file parser over any text: it either gives a machine whose
// drives are consistent, or refuses with one line "file:N: fault" where N
// is a line of the file.  A file it takes holds no NUL and no line longer
// than the reader's buffer, and the same file with one of its section
// headers once more at the end is refused at that line.  Host paths in the
// file resolve against a scratch folder that holds two directories, so
// that roots and disks can exist.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/stat.h>

#include "fuzz_support.h"
#include "platform/host/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string dir = [] {
        std::string d = fuzz::drive_c() + "/mach";
        mkdir(d.c_str(), 0777);
        mkdir((d + "/hd").c_str(), 0777);
        mkdir((d + "/d1").c_str(), 0777);
        return d;
    }();
    const std::string file = dir + "/machine.ini";
    auto write = [&](const std::string &text) {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(text.data(), (std::streamsize)text.size());
    };
    const std::string text(reinterpret_cast<const char *>(data), size);
    write(text);
    plat::Machine m;
    std::string error;
    if (!plat::parse_machine_file(file, &m, &error)) {
        if (error.find('\n') != std::string::npos || error.find('\r') != std::string::npos) abort();
        std::string head = file + ":";
        if (error.compare(0, head.size(), head) != 0) abort();
        size_t i = head.size();
        long line = 0;
        while (i < error.size() && error[i] >= '0' && error[i] <= '9')
            line = line * 10 + (error[i++] - '0');
        if (i == head.size() || error.compare(i, 2, ": ") != 0 || i + 2 >= error.size()) abort();
        long lines = 1;
        for (size_t k = 0; k < size; k++)
            lines += data[k] == '\n';
        if (line < 1 || line > lines) abort();
        return 0;
    }
    // The file was taken, so every line fits as the reader hands it on
    // (without its leading blanks, a byte-order mark and a carriage return
    // at its end).
    if (text.find('\0') != std::string::npos) abort();
    std::string header;
    long lines = 1;
    for (size_t at = 0; at <= text.size(); lines++) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (lines == 1 && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
        line.erase(0, std::min(line.size(), line.find_first_not_of(" \t\v\f\r")));
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 198) abort();
        if (header.empty() && !line.empty() && line[0] == '[' && line.find(']') != std::string::npos)
            header = line;
        at = end + 1;
    }
    lines--;
    if (!header.empty()) {
        plat::Machine again;
        std::string twice;
        write(text + "\n" + header + "\n");
        bool taken = plat::parse_machine_file(file, &again, &twice);
        std::string want = file + ":" + std::to_string(lines + 1) + ": duplicate section [";
        if (taken || twice.compare(0, want.size(), want) != 0) abort();
    }
    if (!(m.major >= 1 && m.minor >= 0 && m.minor <= 99)) abort();
    if (!(m.video <= 3 || m.video == 7) || m.video < 0) abort();
    for (const plat::DriveSpec &d : m.drives) {
        if (d.type == plat::DriveType::hard && (d.root.empty() || !d.disks.empty())) abort();
        if (d.type == plat::DriveType::floppy && (d.inserted < 0 || d.inserted > (int)d.disks.size()))
            abort();
        for (const plat::DiskSpec &k : d.disks)
            if (k.has_label && (k.label.empty() || k.label.size() > 11)) abort();
        if (d.has_label && (d.label.empty() || d.label.size() > 11)) abort();
    }
    if (m.has_start) {
        int c = (unsigned char)m.start[0] & ~0x20;
        if (c < 'A' || c > 'Z' || m.drives[c - 'A'].type == plat::DriveType::none) abort();
    }
    return 0;
}
