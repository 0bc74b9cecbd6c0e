// A disk as the DOS services see it: a tree of 8.3 names below a root.
// Volume is the seam between the DOS services and where a disk lives; the
// host directory backend is HostVolume, a FAT image another.  A Volume hands
// out File objects, so the services never see how a backend keeps a file.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/portable/dosname.h"

namespace plat {

// Upper-case 8.3 components from the root of the disk, "." and ".." already
// folded away.
using Parts = std::vector<std::string>;

struct NodeInfo {
    bool dir = false;
    unsigned attr = 0; // DOS attribute byte
    uint16_t date = 0, time = 0;
    uint32_t size = 0;
};

struct Found {
    char name[13];
    NodeInfo info;
};

// An open file of a disk.  Every call answers 0 or a DOS error code.
class File {
  public:
    virtual ~File() = default; // closes, dropping any error: call close()
    // Up to n bytes at the position; fewer only at the end of the file.
    virtual int read(void *buf, unsigned n, unsigned *done) = 0;
    // n bytes at the position.  A full disk gives a short count and 0; an
    // error only when nothing was written.
    virtual int write(const void *buf, unsigned n, unsigned *done) = 0;
    // whence: SEEK_SET, SEEK_CUR or SEEK_END.  *pos the new position.
    virtual int seek(int64_t off, int whence, int64_t *pos) = 0;
    // Bytes in the file now, -1 when it cannot be told.
    virtual int64_t size() = 0;
    // The file ends at the position (DOS's write of nothing).
    virtual int truncate() = 0;
    // The date and time of the last write as the file holds them now.
    virtual int get_time(uint16_t *date, uint16_t *time) = 0;
    // The date and time the file keeps from its close on, whatever is
    // written before then.
    virtual int set_time(unsigned date, unsigned time) = 0;
    // Once, last: the first error not yet reported to any call, or 0.
    virtual int close() = 0;
    // The program ends without closing it (exit, a signal): bytes a write
    // kept back go out, as DOS writes its buffers when a program ends.
    virtual void ending() {}
};

// A File over a host descriptor it owns (the descriptor's position is the
// file's).  changed, if given, is called after each change made through it.
std::unique_ptr<File> make_fd_file(int fd, void (*changed)() = nullptr);

class Volume {
  public:
    virtual ~Volume() = default;
    // 0 or a DOS error code for every call.
    virtual int stat(const Parts &p, NodeInfo *out) = 0;
    // Entries of a directory in name order, those that want(name, is_dir)
    // accepts, with their details.
    virtual int list(const Parts &dir, const std::function<bool(const char *, bool)> &want,
                     std::vector<Found> *out) = 0;
    // Open an existing file: mode 0 read, 1 write, 2 both.  *info: the
    // file's details at the open.
    virtual int open(const Parts &p, int mode, std::unique_ptr<File> *f, NodeInfo *info) = 0;
    // Create as an ordinary file or cut to 0; open for writing.
    virtual int creat(const Parts &p, std::unique_ptr<File> *f) = 0;
    virtual int mkdir(const Parts &p) = 0;
    virtual int rmdir(const Parts &p) = 0;
    virtual int unlink(const Parts &p) = 0;
    virtual int rename(const Parts &from, const Parts &to) = 0;
    virtual int setattr(const Parts &p, unsigned attr) = 0;
    // Free and total bytes of the medium.
    virtual bool space(uint64_t *avail, uint64_t *total) = 0;
    // Where the root lives on the host (for the start directory).
    virtual std::string host_root() const = 0;
    // Host directory path -> parts below the root, false when outside or
    // not reachable by DOS names.
    virtual bool parts_of_host_dir(const std::string &host_dir, Parts *out) = 0;
};

std::unique_ptr<Volume> make_host_volume(const std::string &root);
// A disk held in memory, empty, taking capacity bytes of file data (for
// tests).
std::unique_ptr<Volume> make_memory_volume(uint64_t capacity);

// ---- Attributes and dates on the host ----
// Decode a user.DOSATTRIB value: the "0x%x" text (NUL or not) or the binary
// form of versions 1 to 5.  False when it is neither.
bool decode_dosattrib(const unsigned char *v, size_t n, unsigned *attr);
// Host time <-> packed DOS date and time (local time, clamped to 1980..2107).
void host_time_to_dos(int64_t t, uint16_t *date, uint16_t *time);
int64_t dos_time_to_host(unsigned date, unsigned time);
// The one warning for a file system without extended attributes has been
// given (tests look).
bool xattr_fallback_active();

} // namespace plat
