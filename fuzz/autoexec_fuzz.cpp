// The AUTOEXEC.BAT rewrite over an old file of any bytes and entries of
// the forms the installer makes: the new file is, byte for byte, every
// non-empty old line upper-cased with CR LF, the first PATH line (also in
// the forms SET PATH=, SET PATH = , @PATH and PATH behind blanks; never
// PATHEDIT) carrying each chosen entry once followed by ";" (unless DOS's
// 127-character command line has no room, which is reported), or a new
// last PATH line.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "install/install.h"
#include "platform/dos.h"

namespace {

// Takes an entry from the input: its bytes up to a line feed, kept to the
// characters of drive letters and 8.3 directory names.
std::string entry(const uint8_t *&p, const uint8_t *end, size_t max, const char *fallback) {
    std::string e;
    while (p < end && *p != '\n') {
        int c = *p++;
        if (c >= 'a' && c <= 'z') c -= 32;
        if (((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '\\' || c == ':') &&
            e.size() < max)
            e += (char)c;
    }
    if (p < end) p++;
    return e.empty() ? fallback : e;
}

bool blank(char c) {
    return c == ' ' || c == '\t';
}

// Does the line set the search path?  Behind blanks and an optional '@',
// either SET, blanks, the word PATH, blanks and '=', or the word PATH: PATH
// with a blank, '=', ';' or nothing after it (PATHEDIT is another program).
bool path_word(const std::string &line, size_t i) {
    if (line.compare(i, 4, "PATH") != 0) return false;
    return i + 4 == line.size() || strchr(" \t=;", line[i + 4]) != nullptr;
}

bool path_command(const std::string &line) {
    size_t i = 0;
    while (i < line.size() && blank(line[i]))
        i++;
    if (i < line.size() && line[i] == '@') {
        i++;
        while (i < line.size() && blank(line[i]))
            i++;
    }
    if (line.compare(i, 3, "SET") == 0 && i + 3 < line.size() && blank(line[i + 3])) {
        i += 3;
        while (i < line.size() && blank(line[i]))
            i++;
        if (!path_word(line, i)) return false;
        i += 4;
        while (i < line.size() && blank(line[i]))
            i++;
        return i < line.size() && line[i] == '=';
    }
    return path_word(line, i);
}

bool add(std::string *line, const std::string &e) {
    std::string with = e + ";";
    if (line->find(with) != std::string::npos) return true;
    bool semi = !line->empty() && line->back() == ';';
    if (line->size() + with.size() + (semi ? 0 : 1) > 127) return false;
    if (!semi) *line += ";";
    *line += with;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    fuzz::drive_c();
    const uint8_t *p = data + 1, *end = data + size;
    int add_install = data[0] & 1 ? 'Y' : 'N';
    int add_backup = data[0] & 2 ? 'Y' : 'N';
    bool none = data[0] & 4;
    std::string inst = entry(p, end, 58, "C:\\FL_EST");
    std::string back = entry(p, end, 66, "D:\\UTIL\\DOS");
    std::string old(reinterpret_cast<const char *>(p), (size_t)(end - p));

    DOS_FILE *in = nullptr;
    if (!none) {
        std::string path = fuzz::put_file("AUTOEXEC.FL", p, (size_t)(end - p));
        in = dos_fopen(path.c_str(), "rt");
        if (in == nullptr) abort();
    }
    DOS_FILE *out = dos_fopen("C:\\AUTOEXEC.BAT", "wt");
    if (out == nullptr) abort();
    int left_out = -1;
    int ok = auto_rewrite(in, out, inst.c_str(), back.c_str(), add_install, add_backup, &left_out);
    if (in) dos_fclose(in);
    if (dos_fclose(out) != 0 || !ok) abort();
    if (left_out != 0 && left_out != 1) abort();
    std::string got = fuzz::get_file("AUTOEXEC.BAT");

    bool open;
    std::vector<std::string> lines = none ? std::vector<std::string>() : fuzz::text_lines(old, &open);
    std::string want, path_line;
    bool path_done = false, fits = true;
    size_t path_len = 0;
    for (std::string line : lines) {
        // A NUL byte cannot stand in a line of text: it is dropped, the
        // rest of its line carried over.
        line.erase(std::remove(line.begin(), line.end(), '\0'), line.end());
        line = fuzz::upper_az(line);
        if (line.empty()) continue;
        // A line is judged on the 197 characters read at once.
        if (!path_done && path_command(line.substr(0, 197))) {
            path_done = true;
            path_len = line.size();
            if (add_install == 'Y') fits &= add(&line, inst);
            if (add_backup == 'Y') fits &= add(&line, back);
            path_line = line;
        }
        want += line + "\r\n";
    }
    if (!path_done) {
        std::string line = "PATH ";
        if (add_install == 'Y') {
            if (line.size() + inst.size() + 1 > 127)
                fits = false;
            else
                line += inst + ";";
        }
        if (add_backup == 'Y') {
            if (line.size() + back.size() + 1 > 127)
                fits = false;
            else
                line += back + ";";
        }
        want += line;
        path_line = line;
    }
    if (got != want) abort();

    // What did not fit is reported, and only that.  (A PATH line longer
    // than the 197 characters read at once is never added to, and may be
    // reported so even when the entry is in its far part.)
    if (!fits && !left_out) abort();
    if (fits && left_out && path_len <= 197) abort();
    if (!left_out) {
        if (add_install == 'Y' && path_line.find(inst + ";") == std::string::npos) abort();
        if (add_backup == 'Y' && path_line.find(back + ";") == std::string::npos) abort();
    }
    return 0;
}
