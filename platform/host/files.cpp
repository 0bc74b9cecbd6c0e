// Files by handle, names and attributes.  A handle holds the File its
// disk handed out; the date set on a handle is kept by that File and put
// on the file when it is closed, after the last write.
#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/runtime.h"

#include <cstdio>
#include <ctime>

namespace plat {

namespace {

const int kFirstHandle = 5; // 0 to 4 are the standard devices
const int kHandles = 64;

struct Handle {
    bool used = false;
    std::unique_ptr<File> file;
    int drive = 0;
    Volume *vol = nullptr;
    Parts parts;
    bool writable = false;
    bool archived = true; // the archive bit is known to be set
    unsigned attr = 0;
    // Read-only handles keep their position and the size last seen, so
    // that the end-of-file test costs no system call until the end.
    bool tracked = false;
    bool ended = false; // a read came up short: the end was there then
    int64_t pos = 0, size = 0;
    bool device = false; // a DOS device, which lies on no disk
};

// A DOS device opened by name.  Every device is the bit bucket here: what
// is written goes nowhere, a read finds the end at once.  (Only NUL is
// ever opened by the programs; the others would reach the console, the
// printer or a port on a PC.)
class NullDevice : public File {
  public:
    int read(void *, unsigned, unsigned *done) override {
        *done = 0;
        return 0;
    }
    int write(const void *, unsigned n, unsigned *done) override {
        *done = n;
        return 0;
    }
    int seek(int64_t, int, int64_t *pos) override {
        *pos = 0;
        return 0;
    }
    int64_t size() override { return 0; }
    int truncate() override { return 0; }
    int close() override { return 0; }

  protected:
    int backend_time(uint16_t *date, uint16_t *time) override {
        // A device's date is the date now.
        host_time_to_dos((int64_t)::time(nullptr), date, time);
        return 0;
    }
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

int take(std::unique_ptr<File> f, int drive, const Parts &parts, bool writable, bool archived, unsigned attr, int *handle) {
    Handle *t = table();
    for (int i = 0; i < kHandles; i++) {
        Handle &h = t[i];
        if (h.used) continue;
        h = Handle();
        h.used = true;
        h.file = std::move(f);
        h.drive = drive;
        h.vol = volume_of(drive);
        // Only a write through a handle whose file lacks the archive bit
        // names the file again (to set the bit).
        if (writable && !archived) h.parts = parts;
        h.writable = writable;
        h.archived = archived;
        h.attr = attr;
        *handle = i + kFirstHandle;
        return 0;
    }
    f->close();
    return DOS_E_TOO_MANY_FILES;
}

int finish_handle(Handle &h) {
    int rc = h.file->close();
    h = Handle();
    return rc;
}

int path_of(const char *path, int *d, Parts *parts) {
    int rc = parse_path(path, d, parts, false);
    if (rc) return rc;
    return 0;
}

bool names_device(const Parts &parts) {
    return !parts.empty() && is_device_name(parts.back().c_str());
}

// Open or create a device: it is there wherever its directory is, and
// opening it changes no disk.
int open_device(int d, const Parts &parts, int mode, int *handle) {
    int rc = drive_access(d, false);
    if (rc == 0) rc = device_dir(d, parts);
    if (rc) return rc;
    rc = take(std::make_unique<NullDevice>(), d, parts, mode != DOS_O_RDONLY, true, 0, handle);
    if (rc == 0) get(*handle)->device = true;
    return rc;
}

} // namespace

void handles_ending() {
    for (int i = 0; i < kHandles; i++)
        if (table()[i].used) table()[i].file->ending();
}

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
    if (names_device(parts)) return open_device(d, parts, mode, handle);
    rc = mode == DOS_O_RDONLY ? drive_access(d, false) : drive_change(d);
    if (rc) return rc;
    if (parts.empty()) return DOS_E_ACCESS_DENIED;
    std::unique_ptr<File> f;
    NodeInfo info;
    rc = volume_of(d)->open(parts, mode, &f, &info);
    if (rc) return rc;
    rc = take(std::move(f), d, parts, mode != DOS_O_RDONLY, (info.attr & DOS_A_ARCH) != 0, info.attr, handle);
    if (rc == 0 && mode == DOS_O_RDONLY) {
        Handle *h = get(*handle);
        h->tracked = true;
        h->size = info.size;
        h->file->known_time(info.date, info.time); // nothing can write through this handle
    }
    return rc;
}

int dos_creat(const char *path, int *handle) {
    int d;
    Parts parts;
    int rc = path_of(path, &d, &parts);
    if (rc) return rc;
    if (names_device(parts)) return open_device(d, parts, DOS_O_WRONLY, handle);
    if ((rc = drive_change(d)) != 0) return rc;
    if (parts.empty()) return DOS_E_ACCESS_DENIED;
    std::unique_ptr<File> f;
    rc = volume_of(d)->creat(parts, &f);
    if (rc) return rc;
    return take(std::move(f), d, parts, true, true, DOS_A_ARCH, handle);
}

int dos_read(int handle, void *buf, unsigned n, unsigned *done) {
    *done = 0;
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    int rc = h->file->read(buf, n, done);
    h->pos += *done;
    if (rc == 0 && *done < n) h->ended = true;
    return rc;
}

int dos_write(int handle, const void *buf, unsigned n, unsigned *done) {
    *done = 0;
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    if (!h->writable) return DOS_E_ACCESS_DENIED;
    if (h->device) return h->file->write(buf, n, done);
    if (int rc = change_step()) return rc;
    if (!h->archived) {
        // DOS marks a file it writes for the next backup.
        h->vol->setattr(h->parts, (h->attr | DOS_A_ARCH) & ~(unsigned)DOS_A_DIREC);
        h->archived = true;
    }
    if (n == 0) {
        // A write of nothing sets the end of the file here, as in DOS.
        return h->file->truncate();
    }
    const DriveSpec &ds = machine().drives[h->drive];
    DriveRT &r = dos().d[h->drive];
    unsigned want = n;
    if (ds.has_capacity) {
        uint64_t room = ds.capacity > r.written ? ds.capacity - r.written : 0;
        if (want > room) want = (unsigned)room;
    }
    int rc = want ? h->file->write(buf, want, done) : 0;
    r.written += *done;
    return rc;
}

int dos_eof(int handle) {
    Handle *h = get(handle);
    if (!h) return -1;
    if (h->tracked) {
        if (h->pos < h->size) return 0;
        // The read that found the end needs no second look to confirm it.
        if (h->ended) return 1;
        int64_t size = h->file->size();
        if (size < 0) return -1;
        h->size = size;
        return h->pos >= h->size ? 1 : 0;
    }
    int64_t pos;
    if (h->file->seek(0, SEEK_CUR, &pos) != 0) return -1;
    int64_t size = h->file->size();
    if (size < 0) return -1;
    return pos >= size ? 1 : 0;
}

int dos_close(int handle) {
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    int rc = h->writable && !h->device ? change_step() : 0;
    int closed = finish_handle(*h);
    return rc ? rc : closed;
}

int dos_getftime(int handle, unsigned *date, unsigned *time) {
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    uint16_t d, t;
    int rc = h->file->get_time(&d, &t);
    if (rc) return rc;
    *date = d;
    *time = t;
    return 0;
}

int dos_setftime(int handle, unsigned date, unsigned time) {
    Handle *h = get(handle);
    if (!h) return DOS_E_INVALID_HANDLE;
    return h->file->set_time(date & 0xffff, time & 0xffff);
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
    if (names_device(p2)) {
        // The device already holds the new name.
        rc = device_dir(d1, p2);
        return rc ? rc : DOS_E_ACCESS_DENIED;
    }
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
