// DOS names and wildcards: host names DOS can see are exactly the valid
// upper-cased 8.3 names; a name typed into a DOS call becomes a valid 8.3
// name that DOS then sees again as itself; patterns match as DOS matches
// them (fields filled out to 8 and 3, '*' fills its field, '?' also takes
// a blank), so "*.*" takes every name and a name matches itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/portable/dosname.h"

namespace {

// True for a valid upper-case 8.3 name; with wild, '?' and '*' count as
// name characters.
bool valid83(const std::string &s, bool wild) {
    size_t dot = s.find('.');
    std::string base = s.substr(0, dot), ext = dot == std::string::npos ? "" : s.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
    if (dot != std::string::npos && ext.empty()) return false;
    for (const std::string *f : {&base, &ext})
        for (unsigned char c : *f)
            if (!plat::dos_name_char(c) && !(wild && (c == '?' || c == '*'))) return false;
    return true;
}

std::string upper(std::string s) {
    for (char &c : s)
        if (c >= 'a' && c <= 'z') c = (char)(c - 32);
    return s;
}

bool field_match(const std::string &p, const std::string &n, size_t width) {
    for (size_t i = 0; i < width; i++) {
        char pc = i < p.size() ? p[i] : ' ';
        if (pc == '*') return true;
        char nc = i < n.size() ? n[i] : ' ';
        if (pc != '?' && pc != nc) return false;
    }
    return true;
}

bool dos_match(const std::string &pat, const std::string &name) {
    size_t pd = pat.find('.'), nd = name.find('.');
    std::string pb = pat.substr(0, pd), pe = pd == std::string::npos ? "" : pat.substr(pd + 1);
    std::string nb = name.substr(0, nd), ne = nd == std::string::npos ? "" : name.substr(nd + 1);
    return field_match(pb, nb, 8) && field_match(pe, ne, 3);
}

bool match(const std::string &pat, const std::string &name) {
    char p[11], n[11];
    plat::name_to_fcb(pat.c_str(), p);
    plat::name_to_fcb(name.c_str(), n);
    return plat::fcb_match(p, n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The input is two texts split at the first NUL: a name and a pattern.
    const char *text = reinterpret_cast<const char *>(data);
    size_t a = strnlen(text, size);
    std::string s1(text, a), s2 = a < size ? std::string(text + a + 1, size - a - 1) : "";
    s2 = s2.substr(0, strnlen(s2.c_str(), s2.size()));

    char out[13 + 8];
    memset(out, 0x7f, sizeof out);
    bool seen = plat::host_name_to_dos(s1.c_str(), out);
    if (out[13] != 0x7f) abort();
    if (seen != valid83(upper(s1), false)) abort();
    if (seen && upper(s1) != out) abort();

    char name[13 + 8], pat[13 + 8];
    memset(name, 0x7f, sizeof name);
    memset(pat, 0x7f, sizeof pat);
    int rn = plat::user_name_to_dos(s1.data(), s1.size(), false, name);
    int rp = plat::user_name_to_dos(s2.data(), s2.size(), true, pat);
    if (name[13] != 0x7f || pat[13] != 0x7f) abort();
    // A path's level, read to its separator in one pass, is the same name
    // with the same answer as the level cut out first.
    {
        std::string path = s1 + (s2.size() % 3 == 0 ? "\\" : s2.size() % 3 == 1 ? "/" : "") + s2;
        size_t cut = path.find_first_of("\\/");
        std::string level = path.substr(0, cut);
        char one[13 + 8], cut_out[13 + 8];
        memset(one, 0x7f, sizeof one);
        memset(cut_out, 0x7f, sizeof cut_out);
        const char *end = nullptr;
        int r1 = plat::user_level_to_dos(path.c_str(), one, &end);
        int r2 = plat::user_name_to_dos(level.data(), level.size(), false, cut_out);
        if (r1 != r2 || end != path.c_str() + level.size() || one[13] != 0x7f) abort();
        if (r1 == 0 && strcmp(one, cut_out) != 0) abort();
    }
    if (rn == 0) {
        std::string n = name;
        if (!valid83(n, false)) abort();
        // A name DOS makes is one it finds again, as itself.
        char again[13];
        if (!plat::host_name_to_dos(name, again) || n != again) abort();
        if (plat::user_name_to_dos(n.data(), n.size(), false, again) != 0 || n != again) abort();
        // DOS cuts a typed name to the first 8 and 3 characters of its parts.
        std::string u = upper(s1);
        size_t dot = u.find('.');
        std::string base = u.substr(0, dot).substr(0, 8);
        std::string ext = dot == std::string::npos ? "" : u.substr(dot + 1).substr(0, 3);
        if (n != (ext.empty() ? base : base + "." + ext)) abort();

        if (!match("*.*", n) || !match(n, n) || !match("????????.???", n)) abort();
        if (match("*", n) != (n.find('.') == std::string::npos)) abort();
        for (size_t i = 0; i < n.size(); i++) {
            if (n[i] == '.') continue;
            std::string q = n;
            q[i] = '?';
            if (!match(q, n)) abort();
        }
    }
    if (rp == 0) {
        std::string p = pat;
        if (!valid83(p, true)) abort();
        if (rn == 0 && match(p, name) != dos_match(p, name)) abort();
    }
    return 0;
}
