// DOS file, directory and drive services over int 21h.
#include <string.h>

#include "platform/dos.h"
#include "platform/realdos/dosint.h"

using dosrt::int21;
using dosrt::Regs;

namespace {

uint16_t near_off(const void *p) {
    return (uint16_t)(uintptr_t)p;
}

// The call's result: 0, or the DOS error code in AX.
int call(Regs &r) {
    return int21(r) ? (r.ax ? (int)r.ax : (int)DOS_E_GENERAL_FAILURE) : 0;
}

// Reads (3Fh) or writes (40h) by handle; *done gets the count moved.
int transfer(uint16_t ax, int handle, const void *buf, unsigned n, unsigned *done) {
    Regs r = {};
    r.ax = ax;
    r.bx = (uint16_t)handle;
    r.cx = (uint16_t)n;
    r.dx = near_off(buf);
    int rc = call(r);
    *done = rc ? 0 : r.ax;
    return rc;
}

int path_call(uint16_t ax, const char *path) {
    Regs r = {};
    r.ax = ax;
    r.dx = near_off(path);
    return call(r);
}

// The disk transfer area of the directory search, as DOS lays it out.
struct __attribute__((packed)) Dta {
    char reserved[21];
    uint8_t attrib;
    uint16_t time, date;
    uint32_t size;
    char name[13];
};
Dta dta;

void set_dta() {
    Regs r = {};
    r.ax = 0x1a00;
    r.dx = near_off(&dta);
    int21(r);
}

// Is this directory search in a drive's root?  Its pattern has no
// directory part, or one that is only a root ("\", "A:\"), and the current
// directory of the drive is its root when there is none.
int search_in_root(const char *pattern) {
    const char *p = pattern;
    int drive = 0;
    if (p[0] && p[1] == ':') {
        drive = (p[0] | 0x20) - 'a' + 1;
        p += 2;
    }
    const char *last = strrchr(p, '\\');
    if (last) return last == p; // "\NAME" or "X:\NAME"
    char cur[65];
    return dos_getcurdir(drive, cur) == 0 && cur[0] == 0;
}

unsigned search_mask;
int search_root;

// True when a search of this mask would show the entry on DOS.  DOSBox goes
// on after the volume label with other entries and shows "." and ".." in a
// drive's root: neither happens on DOS.
int wanted(const Dta &d) {
    if (search_mask == DOS_A_VOLID) return (d.attrib & DOS_A_VOLID) != 0;
    if (d.attrib & DOS_A_VOLID) return 0;
    if (search_root && d.name[0] == '.') return 0;
    return 1;
}

void take(struct dos_find *f) {
    memcpy(f->reserved, dta.reserved, sizeof dta.reserved);
    f->attrib = dta.attrib;
    f->time = dta.time;
    f->date = dta.date;
    f->size = dta.size;
    memcpy(f->name, dta.name, sizeof f->name);
    f->name[12] = 0;
    if (dta.attrib & DOS_A_VOLID) {
        // A label reads as its 11 characters, without DOS's dot after the 8th.
        char *dot = strchr(f->name, '.');
        if (dot && dot - f->name == 8) memmove(dot, dot + 1, strlen(dot));
    }
}

int find_more(struct dos_find *f) {
    for (;;) {
        Regs r = {};
        r.ax = 0x4f00;
        int rc = call(r);
        if (rc) return rc;
        if (wanted(dta)) {
            take(f);
            return 0;
        }
    }
}

} // namespace

extern "C" {

int dos_getdrive(void) {
    Regs r = {};
    r.ax = 0x1900;
    int21(r);
    return r.ax & 0xff;
}

int dos_setdrive(int drive) {
    Regs r = {};
    r.ax = 0x0e00;
    r.dx = (uint16_t)drive;
    int21(r);
    return r.ax & 0xff;
}

int dos_getcurdir(int drive, char *buf) {
    Regs r = {};
    r.ax = 0x4700;
    r.dx = (uint16_t)drive;
    r.si = near_off(buf);
    return call(r);
}

int dos_chdir(const char *path) {
    return path_call(0x3b00, path);
}
int dos_mkdir(const char *path) {
    return path_call(0x3900, path);
}
int dos_rmdir(const char *path) {
    return path_call(0x3a00, path);
}

int dos_getdiskfree(int drive, struct dos_diskfree *df) {
    Regs r = {};
    r.ax = 0x3600;
    r.dx = (uint16_t)drive;
    int21(r);
    if (r.ax == 0xffff) return DOS_E_INVALID_DRIVE;
    df->sectors_per_cluster = r.ax;
    df->avail_clusters = r.bx;
    df->bytes_per_sector = r.cx;
    df->total_clusters = r.dx;
    return 0;
}

int dos_open(const char *path, int mode, int *handle) {
    Regs r = {};
    r.ax = (uint16_t)(0x3d00 | (mode & 3));
    r.dx = near_off(path);
    int rc = call(r);
    if (rc == 0) *handle = r.ax;
    return rc;
}

int dos_creat(const char *path, int *handle) {
    Regs r = {};
    r.ax = 0x3c00;
    r.cx = 0;
    r.dx = near_off(path);
    int rc = call(r);
    if (rc == 0) *handle = r.ax;
    return rc;
}

int dos_read(int handle, void *buf, unsigned n, unsigned *done) {
    return transfer(0x3f00, handle, buf, n, done);
}

int dos_write(int handle, const void *buf, unsigned n, unsigned *done) {
    return transfer(0x4000, handle, buf, n, done);
}

// Compares the position with the length by two seeks, then puts the
// position back.
int dos_eof(int handle) {
    Regs r = {};
    r.ax = 0x4201;
    r.bx = (uint16_t)handle;
    if (int21(r)) return -1;
    uint16_t pos_hi = r.dx, pos_lo = r.ax;
    r = Regs{};
    r.ax = 0x4202;
    r.bx = (uint16_t)handle;
    if (int21(r)) return -1;
    uint32_t end = (uint32_t)r.dx << 16 | r.ax, pos = (uint32_t)pos_hi << 16 | pos_lo;
    r = Regs{};
    r.ax = 0x4200;
    r.bx = (uint16_t)handle;
    r.cx = pos_hi;
    r.dx = pos_lo;
    int21(r);
    return pos >= end ? 1 : 0;
}

int dos_close(int handle) {
    Regs r = {};
    r.ax = 0x3e00;
    r.bx = (uint16_t)handle;
    return call(r);
}

int dos_getftime(int handle, unsigned *date, unsigned *time) {
    Regs r = {};
    r.ax = 0x5700;
    r.bx = (uint16_t)handle;
    int rc = call(r);
    if (rc == 0) {
        *time = r.cx;
        *date = r.dx;
    }
    return rc;
}

int dos_setftime(int handle, unsigned date, unsigned time) {
    Regs r = {};
    r.ax = 0x5701;
    r.bx = (uint16_t)handle;
    r.cx = (uint16_t)time;
    r.dx = (uint16_t)date;
    return call(r);
}

int dos_unlink(const char *path) {
    return path_call(0x4100, path);
}

int dos_rename(const char *from, const char *to) {
    Regs r = {};
    r.ax = 0x5600;
    r.dx = near_off(from);
    r.di = near_off(to); // ES:DI
    return call(r);
}

int dos_getfileattr(const char *path, unsigned *attr) {
    Regs r = {};
    r.ax = 0x4300;
    r.dx = near_off(path);
    int rc = call(r);
    if (rc == 0) *attr = r.cx;
    return rc;
}

int dos_setfileattr(const char *path, unsigned attr) {
    Regs r = {};
    r.ax = 0x4301;
    r.cx = (uint16_t)attr;
    r.dx = near_off(path);
    return call(r);
}

int dos_findfirst(const char *pattern, unsigned attrmask, struct dos_find *f) {
    search_mask = attrmask;
    search_root = search_in_root(pattern);
    set_dta();
    Regs r = {};
    r.ax = 0x4e00;
    r.cx = (uint16_t)attrmask;
    r.dx = near_off(pattern);
    int rc = call(r);
    if (rc) return rc;
    if (wanted(dta)) {
        take(f);
        return 0;
    }
    return find_more(f);
}

int dos_findnext(struct dos_find *f) {
    set_dta();
    memcpy(dta.reserved, f->reserved, sizeof dta.reserved);
    return find_more(f);
}

} // extern "C"

// Writes the full DOS path of a plain file into full (function 60h gives
// the name); returns 0 when path is no plain file.
static int dosrt_file_at(const char *path, char *full, size_t size) {
    unsigned attr;
    if (dos_getfileattr(path, &attr) != 0 || (attr & (DOS_A_DIREC | DOS_A_VOLID))) return 0;
    char buf[128];
    Regs r = {};
    r.ax = 0x6000;
    r.si = near_off(path);
    r.di = near_off(buf);
    if (int21(r)) {
        strncpy(buf, path, sizeof buf - 1);
        buf[sizeof buf - 1] = 0;
    }
    if (full && size) {
        strncpy(full, buf, size - 1);
        full[size - 1] = 0;
    }
    return 1;
}

extern "C" int dos_searchpath(const char *name, char *found, size_t size) {
    if (dosrt_file_at(name, found, size)) return 1;
    const char *path = dos_getenv("PATH");
    if (!path || strpbrk(name, "\\/:")) return 0;
    const char *p = path;
    while (*p) {
        const char *end = strchr(p, ';');
        if (!end) end = p + strlen(p);
        char dir[160];
        unsigned n = (unsigned)(end - p);
        while (n > 0 && p[n - 1] == ' ')
            n--;
        if (n > 0 && n + strlen(name) + 2 < sizeof dir) {
            memcpy(dir, p, n);
            if (dir[n - 1] != '\\' && dir[n - 1] != '/') dir[n++] = '\\';
            strcpy(dir + n, name);
            if (dosrt_file_at(dir, found, size)) return 1;
        }
        p = *end ? end + 1 : end;
    }
    return 0;
}
