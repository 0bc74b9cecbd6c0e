// End-to-end harness: a machine in a temporary folder, a key script, a run
// of a built program, then its files and screen dump.
#pragma once

#include <gtest/gtest.h>

#include "support/shell_quote.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

extern char **environ;

namespace e2e {

namespace fs = std::filesystem;
using fltest::shell_quote;

inline std::string read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path &p, const std::string &data) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << data;
}

// user.DOSATTRIB of a host file, -1 when it has none.
inline int host_attr(const fs::path &p) {
    char buf[64] = {};
    ssize_t n = getxattr(p.c_str(), "user.DOSATTRIB", buf, sizeof buf - 1);
    if (n <= 0) return -1;
    return (int)strtol(buf, nullptr, 16);
}

inline void set_host_attr(const fs::path &p, int attr) {
    char buf[16];
    int n = snprintf(buf, sizeof buf, "0x%x", attr);
    setxattr(p.c_str(), "user.DOSATTRIB", buf, n + 1, 0);
}

// UTF-8 text split into code points, so that columns can be counted.
inline std::u32string utf8_to_u32(const std::string &s) {
    std::u32string out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = s[i];
        char32_t cp;
        int len;
        if (c < 0x80) { cp = c; len = 1; }
        else if ((c >> 5) == 6) { cp = c & 0x1f; len = 2; }
        else if ((c >> 4) == 14) { cp = c & 0x0f; len = 3; }
        else { cp = c & 0x07; len = 4; }
        for (int k = 1; k < len && i + k < s.size(); k++) cp = (cp << 6) | (s[i + k] & 0x3f);
        out.push_back(cp);
        i += len;
    }
    return out;
}

inline std::string u32_to_utf8(const std::u32string &s) {
    std::string out;
    for (char32_t c : s) {
        if (c < 0x80) out += (char)c;
        else if (c < 0x800) { out += (char)(0xc0 | (c >> 6)); out += (char)(0x80 | (c & 0x3f)); }
        else if (c < 0x10000) {
            out += (char)(0xe0 | (c >> 12)); out += (char)(0x80 | ((c >> 6) & 0x3f));
            out += (char)(0x80 | (c & 0x3f));
        } else {
            out += (char)(0xf0 | (c >> 18)); out += (char)(0x80 | ((c >> 12) & 0x3f));
            out += (char)(0x80 | ((c >> 6) & 0x3f)); out += (char)(0x80 | (c & 0x3f));
        }
    }
    return out;
}

// The screen dump: header, 25 rows of text, 25 rows of attributes.
struct Dump {
    bool ok = false;
    std::string header;
    int mode = -1, cursor_x = 0, cursor_y = 0, bells = 0;
    int win[4] = {0, 0, 0, 0};
    std::vector<std::u32string> rows; // 25 rows of 80 code points
    std::vector<std::string> attrs;   // 25 rows of 160 hex digits

    // Screen row r (1-based) as UTF-8.
    std::string row(int r) const { return u32_to_utf8(rows.at(r - 1)); }
    // Characters of screen row r from column x (1-based), n cells.
    std::string text(int x, int r, int n) const { return u32_to_utf8(rows.at(r - 1).substr(x - 1, n)); }
    char32_t ch(int x, int r) const { return rows.at(r - 1).at(x - 1); }
    int attr(int x, int r) const { return (int)std::stoul(attrs.at(r - 1).substr((x - 1) * 2, 2), nullptr, 16); }
    // Text of window row y from window column x: the output window inside
    // the installer's frame is screen column x+1, row y+1.
    std::string wtext(int x, int y, int n) const { return text(x + 1, y + 1, n); }
    bool contains(const std::string &s) const {
        for (int r = 1; r <= 25; r++)
            if (row(r).find(s) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (int r = 1; r <= 25; r++) s += row(r) + "\n";
        return s;
    }
};

inline Dump parse_dump(const std::string &data) {
    Dump d;
    std::istringstream in(data);
    std::string line;
    if (!std::getline(in, line)) return d;
    d.header = line;
    if (sscanf(line.c_str(), "mode %d cursor %d %d window %d %d %d %d bells %d", &d.mode, &d.cursor_x,
               &d.cursor_y, &d.win[0], &d.win[1], &d.win[2], &d.win[3], &d.bells) != 8)
        return d;
    for (int r = 0; r < 25 && std::getline(in, line); r++) d.rows.push_back(utf8_to_u32(line));
    for (int r = 0; r < 25 && std::getline(in, line); r++) d.attrs.push_back(line);
    d.ok = d.rows.size() == 25 && d.attrs.size() == 25;
    return d;
}

struct Result {
    int status = -1;
    std::string out, err;
    Dump dump;
    // Dumps written by <SNAP name> / <PEEK name>.
    Dump snap(const std::string &name) const { return parse_dump(read_file(dir / ("screen.txt." + name))); }
    fs::path dir;
};

// Where the tests' temporary folders go: $TMPDIR when set, otherwise tmp/
// in the build tree, so that nothing is left in the system's /tmp.
inline fs::path temp_base() {
    const char *t = getenv("TMPDIR");
    fs::path base = t && *t ? fs::path(t) : fs::path(FL_BIN_DIR).parent_path() / "tmp";
    std::error_code ec;
    fs::create_directories(base, ec);
    return base;
}

// A machine in a fresh temporary folder, removed again when the test ends
// (FL_KEEP=1 keeps it for a look).  Write the disks and drives below
// root(), the machine file with machine(), then run().
class Machine {
public:
    Machine() {
        std::string tmpl = (temp_base() / "fl-e2e-XXXXXX").string();
        if (!mkdtemp(tmpl.data())) {
            ADD_FAILURE() << "cannot make a temporary folder " << tmpl;
            abort();
        }
        root_ = tmpl;
    }
    ~Machine() {
        if (!getenv("FL_KEEP")) {
            std::error_code ec;
            forget_demo_links();
            fs::remove_all(root_, ec);
        }
    }
    Machine(const Machine &) = delete;
    Machine &operator=(const Machine &) = delete;

    const fs::path &root() const { return root_; }
    fs::path at(const std::string &rel) const { return root_ / rel; }
    void file(const std::string &rel, const std::string &data) const { write_file(root_ / rel, data); }
    void dir(const std::string &rel) const { fs::create_directories(root_ / rel); }
    std::string read(const std::string &rel) const { return read_file(root_ / rel); }
    bool exists(const std::string &rel) const { return fs::exists(root_ / rel); }
    // The machine file text (host paths in it are relative to root()).
    void machine(const std::string &ini) const { write_file(root_ / "machine.ini", ini); }

    // Run build/bin/<program> with this machine and key script; host
    // current directory is cwd below root() (root() itself when empty).
    Result run(const std::string &program, const std::string &keys, const std::vector<std::string> &args = {},
               const std::string &cwd = "", const std::vector<std::string> &env = {}) const {
        // FL_WRAPPER runs the program under a tool, e.g. "valgrind -q
        // --error-exitcode=99"; one given in env stands for the test's own.
        const char *wrapper = getenv("FL_WRAPPER");
        for (const std::string &e : env)
            if (e.rfind("FL_WRAPPER=", 0) == 0) wrapper = e.c_str() + 11;
        std::vector<std::string> words;
        if (wrapper) {
            std::istringstream ws(wrapper);
            for (std::string word; ws >> word;) words.push_back(word);
        }
        words.push_back(std::string(FL_BIN_DIR) + "/" + program);
        words.insert(words.end(), args.begin(), args.end());
        Result r = exec(words, keys, cwd, env);
        r.dump = parse_dump(read_file(root_ / "screen.txt"));
        return r;
    }

    // Run the command words with this machine file, key script and dump
    // (keys.txt, screen.txt below root()), standard output and error to
    // stdout.txt and stderr.txt, no standard input; env adds to the
    // environment.  The status, the output and the errors.
    Result exec(const std::vector<std::string> &words, const std::string &keys, const std::string &cwd = "",
                const std::vector<std::string> &env = {}) const {
        Result r;
        r.dir = root_;
        write_file(root_ / "keys.txt", keys);
        fs::remove(root_ / "screen.txt");
        fs::path outp = root_ / "stdout.txt", errp = root_ / "stderr.txt";
        // Spawned, not forked: a fork copies the page tables of the test
        // process, which under the address sanitizer cost more than the
        // run itself, and the sweeps start thousands of runs.
        fs::path wd = cwd.empty() ? root_ : root_ / cwd;
        std::vector<std::string> vars = {"DOS_MACHINE=" + (root_ / "machine.ini").string(),
                                         "DOS_KEYS=" + (root_ / "keys.txt").string(),
                                         "DOS_SCREEN=" + (root_ / "screen.txt").string()};
        vars.insert(vars.end(), env.begin(), env.end());
        std::vector<std::string> all;
        for (char **e = environ; *e; e++)
            all.push_back(*e);
        // Each in turn, as putenv: NAME=value sets, a bare NAME removes.
        for (const std::string &v : vars) {
            std::string name = v.substr(0, v.find('='));
            for (size_t i = 0; i < all.size();)
                if (all[i].compare(0, name.size(), name) == 0 && (all[i].size() == name.size() || all[i][name.size()] == '='))
                    all.erase(all.begin() + (long)i);
                else
                    i++;
            if (v.find('=') != std::string::npos) all.push_back(v);
        }
        std::vector<char *> envp, argv;
        for (std::string &v : all)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        for (const std::string &w : words)
            argv.push_back(const_cast<char *>(w.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&fa, 1, outp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        posix_spawn_file_actions_addopen(&fa, 2, errp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        posix_spawn_file_actions_addchdir_np(&fa, wd.c_str());
        pid_t pid = -1;
        int failed = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&fa);
        if (failed) {
            r.status = 203; // no program ran: a status none of them ends with
            r.err = std::string("cannot start ") + argv[0] + ": " + strerror(failed) + "\n";
            return r;
        }
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        r.out = read_file(outp);
        r.err = read_file(errp);
        return r;
    }

private:
    // demo/make-demo.sh gives DOSBox a demo under a path with blanks through
    // a link in /tmp (fl-demo-N): a demo made in this machine takes its
    // link with it.
    void forget_demo_links() const {
        std::error_code ec;
        const fs::path root = fs::weakly_canonical(root_, ec);
        if (ec) return;
        for (fs::directory_iterator it("/tmp", ec), end; !ec && it != end; it.increment(ec)) {
            std::error_code ec2;
            const fs::path &p = it->path();
            if (p.filename().string().rfind("fl-demo-", 0) != 0 || !it->is_symlink(ec2)) continue;
            const fs::path to = fs::weakly_canonical(fs::read_symlink(p, ec2), ec2);
            if (!ec2 && to.string().rfind(root.string() + "/", 0) == 0) fs::remove(p, ec2);
        }
    }

    fs::path root_;
};

} // namespace e2e
