// The machine file: read whole with a size bound, then handed to inih line
// by line and checked.  A fault ends the run before anything else (exit
// 125), naming the file and the line.
#include "platform/host/machine.h"
#include "platform/host/fatimage.h"
#include "platform/portable/dosname.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <ini.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

struct ParseState {
    Machine *m = nullptr;
    std::string dir; // the file's directory, for relative host paths
    const char *text = nullptr;
    size_t pos = 0, size = 0;
    int line = 0;       // the line inih is working on
    int fault_line = 0; // the first fault found, by the reader or a handler
    std::string fault;
    int inserted_line[26] = {};
    int section_line[26] = {};
    int start_line = 0;
    // Sections and keys seen so far, with their lines: a second one is a
    // fault, never silently the one that counts.
    std::map<std::string, int> sections, keys;
    std::string section; // the canonical name of the section being read
};

bool fail(ParseState *s, const std::string &what);

// The name a section header stands for, so that [DRIVE c] and [drive  C]
// are the same section: "dos", "drive X", or the name in lower case.
std::string canonical_section(const std::string &name) {
    std::string low;
    for (char c : name)
        low += (char)tolower((unsigned char)c);
    if (low.compare(0, 5, "drive") == 0) {
        size_t p = 5;
        while (p < low.size() && low[p] == ' ')
            p++;
        if (p > 5 && p + 1 == low.size() && low[p] >= 'a' && low[p] <= 'z')
            return std::string("drive ") + (char)(low[p] - 32);
    }
    return low;
}

// Hands lines to inih one by one, so that the handler knows its line.
// Leading blanks are dropped: an indented line is an ordinary line, never
// the continuation of the value above it.  A line that does not fit inih's
// buffer, or that holds a NUL, ends the reading with a fault.
char *reader(char *buf, int size, void *stream) {
    ParseState *s = static_cast<ParseState *>(stream);
    if (s->fault_line != 0 || s->pos >= s->size) return nullptr;
    s->line++;
    size_t end = s->pos;
    while (end < s->size && s->text[end] != '\n')
        end++;
    size_t from = s->pos, to = end;
    s->pos = end < s->size ? end + 1 : end;
    if (s->line == 1 && to - from >= 3 && memcmp(s->text + from, "\xEF\xBB\xBF", 3) == 0)
        from += 3; // a byte-order mark, which inih would pass over too
    while (from < to && isspace((unsigned char)s->text[from]))
        from++;
    if (to > from && s->text[to - 1] == '\r') to--;
    if (memchr(s->text + from, 0, to - from)) {
        fail(s, "a NUL byte in the line");
        return nullptr;
    }
    size_t n = to - from, room = (size_t)size - 2;
    if (n > room) {
        fail(s, "line longer than " + std::to_string(room) + " characters");
        return nullptr;
    }
    memcpy(buf, s->text + from, n);
    buf[n] = '\n';
    buf[n + 1] = 0;
    // Section headers, as inih reads them: the text up to the first ']'.
    if (buf[0] == '[') {
        const char *close = strchr(buf + 1, ']');
        if (close) {
            std::string raw(buf + 1, (size_t)(close - buf - 1));
            std::string name = canonical_section(raw);
            auto seen = s->sections.find(name);
            if (seen != s->sections.end()) {
                fail(s,
                     "duplicate section [" + raw + "] (first on line " + std::to_string(seen->second) + ")");
                return nullptr;
            }
            s->sections[name] = s->line;
            s->section = name;
            if (name.size() == 7 && name.compare(0, 6, "drive ") == 0 && name[6] >= 'A' && name[6] <= 'Z')
                s->section_line[name[6] - 'A'] = s->line;
        }
    }
    return buf;
}

bool parse_u64(const char *v, uint64_t *out) {
    if (!*v) return false;
    uint64_t n = 0;
    for (const char *p = v; *p; p++) {
        if (*p < '0' || *p > '9') return false;
        if (n > (UINT64_MAX - 9) / 10) return false;
        n = n * 10 + (uint64_t)(*p - '0');
    }
    *out = n;
    return true;
}

bool parse_bool(const char *v, bool *out) {
    static const char *yes[] = {"yes", "true", "on", "1"};
    static const char *no[] = {"no", "false", "off", "0"};
    for (const char *y : yes)
        if (strcasecmp(v, y) == 0) {
            *out = true;
            return true;
        }
    for (const char *n : no)
        if (strcasecmp(v, n) == 0) {
            *out = false;
            return true;
        }
    return false;
}

std::string host_path(const ParseState *s, const std::string &p) {
    if (!p.empty() && p[0] == '/') return p;
    return s->dir + "/" + p;
}

bool is_dir(const std::string &p) {
    struct stat st;
    return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool valid_label(std::string *label) {
    if (label->empty() || label->size() > 11) return false;
    for (char &c : *label) {
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
        if (!dos_label_char((unsigned char)c)) return false;
    }
    return true;
}

std::string trim(const std::string &s) {
    size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool fail(ParseState *s, const std::string &what) {
    if (s->fault_line == 0) {
        s->fault_line = s->line;
        s->fault = what;
        // Values are quoted in the message: a control character from the
        // file (a lone CR, say) must not break its one line.
        for (char &c : s->fault)
            if ((unsigned char)c < 0x20 || c == 0x7f) c = '?';
    }
    return false;
}

bool dos_key(ParseState *s, const char *key, const char *v) {
    Machine &m = *s->m;
    if (strcasecmp(key, "version") == 0) {
        const char *p = v;
        int major = 0, minor = 0, nd = 0;
        while (*p >= '0' && *p <= '9' && nd < 3)
            major = major * 10 + (*p++ - '0'), nd++;
        bool ok = nd >= 1 && nd <= 2 && *p == '.' && p[1] >= '0' && p[1] <= '9' && p[2] >= '0' &&
                  p[2] <= '9' && p[3] == 0 && major >= 1;
        if (ok) minor = (p[1] - '0') * 10 + (p[2] - '0');
        if (!ok) return fail(s, "bad version '" + std::string(v) + "' (major.minor, minor as two digits)");
        m.major = major;
        m.minor = minor;
    } else if (strcasecmp(key, "path") == 0) {
        m.path = v;
    } else if (strcasecmp(key, "start") == 0) {
        int c = (unsigned char)v[0];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 'A' || c > 'Z' || v[1] != ':')
            return fail(s, "bad start '" + std::string(v) + "' (drive:\\dir)");
        m.has_start = true;
        m.start = v;
        s->start_line = s->line;
    } else if (strcasecmp(key, "video") == 0) {
        uint64_t n;
        if (!parse_u64(v, &n) || !(n <= 3 || n == 7))
            return fail(s, "bad video mode '" + std::string(v) + "'");
        m.video = (int)n;
    } else if (strcasecmp(key, "memory") == 0) {
        uint64_t n;
        if (!parse_u64(v, &n)) return fail(s, "bad number '" + std::string(v) + "' for memory");
        m.memory = n;
        m.has_memory = true;
    } else if (strcasecmp(key, "kill_after") == 0 || strcasecmp(key, "term_after") == 0 ||
               strcasecmp(key, "fail_after") == 0) {
        uint64_t n;
        if (!parse_u64(v, &n)) return fail(s, "bad number '" + std::string(v) + "' for " + key);
        m.stop = strcasecmp(key, "kill_after") == 0   ? Machine::Stop::kill
                 : strcasecmp(key, "term_after") == 0 ? Machine::Stop::term
                                                      : Machine::Stop::fail;
        m.stop_after = n;
    } else {
        return fail(s, "unknown key '" + std::string(key) + "' in [dos]");
    }
    return true;
}

bool drive_key(ParseState *s, int d, const char *key, const char *v) {
    DriveSpec &ds = s->m->drives[d];
    std::string name = std::string("[drive ") + (char)('A' + d) + "]";
    if (strcasecmp(key, "type") == 0) {
        if (strcasecmp(v, "floppy") == 0)
            ds.type = DriveType::floppy;
        else if (strcasecmp(v, "hard") == 0)
            ds.type = DriveType::hard;
        else
            return fail(s, "bad type '" + std::string(v) + "' (floppy or hard)");
    } else if (strcasecmp(key, "root") == 0) {
        std::string p = host_path(s, v);
        if (!is_dir(p)) return fail(s, "root '" + std::string(v) + "' does not exist");
        ds.root = p;
    } else if (strcasecmp(key, "disk") == 0) {
        std::string val = v;
        DiskSpec disk;
        size_t at = val.rfind(" label=");
        if (at == std::string::npos && val.compare(0, 6, "label=") == 0) at = 0;
        if (at != std::string::npos) {
            std::string label = trim(val.substr(at + (at == 0 && val[0] == 'l' ? 6 : 7)));
            if (!valid_label(&label)) return fail(s, "bad label '" + label + "'");
            disk.label = label;
            disk.has_label = true;
            val = trim(val.substr(0, at));
        }
        if (val.empty()) return fail(s, "disk without a host path");
        disk.host_path = host_path(s, val);
        if (!is_dir(disk.host_path)) {
            struct stat st;
            if (::stat(disk.host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                return fail(s, "disk '" + val + "' does not exist");
            // A regular file is a disk image, found by its boot sector; the
            // image's own volume label is the disk's label.
            std::string why;
            disk.fat = FatImage::open(disk.host_path, &why);
            if (!disk.fat) return fail(s, "disk '" + val + "' is no FAT image (" + why + ")");
            disk.image = true;
            std::string label = disk.fat->volume_label();
            if (!label.empty()) {
                disk.label = label;
                disk.has_label = true;
            }
        }
        ds.disks.push_back(disk);
    } else if (strcasecmp(key, "inserted") == 0) {
        uint64_t n;
        if (!parse_u64(v, &n) || n > 1000) return fail(s, "bad number '" + std::string(v) + "' for inserted");
        ds.inserted = (int)n;
        s->inserted_line[d] = s->line;
    } else if (strcasecmp(key, "label") == 0) {
        std::string label = v;
        if (!valid_label(&label)) return fail(s, "bad label '" + label + "'");
        ds.label = label;
        ds.has_label = true;
    } else if (strcasecmp(key, "free") == 0) {
        uint64_t a = 0, b = 0, c = 0;
        const char *c1 = strchr(v, ',');
        if (!c1) {
            if (!parse_u64(v, &a)) return fail(s, "bad number '" + std::string(v) + "' for free");
            ds.free.kind = FreeSpec::bytes;
            ds.free.amount = a;
        } else {
            const char *c2 = strchr(c1 + 1, ',');
            std::string x(v, c1), y = c2 ? std::string(c1 + 1, c2) : "", z = c2 ? c2 + 1 : "";
            if (!c2 || !parse_u64(trim(x).c_str(), &a) || !parse_u64(trim(y).c_str(), &b) ||
                !parse_u64(trim(z).c_str(), &c) || a > 65535 || b > 65535 || c > 65535)
                return fail(s, "bad free '" + std::string(v) + "' (bytes, or clusters,sectors,bytes)");
            ds.free.kind = FreeSpec::triple;
            ds.free.avail = (uint16_t)a;
            ds.free.spc = (uint16_t)b;
            ds.free.bps = (uint16_t)c;
        }
    } else if (strcasecmp(key, "capacity") == 0) {
        uint64_t n;
        if (!parse_u64(v, &n)) return fail(s, "bad number '" + std::string(v) + "' for capacity");
        ds.has_capacity = true;
        ds.capacity = n;
    } else if (strcasecmp(key, "readonly") == 0) {
        if (!parse_bool(v, &ds.readonly)) return fail(s, "bad readonly '" + std::string(v) + "' (yes or no)");
    } else if (strcasecmp(key, "fault") == 0) {
        if (strcasecmp(v, "none") == 0)
            ds.fault_fat = false;
        else if (strcasecmp(v, "fat") == 0)
            ds.fault_fat = true;
        else
            return fail(s, "bad fault '" + std::string(v) + "' (none or fat)");
    } else {
        return fail(s, "unknown key '" + std::string(key) + "' in " + name);
    }
    return true;
}

// A key given twice in one section is a fault; only disk = repeats.
bool once(ParseState *s, const char *key) {
    std::string low;
    for (const char *p = key; *p; p++)
        low += (char)tolower((unsigned char)*p);
    if (low == "disk" && s->section != "dos") return true;
    auto seen = s->keys.emplace(s->section + "\n" + low, s->line);
    if (seen.second) return true;
    return fail(s, "duplicate key '" + std::string(key) + "' in [" + s->section + "] (first on line " +
                       std::to_string(seen.first->second) + ")");
}

int handler(void *user, const char *section, const char *key, const char *value) {
    ParseState *s = static_cast<ParseState *>(user);
    if (strcasecmp(section, "dos") == 0) return once(s, key) && dos_key(s, key, value);
    if (strncasecmp(section, "drive", 5) == 0) {
        const char *p = section + 5;
        while (*p == ' ')
            p++;
        int c = (unsigned char)p[0];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c >= 'A' && c <= 'Z' && p[1] == 0 && p != section + 5) {
            DriveSpec &ds = s->m->drives[c - 'A'];
            bool first = ds.type == DriveType::none;
            if (first) ds.type = DriveType::hard; // until "type =" says otherwise
            return once(s, key) && drive_key(s, c - 'A', key, value);
        }
    }
    if (*section == 0) return fail(s, "key '" + std::string(key) + "' outside a section");
    return fail(s, "unknown section [" + std::string(section) + "]");
}

std::string cwd() {
    char buf[PATH_MAX];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// Reads the whole file with a bound: only a regular file of at most
// machine_file_max bytes is a machine file.  A FIFO is opened without
// waiting for a writer, so that naming one cannot hang the start.
bool read_machine_text(const std::string &file, std::string *text, std::string *error) {
    int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        *error = file + ": cannot read the machine file: " + strerror(errno);
        return false;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const char *what = S_ISDIR(st.st_mode)                          ? "a directory"
                           : S_ISFIFO(st.st_mode)                       ? "a FIFO"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                                                                        : "not a regular file";
        *error = file + ": not a machine file: " + what;
        close(fd);
        return false;
    }
    // One byte past the limit tells a file that is too long.
    text->resize(machine_file_max + 1);
    size_t got = 0;
    while (got < text->size()) {
        ssize_t n = read(fd, &(*text)[got], text->size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = file + ": cannot read the machine file: " + strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) break;
        got += (size_t)n;
    }
    close(fd);
    if (got > machine_file_max) {
        size_t line = 1;
        for (size_t i = 0; i < machine_file_max; i++)
            line += (*text)[i] == '\n';
        *error = file + ":" + std::to_string(line) + ": the machine file is longer than " +
                 std::to_string(machine_file_max) + " bytes";
        return false;
    }
    text->resize(got);
    return true;
}

} // namespace

bool parse_machine_file(const std::string &file, Machine *out, std::string *error) {
    std::string text;
    if (!read_machine_text(file, &text, error)) return false;

    Machine m;
    m.file = file;
    ParseState s;
    s.m = &m;
    size_t slash = file.rfind('/');
    s.dir = slash == std::string::npos ? cwd() : slash == 0 ? "/" : file.substr(0, slash);
    if (!s.dir.empty() && s.dir[0] != '/') s.dir = cwd() + "/" + s.dir;
    s.text = text.data();
    s.size = text.size();
    int rc = ini_parse_stream(reader, &s, handler, &s);
    // The earliest fault counts: inih's own (a syntax error) or the first
    // that the reader or a handler found.
    if (s.fault_line != 0 && (rc == 0 || s.fault_line <= rc)) {
        *error = file + ":" + std::to_string(s.fault_line) + ": " + s.fault;
        return false;
    }
    if (rc != 0) {
        *error = file + ":" + std::to_string(rc) + ": syntax error (expected [section] or key = value)";
        return false;
    }
    // Now the checks that only the whole file can answer.
    for (int d = 0; d < 26; d++) {
        DriveSpec &ds = m.drives[d];
        std::string name = std::string("drive ") + (char)('A' + d);
        if (ds.type == DriveType::hard && ds.root.empty()) {
            *error = file + ":" + std::to_string(s.section_line[d]) + ": " + name +
                     " is a hard drive without a root";
            return false;
        }
        // Without an inserted line the first disk is in the drive.
        if (ds.type == DriveType::floppy && s.inserted_line[d] == 0 && !ds.disks.empty()) ds.inserted = 1;
        if (ds.type == DriveType::floppy && ds.inserted > (int)ds.disks.size()) {
            *error = file + ":" + std::to_string(s.inserted_line[d]) + ": inserted " +
                     std::to_string(ds.inserted) + " but " + name + " has " +
                     std::to_string(ds.disks.size()) + " disks";
            return false;
        }
        if (ds.type == DriveType::hard && !ds.disks.empty()) {
            *error =
                file + ":" + std::to_string(s.section_line[d]) + ": " + name + " is a hard drive with disks";
            return false;
        }
        // A key the drive's type has no use for would be passed over in
        // silence: a floppy's disks carry their own labels.
        static const struct {
            const char *key;
            DriveType type;
            const char *why;
        } misplaced[] = {
            {"root", DriveType::floppy, "a floppy drive has disk = lines"},
            {"label", DriveType::floppy, "a floppy disk's label goes on its disk line, label=NAME"},
            {"inserted", DriveType::hard, "only a floppy drive has disks"},
        };
        for (const auto &k : misplaced) {
            auto at = s.keys.find("drive " + std::string(1, (char)('A' + d)) + "\n" + k.key);
            if (ds.type == k.type && at != s.keys.end()) {
                *error = file + ":" + std::to_string(at->second) + ": " + k.key + " in " + name + " (" +
                         k.why + ")";
                return false;
            }
        }
    }
    if (m.has_start) {
        int c = (unsigned char)m.start[0];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (m.drives[c - 'A'].type == DriveType::none) {
            *error = file + ":" + std::to_string(s.start_line) + ": start names drive " + (char)c +
                     ", which the machine does not have";
            return false;
        }
    }
    *out = m;
    return true;
}

Machine default_machine(const std::string &host_cwd) {
    Machine m;
    m.drives[0].type = DriveType::floppy;
    m.drives[1].type = DriveType::floppy;
    m.drives[2].type = DriveType::hard;
    m.drives[2].root = host_cwd;
    m.has_start = true;
    m.start = "C:\\";
    return m;
}

Machine load_machine() {
    std::string file;
    const char *env = getenv("DOS_MACHINE");
    if (env && *env) {
        file = env;
    } else if (access("dos-machine.ini", F_OK) == 0) {
        file = "dos-machine.ini";
    } else {
        return default_machine(cwd());
    }
    Machine m;
    std::string error;
    if (!parse_machine_file(file, &m, &error)) {
        fprintf(stderr, "%s\n", error.c_str());
        fflush(stderr);
        _exit(125);
    }
    return m;
}

} // namespace plat
