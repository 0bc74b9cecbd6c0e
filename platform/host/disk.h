// The disk seam.  The DOS services (files.cpp, find.cpp, drives.cpp) see a
// disk only as a Volume: a tree of upper-case 8.3 names below a root, with
// the calls below.  A Volume hands out File objects for open files, so the
// services never learn how a backend keeps one.  Backends:
//   hostfs.h     a host directory (the hard disks, floppy disks as folders)
//   fatvolume.h  a FAT12/FAT16 image file, read-only
// Which backend serves a drive's disk is decided once, from the machine
// file, in drives_start (drives.cpp).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/freelist.h"

namespace plat {

// The arrays of Parts: every DOS call parses a path into one, and a handle
// keeps a copy, so arrays of up to kSlots names come from a free list.
template <class T> struct PartsAllocator {
    using value_type = T;
    static constexpr size_t kSlots = 8;
    using Kept = FreeList<kSlots * sizeof(T), 64>;
    PartsAllocator() = default;
    template <class U> PartsAllocator(const PartsAllocator<U> &) {}
    T *allocate(size_t n) {
        return static_cast<T *>(n > kSlots ? ::operator new(n * sizeof(T)) : Kept::take());
    }
    void deallocate(T *p, size_t n) {
        if (n > kSlots)
            ::operator delete(p);
        else
            Kept::give(p);
    }
    template <class U> bool operator==(const PartsAllocator<U> &) const { return true; }
    template <class U> bool operator!=(const PartsAllocator<U> &) const { return false; }
};

// Upper-case 8.3 components from the root of the disk, "." and ".." already
// folded away.
using Parts = std::vector<std::string, PartsAllocator<std::string>>;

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
    // The file's date and time as DOS shows them: the date set on it, else
    // the one known from its open, else the last write's as the backend
    // holds it now.
    int get_time(uint16_t *date, uint16_t *time) {
        if (!dated_) return backend_time(date, time);
        *date = date_;
        *time = time_;
        return 0;
    }
    // The date and time the file keeps from its close on, whatever is
    // written before then (the backend puts them on it in close()).
    int set_time(unsigned date, unsigned time) {
        if (int rc = time_settable()) return rc;
        date_ = (uint16_t)date;
        time_ = (uint16_t)time;
        dated_ = new_time_ = true;
        return 0;
    }
    // The date and time the file holds at its open, for a file nothing
    // writes through: get_time then asks the backend nothing.
    void known_time(uint16_t date, uint16_t time) {
        date_ = date;
        time_ = time;
        dated_ = true;
    }
    // Once, last: the first error not yet reported to any call, or 0.
    virtual int close() = 0;
    // The program ends without closing it (exit, a signal): bytes a write
    // kept back go out, as DOS writes its buffers when a program ends.
    virtual void ending() {}

  protected:
    // The date and time of the last write as the backend holds them now.
    virtual int backend_time(uint16_t *date, uint16_t *time) = 0;
    // 0 when a date may be set, else the DOS error set_time fails with.
    virtual int time_settable() { return 0; }
    // A date and time set on the file, for close() to put on it.
    bool new_time() const { return new_time_; }
    uint16_t new_date_value() const { return date_; }
    uint16_t new_time_value() const { return time_; }

  private:
    // The file's date as DOS sees it, kept here once for every backend (a
    // handle asks its File).
    uint16_t date_ = 0, time_ = 0;
    bool dated_ = false;    // date_ and time_ hold it
    bool new_time_ = false; // set by a program: close() puts it on the file
};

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

} // namespace plat
