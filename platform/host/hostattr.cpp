// DOS attributes and dates of host files; see hostattr.h.
#include "platform/host/hostattr.h"
#include "platform/host/beneath.h"
#include "platform/dos.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <sys/xattr.h>

namespace plat {

const char *const kDosAttrKey = "user.DOSATTRIB";


namespace {

// Attributes for file systems without extended attributes, per inode.
struct MemAttrs {
    bool active = false;
    std::map<std::pair<dev_t, ino_t>, unsigned> byfile;
};
MemAttrs &mem_attrs() {
    static MemAttrs m;
    return m;
}

void xattr_unsupported() {
    MemAttrs &m = mem_attrs();
    if (m.active) return;
    m.active = true;
    fprintf(stderr, "warning: the host file system keeps no extended attributes; "
                    "DOS file attributes last only for this run\n");
}

bool not_supported(int e) {
    return e == ENOTSUP || e == EOPNOTSUPP;
}

} // namespace

unsigned read_attr(int dfd, const char *name, const struct stat &st, unsigned *stored,
                   bool fd_only) {
    bool dir = S_ISDIR(st.st_mode);
    unsigned a = dir ? 0 : DOS_A_ARCH;
    bool have = false;
    unsigned char buf[128];
    ssize_t n = fd_only ? fgetxattr(dfd, kDosAttrKey, buf, sizeof buf) : xattr_get(dfd, name, kDosAttrKey, buf, sizeof buf);
    unsigned v;
    if (stored) *stored = ~0u;
    if (n > 0 && decode_dosattrib(buf, (size_t)n, &v)) {
        a = v & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_ARCH);
        have = true;
        char text[16];
        int len = snprintf(text, sizeof text, "0x%x", v);
        if (stored && n == len + 1 && memcmp(buf, text, (size_t)n) == 0) *stored = v;
    } else if (n < 0 && not_supported(errno)) {
        xattr_unsupported();
    }
    if (!have && mem_attrs().active) {
        auto it = mem_attrs().byfile.find({st.st_dev, st.st_ino});
        if (it != mem_attrs().byfile.end()) a = it->second;
    }
    if (dir) a |= DOS_A_DIREC;
    if (!(st.st_mode & S_IWUSR)) a |= DOS_A_RDONLY;
    return a;
}

int write_attr(int dfd, const char *name, const struct stat &st, unsigned attr, bool fd_only) {
    char text[16];
    int len = snprintf(text, sizeof text, "0x%x", attr);
    if (!mem_attrs().active) {
        int r = fd_only ? fsetxattr(dfd, kDosAttrKey, text, (size_t)len + 1, 0)
                        : xattr_set(dfd, name, kDosAttrKey, text, (size_t)len + 1);
        if (r == 0) return 0;
        if (!not_supported(errno)) return DOS_E_ACCESS_DENIED;
        xattr_unsupported();
    }
    mem_attrs().byfile[{st.st_dev, st.st_ino}] = attr & ~(unsigned)DOS_A_DIREC;
    return 0;
}

void fill_info(int dfd, const char *name, const struct stat &st, NodeInfo *out, unsigned *stored) {
    out->dir = S_ISDIR(st.st_mode);
    out->attr = read_attr(dfd, name, st, stored);
    out->size = out->dir ? 0 : (st.st_size > 0xffffffffLL ? 0xffffffffu : (uint32_t)st.st_size);
    host_time_to_dos(st.st_mtim.tv_sec, &out->date, &out->time);
}

bool xattr_fallback_active() {
    return mem_attrs().active;
}

bool decode_dosattrib(const unsigned char *v, size_t n, unsigned *attr) {
    // Try the text form first: "0x21", with or without its NUL.
    size_t tlen = 0;
    while (tlen < n && v[tlen])
        tlen++;
    bool text_ok = false;
    unsigned text = 0;
    if (tlen >= 3 && tlen <= 10 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
        text_ok = true;
        for (size_t i = 2; i < tlen; i++) {
            unsigned c = v[i], d;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            else {
                text_ok = false;
                break;
            }
            text = text * 16 + d;
        }
    }
    // The binary form holds the text (possibly empty) with its NUL, padded
    // to an even length, then the version as a uint16, the version again as
    // a uint32, and then that version's fields.
    if (tlen < n) {
        size_t off = (tlen + 2) & ~(size_t)1;
        auto u16 = [&](size_t o) { return (unsigned)v[o] | (unsigned)v[o + 1] << 8; };
        auto u32 = [&](size_t o) {
            return (unsigned)v[o] | (unsigned)v[o + 1] << 8 | (unsigned)v[o + 2] << 16 |
                   (unsigned)v[o + 3] << 24;
        };
        if (off + 6 <= n) {
            unsigned ver = u16(off), ver2 = u32(off + 2);
            size_t f = off + 6;
            if (ver >= 1 && ver <= 5 && ver2 == ver) {
                if (ver == 1 && f + 4 <= n) {
                    *attr = u32(f) & 0xff;
                    return true;
                }
                if (ver >= 2 && f + 8 <= n) {
                    unsigned flags = u32(f);
                    // Versions 3 to 5 say whether the attribute is valid.
                    if (ver == 2 || (flags & 1) || !text_ok) {
                        *attr = u32(f + 4) & 0xff;
                        return true;
                    }
                }
            }
        }
    }
    if (text_ok) *attr = text & 0xff;
    return text_ok;
}

namespace {

// The packed DOS date and time of a host time, clamped to 1980..2107.
void to_dos(int64_t t, uint16_t *date, uint16_t *time) {
    time_t tt = (time_t)t;
    struct tm tm;
    if (!localtime_r(&tt, &tm)) tm.tm_year = t < 0 ? -1000 : 1000;
    int year = tm.tm_year + 1900;
    if (year < 1980) {
        *date = (1 << 5) | 1;
        *time = 0;
        return;
    }
    if (year > 2107) {
        *date = (uint16_t)((127 << 9) | (12 << 5) | 31);
        *time = (uint16_t)((23 << 11) | (59 << 5) | 29);
        return;
    }
    *date = (uint16_t)(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
    *time = (uint16_t)((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
}

} // namespace

void host_time_to_dos(int64_t t, uint16_t *date, uint16_t *time) {
    // localtime_r looks at the time zone on every call: files listed or
    // copied together mostly share their second, so keep the last answer.
    static int64_t last = INT64_MIN;
    static uint16_t last_date = 0, last_time = 0;
    if (t == last) {
        *date = last_date;
        *time = last_time;
        return;
    }
    to_dos(t, date, time);
    last = t;
    last_date = *date;
    last_time = *time;
}

int64_t dos_time_to_host(unsigned date, unsigned time) {
    // mktime looks at the time zone file on every call: a copied set of
    // files mostly shares one date, so keep the last answer.
    static unsigned last_date = 0xffffffffu, last_time = 0;
    static int64_t last = 0;
    if (date == last_date && time == last_time) return last;
    struct tm tm;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = (int)(date >> 9) + 80;
    tm.tm_mon = (int)((date >> 5) & 15) - 1;
    tm.tm_mday = (int)(date & 31);
    tm.tm_hour = (int)(time >> 11);
    tm.tm_min = (int)((time >> 5) & 63);
    tm.tm_sec = (int)(time & 31) * 2;
    tm.tm_isdst = -1;
    last = (int64_t)mktime(&tm);
    last_date = date;
    last_time = time;
    return last;
}

} // namespace plat
