// Key script parsing and delivery.
#include "platform/host/keyscript.h"

#include <cctype>
#include <cstring>

namespace plat {

namespace {

struct Named {
    const char *name;
    int code;
};

const Named named_keys[] = {
    {"ENTER", 13},
    {"ESC", 27},
    {"BS", 8},
    {"TAB", 9},
    {"SPACE", 32},
    {"LT", '<'},
    {"F1", 0x100 | 0x3b},
    {"F2", 0x100 | 0x3c},
    {"F3", 0x100 | 0x3d},
    {"F4", 0x100 | 0x3e},
    {"F5", 0x100 | 0x3f},
    {"F6", 0x100 | 0x40},
    {"F7", 0x100 | 0x41},
    {"F8", 0x100 | 0x42},
    {"F9", 0x100 | 0x43},
    {"F10", 0x100 | 0x44},
    {"UP", 0x100 | 0x48},
    {"DOWN", 0x100 | 0x50},
    {"LEFT", 0x100 | 0x4b},
    {"RIGHT", 0x100 | 0x4d},
};

std::string upper(std::string s) {
    for (char &c : s)
        c = (char)toupper((unsigned char)c);
    return s;
}

// Whole text a decimal number in [lo, hi].
bool decimal(const std::string &s, int lo, int hi, int *out) {
    if (s.empty() || s.size() > 6) return false;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    if (v < lo || v > hi) return false;
    *out = v;
    return true;
}

// Split at runs of blanks.
std::vector<std::string> words(const std::string &s) {
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && s[i] == ' ')
            i++;
        size_t j = i;
        while (j < s.size() && s[j] != ' ')
            j++;
        if (j > i) w.push_back(s.substr(i, j - i));
        i = j;
    }
    return w;
}

// A key given by name: ENTER, F1, LT, KEY n, ...  -1 when it is none.
int key_by_name(const std::vector<std::string> &w) {
    if (w.empty()) return -1;
    std::string n = upper(w[0]);
    if (n == "KEY") {
        int v;
        if (w.size() == 2 && decimal(w[1], 0, 255, &v)) return v;
        return -1;
    }
    if (w.size() != 1) return -1;
    for (const Named &k : named_keys)
        if (n == k.name) return k.code;
    return -1;
}

// A dump name becomes part of a host file name: no separators, no "..".
bool dump_name_ok(const std::string &s) {
    if (s.empty() || s.size() > 64 || s[0] == '.') return false;
    for (char c : s)
        if (!isalnum((unsigned char)c) && c != '_' && c != '-' && c != '.') return false;
    return true;
}

// One token's text (between < and >) into a step; false with the fault.
bool parse_token(const std::string &body, ScriptStep *st, std::string *fault) {
    std::vector<std::string> w = words(body);
    if (w.empty()) {
        *fault = "empty token <>";
        return false;
    }
    std::string n = upper(w[0]);
    std::string shown = "<" + body + ">";
    if (n == "ASYNC") {
        st->kind = ScriptStep::async;
        // One character right after the blank (a blank too), or a key name.
        if (body.size() == 7 && body[5] == ' ') {
            st->code = (unsigned char)body[6];
            return true;
        }
        std::vector<std::string> rest(w.begin() + 1, w.end());
        st->code = key_by_name(rest);
        if (st->code < 0) {
            *fault = "ASYNC needs one character or a key name: " + shown;
            return false;
        }
        return true;
    }
    if (n == "DISK") {
        st->kind = ScriptStep::disk;
        if (w.size() == 3 && w[1].size() == 1 && isalpha((unsigned char)w[1][0]) &&
            decimal(w[2], 0, 99, &st->number)) {
            st->drive = toupper((unsigned char)w[1][0]) - 'A';
            return true;
        }
        *fault = "DISK needs a drive letter and a disk number: " + shown;
        return false;
    }
    if (n == "SNAP" || n == "PEEK") {
        st->kind = n == "SNAP" ? ScriptStep::snap : ScriptStep::peek;
        if (w.size() == 2 && dump_name_ok(w[1])) {
            st->name = w[1];
            return true;
        }
        *fault = n + " needs one name of letters, digits, '_', '-' and '.': " + shown;
        return false;
    }
    st->kind = ScriptStep::key;
    st->code = key_by_name(w);
    if (st->code < 0) {
        *fault = (n == "KEY" ? "KEY needs a number from 0 to 255: " : "unknown token ") + shown;
        return false;
    }
    return true;
}

} // namespace

bool parse_key_script(const std::string &text, const std::string &file, std::vector<ScriptStep> *out,
                      std::string *error) {
    out->clear();
    int line = 1;
    for (size_t i = 0; i < text.size(); i++) {
        char c = text[i];
        if (c == '\n') {
            line++;
            continue;
        }
        if (c == '\r') continue;
        ScriptStep st;
        st.line = line;
        if (c != '<') {
            st.code = (unsigned char)c;
            out->push_back(st);
            continue;
        }
        size_t end = text.find_first_of(">\n", i + 1);
        if (end == std::string::npos || text[end] != '>') {
            *error = file + ":" + std::to_string(line) + ": unterminated token (a '<' is written <LT>)";
            return false;
        }
        std::string body = text.substr(i + 1, end - i - 1);
        if (!body.empty() && body.back() == '\r') body.pop_back();
        i = end;
        if (!body.empty() && body[0] == '#') continue;
        std::string fault;
        if (!parse_token(body, &st, &fault)) {
            *error = file + ":" + std::to_string(line) + ": " + fault;
            return false;
        }
        out->push_back(st);
    }
    return true;
}

bool check_script_disks(const std::vector<ScriptStep> &steps, const Machine &m, const std::string &file,
                        std::string *error) {
    for (const ScriptStep &s : steps) {
        if (s.kind != ScriptStep::disk) continue;
        const DriveSpec &d = m.drives[s.drive];
        std::string where = file + ":" + std::to_string(s.line) + ": <DISK " + (char)('A' + s.drive) + " " +
                            std::to_string(s.number) + ">: ";
        if (d.type != DriveType::floppy) {
            *error = where + "no floppy drive " + (char)('A' + s.drive) + " in the machine";
            return false;
        }
        if (s.number > (int)d.disks.size()) {
            *error = where + "drive " + (char)('A' + s.drive) + " has " + std::to_string(d.disks.size()) +
                     " disk" + (d.disks.size() == 1 ? "" : "s");
            return false;
        }
    }
    return true;
}

void ScriptFrontend::run(const ScriptStep &s) {
    if (s.kind == ScriptStep::disk)
        insert_disk(s.drive, s.number);
    else
        dump(s.name);
}

int ScriptFrontend::wait_key() {
    if (waiting_ >= 0) return take_key();
    while (next_ < steps_.size()) {
        const ScriptStep &s = steps_[next_++];
        // An ASYNC key not yet seen by a keyboard test is simply the next key.
        if (s.kind == ScriptStep::key || s.kind == ScriptStep::async) return s.code;
        run(s);
    }
    exhausted();
    return -1; // not reached: exhausted() ends the run
}

bool ScriptFrontend::key_waiting() {
    if (next_ < steps_.size() && steps_[next_].kind == ScriptStep::peek) run(steps_[next_++]);
    if (waiting_ >= 0) return true;
    if (next_ < steps_.size() && steps_[next_].kind == ScriptStep::async) {
        waiting_ = steps_[next_++].code;
        return true;
    }
    return false;
}

int ScriptFrontend::take_key() {
    if (waiting_ < 0) return wait_key();
    int k = waiting_;
    waiting_ = -1;
    return k;
}

void ScriptFrontend::exhausted() {
    keys_exhausted();
}

} // namespace plat
