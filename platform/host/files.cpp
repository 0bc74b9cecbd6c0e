// Files by handle, names and attributes.  A handle is a host file
// descriptor read and written directly; the date set on a handle is put on
// the file when it is closed, after the last write.
#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/runtime.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

const int kFirstHandle = 5; // 0 to 4 are the standard devices
const int kHandles = 64;

struct Handle {
    bool used = false;
    int fd = -1;
    int drive = 0;
    Volume *vol = nullptr;
    Parts parts;
    bool writable = false;
    bool archived = true; // the archive bit is known to be set
    unsigned attr = 0;
    bool timed = false; // a date and time to put on the file at close
    unsigned date = 0, time = 0;
    // Read-only handles keep their position and the size last seen, so
    // that the end-of-file test costs no system call until the end.
    bool tracked = false;
    int64_t pos = 0, size = 0;
};

Handle *table() {
    static Handle h[kHandles];
    return h;
}

Handle *get(int handle) {
    int i = handle - kFirstHandle;
    if (i < 0 || i >= kHandles || !table()[i].used) return nullptr;
    return &table()[i];
}

int take(int fd, int drive, const Parts &parts, bool writable, bool archived, unsigned attr, int *handle) {
    for (int i = 0; i < kHandles; i++) {
        Handle &h = table()[i];
        if (h.used) continue;
        h = Handle();
        h.used = true;
        h.fd = fd;
        h.drive = drive;
        h.vol = volume_of(drive);
        h.parts = parts;
        h.writable = writable;
        h.archived = archived;
        h.attr = attr;
        *handle = i + kFirstHandle;
        return 0;
    }
    close(fd);
    return DOS_E_TOO_MANY_FILES;
}

int finish_handle(Handle &h) {
    int rc = 0;
    if (h.timed) {
        struct timespec ts[2];
        ts[0].tv_nsec = UTIME_OMIT;
        ts[0].tv_sec = 0;
        ts[1].tv_sec = (time_t)dos_time_to_host(h.date, h.time);
        ts[1].tv_nsec = 0;
        if (futimens(h.fd, ts) != 0) rc = DOS_E_ACCESS_DENIED;
    }
    if (close(h.fd) != 0 && rc == 0) rc = DOS_E_ACCESS_DENIED;
    h = Handle();
    return rc;
}

int path_of(const char *path, int *d, Parts *parts) {
    int rc = parse_path(path, d, parts, false);
    if (rc) return rc;
    return 0;
}

} // namespace

void handles_reset() {
    for (int i = 0; i < kHandles; i++)
        if (table()[i].used) finish_handle(table()[i]);
}

} // namespace plat

using namespace plat;

extern "C" {

int dos_open(const char *path, int mode, int *handle) {
    if (mode < DOS_O_RDONLY || mode > DOS_O_RDWR) return DOS_E_INVALID_FUNCTION;
    int d;
    Parts parts;
    int rc = path_of(path, &d, &parts);
    if (rc) return rc;
    rc = mode == DOS_O_RDONLY ? drive_access(d, false) : drive_change(d);
    if (rc) return rc;
    if (parts.empty()) return DOS_E_ACCESS_DENIED;
    int fd;
    NodeInfo info;
    rc = volume_of(d)->open(parts, mode, &fd, &info);
    if (rc) return rc;
    rc = take(fd, d, parts, mode != DOS_O_RDONLY, (info.attr & DOS_A_ARCH) != 0, info.attr, handle);
    if (rc == 0 && mode == DOS_O_RDONLY) {
        Handle *h = get(*handle);
        h->tracked = true;
        h->size = info.size;
        h->date = info.date; // nothing can write through this handle
        h->time = info.time;
    }
    return rc;
}

int dos_creat(const char *path, int *handle) {
    int d;
    Parts parts;
    int rc = path_of(path, &d, &parts);
    if (rc) return rc;
    if ((rc = drive_change(d)) != 0) return rc;
    if (parts.empty()) return DOS_E_ACCESS_DENIED;
    int fd;
    rc = volume_of(d)->creat(parts, &fd);
    if (rc) return rc;
    return take(fd, d, parts, true, true, DOS_A_ARCH, handle);
}

int dos_read(int handle, void *buf, unsigned n, unsigned *done) {
    *done = 0;
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    char *p = static_cast<char *>(buf);
    while (*done < n) {
        ssize_t r = read(h->fd, p + *done, n - *done);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return *done ? 0 : DOS_E_ACCESS_DENIED;
        if (r == 0) break;
        *done += (unsigned)r;
        // A short read of a regular file is its end: no second call to learn it.
        if (*done < n) break;
    }
    h->pos += *done;
    return 0;
}

int dos_write(int handle, const void *buf, unsigned n, unsigned *done) {
    *done = 0;
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    if (!h->writable) return DOS_E_ACCESS_DENIED;
    if (int rc = change_step()) return rc;
    if (!h->archived) {
        // DOS marks a file it writes for the next backup.
        h->vol->setattr(h->parts, (h->attr | DOS_A_ARCH) & ~(unsigned)DOS_A_DIREC);
        h->archived = true;
    }
    if (n == 0) {
        // A write of nothing sets the end of the file here, as in DOS.
        off_t pos = lseek(h->fd, 0, SEEK_CUR);
        return pos >= 0 && ftruncate(h->fd, pos) == 0 ? 0 : DOS_E_ACCESS_DENIED;
    }
    const DriveSpec &ds = machine().drives[h->drive];
    DriveRT &r = dos().d[h->drive];
    unsigned want = n;
    if (ds.has_capacity) {
        uint64_t room = ds.capacity > r.written ? ds.capacity - r.written : 0;
        if (want > room) want = (unsigned)room;
    }
    const char *p = static_cast<const char *>(buf);
    while (*done < want) {
        ssize_t w = write(h->fd, p + *done, want - *done);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno != ENOSPC && errno != EDQUOT && *done == 0) return DOS_E_ACCESS_DENIED;
        if (w <= 0) break; // the disk is full: a short count, no error
        *done += (unsigned)w;
    }
    r.written += *done;
    return 0;
}

int dos_eof(int handle) {
    Handle *h = get(handle);
    if (!h) return -1;
    struct stat st;
    if (h->tracked) {
        if (h->pos < h->size) return 0;
        if (fstat(h->fd, &st) != 0) return -1;
        h->size = st.st_size;
        return h->pos >= h->size ? 1 : 0;
    }
    off_t pos = lseek(h->fd, 0, SEEK_CUR);
    if (pos < 0 || fstat(h->fd, &st) != 0) return -1;
    return pos >= st.st_size ? 1 : 0;
}

int dos_close(int handle) {
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    int rc = h->writable ? change_step() : 0;
    int closed = finish_handle(*h);
    return rc ? rc : closed;
}

int dos_getftime(int handle, unsigned *date, unsigned *time) {
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    if (h->timed || h->tracked) {
        *date = h->date;
        *time = h->time;
        return 0;
    }
    struct stat st;
    if (fstat(h->fd, &st) != 0) return DOS_E_ACCESS_DENIED;
    uint16_t d, t;
    host_time_to_dos(st.st_mtim.tv_sec, &d, &t);
    *date = d;
    *time = t;
    return 0;
}

int dos_setftime(int handle, unsigned date, unsigned time) {
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    h->timed = true;
    h->date = date & 0xffff;
    h->time = time & 0xffff;
    return 0;
}

int dos_unlink(const char *path) {
    int d;
    Parts parts;
    int rc = path_of(path, &d, &parts);
    if (rc) return rc;
    if ((rc = drive_change(d)) != 0) return rc;
    return volume_of(d)->unlink(parts);
}

int dos_rename(const char *from, const char *to) {
    int d1, d2;
    Parts p1, p2;
    int rc = path_of(from, &d1, &p1);
    if (rc) return rc;
    if ((rc = path_of(to, &d2, &p2)) != 0) return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_ACCESS_DENIED : rc;
    if (d1 != d2) return DOS_E_NOT_SAME_DEVICE;
    if ((rc = drive_change(d1)) != 0) return rc;
    return volume_of(d1)->rename(p1, p2);
}

int dos_getfileattr(const char *path, unsigned *attr) {
    int d;
    Parts parts;
    int rc = path_of(path, &d, &parts);
    if (rc) return rc;
    if ((rc = drive_access(d, false)) != 0) return rc;
    if (parts.empty()) return DOS_E_PATH_NOT_FOUND; // the root has no entry
    NodeInfo info;
    rc = volume_of(d)->stat(parts, &info);
    if (rc) return rc;
    *attr = info.attr;
    return 0;
}

int dos_setfileattr(const char *path, unsigned attr) {
    int d;
    Parts parts;
    int rc = path_of(path, &d, &parts);
    if (rc) return rc;
    if ((rc = drive_change(d)) != 0) return rc;
    return volume_of(d)->setattr(parts, attr);
}

} // extern "C"
