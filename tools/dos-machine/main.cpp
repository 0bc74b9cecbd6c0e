// dos-machine: finds and reads the machine file as install and BKPREP do,
// reads the key script of DOS_KEYS against it the same way, and prints the
// machine as JSON (docs/dos-machine.md).  A fault ends it with the very
// line and status a program run would give, so that a runner that starts
// an emulator from this answer reports faults as the host build does.
#include "platform/host/dosfs.h"
#include "platform/host/keyscript.h"
#include "platform/host/machine.h"
#include "platform/host/runtime.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <utility>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace plat;

const char usage[] = "usage: dos-machine [--keys-copy FILE]\n"
                     "Prints the machine of DOS_MACHINE (or ./dos-machine.ini, or the built-in one)\n"
                     "as JSON, with the key script of DOS_KEYS; --keys-copy writes the script's\n"
                     "bytes to FILE, a new file (nothing without DOS_KEYS).  Status 125 and one line for a bad machine file\n"
                     "or key script, as install gives them.\n";

// Host bytes are not always UTF-8: every byte is the character of its
// value (U+0000 to U+00FF), so a reader gets the bytes back exactly.
std::string str(const std::string &s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c >= 0x20 && c < 0x7f) {
            out += (char)c;
        } else {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
    }
    return out + "\"";
}

bool write_all(int fd, const char *p, size_t n) {
    while (n > 0) {
        ssize_t k = write(fd, p, n);
        if (k < 0 && errno == EINTR) continue;
        if (k <= 0) return false;
        p += k;
        n -= (size_t)k;
    }
    return true;
}

std::string num(uint64_t n) {
    return std::to_string(n);
}

std::string label(bool has, const std::string &l) {
    return has ? str(l) : "null";
}

std::string drive_json(int d, const DriveSpec &ds) {
    std::string j = "{\"letter\": \"" + std::string(1, (char)('A' + d)) + "\", \"type\": ";
    if (ds.type == DriveType::hard) {
        j += "\"hard\", \"root\": " + str(ds.root) + ", \"label\": " + label(ds.has_label, ds.label);
    } else {
        j += "\"floppy\", \"disks\": [";
        for (size_t i = 0; i < ds.disks.size(); i++) {
            const DiskSpec &k = ds.disks[i];
            j += std::string(i ? ", " : "") + "{\"path\": " + str(k.host_path) +
                 ", \"image\": " + (k.image ? "true" : "false") + ", \"label\": " + label(k.has_label, k.label) +
                 "}";
        }
        j += "], \"inserted\": " + num((uint64_t)ds.inserted);
    }
    j += ", \"free\": ";
    if (ds.free.kind == FreeSpec::bytes)
        j += "{\"bytes\": " + num(ds.free.amount) + "}";
    else if (ds.free.kind == FreeSpec::triple)
        j += "{\"clusters\": " + num(ds.free.avail) + ", \"sectors\": " + num(ds.free.spc) +
             ", \"bytes_per_sector\": " + num(ds.free.bps) + "}";
    else
        j += "null";
    j += ", \"capacity\": " + (ds.has_capacity ? num(ds.capacity) : std::string("null"));
    j += std::string(", \"readonly\": ") + (ds.readonly ? "true" : "false");
    j += std::string(", \"fault\": ") + (ds.fault_fat ? "\"fat\"" : "\"none\"") + "}";
    return j;
}

// What a runner needs of the key script: each dump name once, in order of
// first use, and each disk a DISK step names once, with its first line.
struct KeyFacts {
    std::string dumps, disks;
    std::set<std::string> names;
    std::set<std::pair<int, int>> disk_seen;
    void add(const ScriptStep &s) {
        if (s.kind == ScriptStep::disk) {
            if (!disk_seen.insert({s.drive, s.number}).second) return;
            disks += std::string(disks.empty() ? "" : ", ") + "{\"line\": " + num((uint64_t)s.line) +
                     ", \"drive\": \"" + (char)('A' + s.drive) + "\", \"number\": " + num((uint64_t)s.number) +
                     "}";
        } else if (names.insert(s.name).second) {
            char dos_name[16];
            snprintf(dos_name, sizeof dos_name, "%08lX.SNP", keyscript::fnv1a(s.name.c_str()));
            dumps += std::string(dumps.empty() ? "" : ", ") + "{\"name\": " + str(s.name) +
                     ", \"dos_file\": \"" + dos_name + "\"}";
        }
    }
};

[[noreturn]] void fault(const std::string &line, int status) {
    std::string s = line + "\n";
    if (write(2, s.data(), s.size()) < 0) {
    }
    _exit(status);
}

} // namespace

int main(int argc, char **argv) {
    const char *copy = nullptr;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--keys-copy") == 0 && i + 1 < argc) {
            copy = argv[++i];
        } else if (strcmp(argv[i], "--help") == 0) {
            fputs(usage, stdout);
            return 0;
        } else {
            fputs(usage, stderr);
            return 2;
        }
    }
    // In the order a program's start takes them: the machine, the drives
    // (where the start directory is resolved), then the key script.
    machine() = load_machine(); // exits 125 itself on a bad machine file
    drives_start();
    const Machine &m = machine();

    std::string keys_text = "null";
    const char *keys = getenv("DOS_KEYS");
    if (keys && *keys) {
        int fd;
        bool stream;
        std::string error, bytes;
        KeyFacts facts;
        // A pipe too is read to its end here: a runner hands the emulator
        // the whole script before the program starts.
        if (!open_key_script(keys, &fd, &stream, &error) ||
            !check_key_script(fd, keys, m, [&](const ScriptStep &st) { facts.add(st); }, copy ? &bytes : nullptr,
                              &error))
            fault(error, 125);
        close(fd);
        if (copy) {
            int out = open(copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            bool ok = out >= 0 && write_all(out, bytes.data(), bytes.size());
            if (out >= 0 && close(out) != 0) ok = false;
            if (!ok) fault(std::string("dos-machine: cannot write ") + copy + ": " + strerror(errno), 1);
        }
        keys_text = "{\"file\": " + str(keys) + ", \"dumps\": [" + facts.dumps + "], \"disks\": [" + facts.disks + "]}";
    }

    const DosState &s = dos();
    std::string dir = "\\";
    for (size_t i = 0; i < s.d[s.cur].cwd.size(); i++)
        dir += (i ? "\\" : "") + s.d[s.cur].cwd[i];
    const char *stops[] = {"null", "\"kill_after\"", "\"term_after\"", "\"fail_after\""};
    std::string j = "{\"file\": " + str(m.file);
    j += ", \"version\": {\"major\": " + num((uint64_t)m.major) + ", \"minor\": " + num((uint64_t)m.minor) + "}";
    j += ", \"path\": " + str(m.path);
    j += ", \"start\": {\"drive\": \"" + std::string(1, (char)('A' + s.cur)) + "\", \"dir\": " + str(dir) +
         ", \"given\": " + (m.has_start ? str(m.start) : "null") + "}";
    j += ", \"video\": " + num((uint64_t)m.video);
    j += ", \"memory\": " + (m.has_memory ? num(m.memory) : std::string("null"));
    j += std::string(", \"stop\": ") +
         (m.stop == Machine::Stop::none
              ? "null"
              : "{\"key\": " + std::string(stops[(int)m.stop]) + ", \"after\": " + num(m.stop_after) + "}");
    j += ", \"drives\": [";
    bool first = true;
    for (int d = 0; d < 26; d++) {
        if (m.drives[d].type == DriveType::none) continue;
        j += (first ? "" : ", ") + drive_json(d, m.drives[d]);
        first = false;
    }
    j += "], \"keys\": " + keys_text + "}\n";
    if (!write_all(1, j.data(), j.size())) fault(std::string("dos-machine: cannot write: ") + strerror(errno), 1);
    return 0;
}
