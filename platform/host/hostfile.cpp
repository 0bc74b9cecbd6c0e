// A File over a host descriptor: the host directory's files, and any
// backend that keeps a file's bytes in a descriptor of its own.
//
// The programs write in blocks of 65,534 bytes (the most DOS takes in one
// call), and a host write that ends inside a 64 KiB stretch of the file
// costs the page cache far more than one that ends on its boundary (a copy
// of a large file in such blocks runs at two thirds of the speed).  So a
// sequential write that crosses a boundary sends the bytes up to it (with
// what was kept before, in one writev) and keeps the rest for the next
// write or the close.  This is done only while the host disk has ample room
// and no file size limit holds: a full disk must still cut the write that
// meets it at the right byte count, so near full every byte goes out in the
// call that wrote it.  A kept tail that cannot be written later (the disk
// filled from elsewhere meanwhile) fails the next call or the close.
#include "platform/dos.h"
#include "platform/host/freelist.h"
#include "platform/host/hostfs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/uio.h>
#include <unistd.h>

namespace plat {

namespace {

const size_t kStretch = 65536;
// Room the host disk keeps beyond what may be held back; below it, writes
// go out as they come.
const uint64_t kMargin = 64ull << 20;

bool size_limited() {
    static int limited = -1;
    if (limited < 0) {
        struct rlimit rl;
        limited = getrlimit(RLIMIT_FSIZE, &rl) == 0 && rl.rlim_cur == RLIM_INFINITY ? 0 : 1;
    }
    return limited == 1;
}

// Whether n more bytes (and a stretch kept back) may go out late.
// room_left counts the bytes that may still be written that way before the
// disk's free space is looked at again (the margin covers other writers).
bool ample_room(int fd, size_t n, uint64_t *room_left) {
    if (size_limited()) return false;
    if (*room_left < n + kStretch) {
        struct statvfs sv;
        uint64_t avail = fstatvfs(fd, &sv) == 0 ? (uint64_t)sv.f_bavail * sv.f_frsize : 0;
        *room_left = avail > kMargin ? avail - kMargin : 0;
        if (*room_left < n + kStretch) return false;
    }
    *room_left -= n;
    return true;
}

class FdFile : public File {
  public:
    FdFile(int fd, void (*changed)()) : fd_(fd), changed_(changed) {}
    // A copy opens and closes two files for every file it copies.
    static void *operator new(size_t n) {
        return n == sizeof(FdFile) ? FreeList<sizeof(FdFile), 16>::take() : ::operator new(n);
    }
    static void operator delete(void *p, size_t n) {
        if (n == sizeof(FdFile))
            FreeList<sizeof(FdFile), 16>::give(p);
        else
            ::operator delete(p);
    }
    ~FdFile() override {
        if (fd_ < 0) return;
        flush();
        ::close(fd_);
    }

    int read(void *buf, unsigned n, unsigned *done) override {
        *done = 0;
        if (int rc = flush()) return rc;
        char *p = static_cast<char *>(buf);
        while (*done < n) {
            ssize_t r = ::read(fd_, p + *done, n - *done);
            if (r < 0 && errno == EINTR) continue;
            if (r < 0) return *done ? 0 : DOS_E_ACCESS_DENIED;
            if (r == 0) break;
            *done += (unsigned)r;
            // A short read of a regular file is its end: no second call to learn it.
            if (*done < n) break;
        }
        pos_ += *done;
        return 0;
    }

    int write(const void *buf, unsigned n, unsigned *done) override {
        *done = 0;
        const char *p = static_cast<const char *>(buf);
        uint64_t end = pos_ + n, cut = end & ~(uint64_t)(kStretch - 1);
        if (kept_ && cut <= kept_at_) {
            // The write still ends short of the next boundary, so it is
            // kept with the rest.
            memcpy(keep_.get() + kept_, p, n);
            kept_ += n;
            pos_ = end;
            *done = n;
            return 0;
        }
        if (cut > pos_ && ample_room(fd_, n, &room_left_)) return write_to_boundary(p, n, cut, done);
        if (int rc = flush()) return rc;
        while (*done < n) {
            ssize_t w = ::write(fd_, p + *done, n - *done);
            if (w < 0 && errno == EINTR) continue;
            // A file at the host's size limit (ulimit -f) is as full as a full disk.
            bool full = w < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
            if (w < 0 && !full && *done == 0) return DOS_E_ACCESS_DENIED;
            if (w <= 0) break; // the disk is full: a short count, no error
            *done += (unsigned)w;
        }
        pos_ += *done;
        if (*done && changed_) changed_();
        return 0;
    }

    int seek(int64_t off, int whence, int64_t *pos) override {
        if (int rc = flush()) return rc;
        off_t r = lseek(fd_, (off_t)off, whence);
        if (r < 0) return DOS_E_ACCESS_DENIED;
        *pos = pos_ = (uint64_t)r;
        return 0;
    }

    int64_t size() override {
        struct stat st;
        if (flush() != 0) return -1;
        return fstat(fd_, &st) == 0 ? (int64_t)st.st_size : -1;
    }

    int truncate() override {
        if (int rc = flush()) return rc;
        off_t pos = lseek(fd_, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(fd_, pos) != 0) return DOS_E_ACCESS_DENIED;
        if (changed_) changed_();
        return 0;
    }

    void ending() override { flush(); }

    int close() override {
        int rc = flush();
        if (new_time()) {
            struct timespec ts[2];
            ts[0].tv_sec = 0;
            ts[0].tv_nsec = UTIME_OMIT;
            ts[1].tv_sec = (time_t)dos_time_to_host(new_date_value(), new_time_value());
            ts[1].tv_nsec = 0;
            if (futimens(fd_, ts) != 0) rc = DOS_E_ACCESS_DENIED;
            if (changed_) changed_();
        }
        if (::close(fd_) != 0 && rc == 0) rc = DOS_E_ACCESS_DENIED;
        fd_ = -1;
        return rc;
    }

  protected:
    int backend_time(uint16_t *date, uint16_t *time) override {
        if (int rc = flush()) return rc;
        struct stat st;
        if (fstat(fd_, &st) != 0) return DOS_E_ACCESS_DENIED;
        host_time_to_dos(st.st_mtim.tv_sec, date, time);
        return 0;
    }

  private:
    int fd_;
    void (*changed_)();
    // The position as the program sees it: the descriptor's, plus what is kept.
    uint64_t pos_ = 0;
    // Bytes written by earlier calls and not yet sent, from offset kept_at_
    // on (the descriptor's position); fewer than one stretch.
    std::unique_ptr<char[]> keep_;
    size_t kept_ = 0;
    uint64_t kept_at_ = 0;
    int lost_ = 0; // kept bytes that could not be written: the next call fails
    uint64_t room_left_ = 0;

    // Sends what is kept and the bytes of this write up to the boundary in
    // one call, and keeps the rest of this write.
    int write_to_boundary(const char *p, unsigned n, uint64_t cut, unsigned *done) {
        size_t head = (size_t)(cut - pos_), kept = kept_;
        uint64_t base = kept ? kept_at_ : pos_;
        struct iovec v[2] = {{keep_.get(), kept_}, {const_cast<char *>(p), head}};
        size_t want = kept + head, sent = 0;
        int iv = kept ? 0 : 1;
        while (sent < want) {
            ssize_t w = writev(fd_, v + iv, 2 - iv);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) break;
            sent += (size_t)w;
            for (size_t k = (size_t)w; k > 0 && iv < 2;) {
                size_t take = k < v[iv].iov_len ? k : v[iv].iov_len;
                v[iv].iov_base = (char *)v[iv].iov_base + take;
                v[iv].iov_len -= take;
                k -= take;
                if (v[iv].iov_len == 0) iv++;
            }
        }
        int e = errno;
        kept_ = 0;
        if (sent) {
            if (changed_) changed_();
        }
        if (sent < want) {
            // The disk filled meanwhile (or failed): this write ends where
            // the bytes stop; kept bytes of earlier calls lost fail the close.
            bool full = e == ENOSPC || e == EDQUOT || e == EFBIG;
            if (sent < kept) lost_ = DOS_E_ACCESS_DENIED;
            *done = sent > kept ? (unsigned)(sent - kept) : 0;
            pos_ = base + sent;
            if (*done == 0 && !full && sent >= kept) return DOS_E_ACCESS_DENIED;
            return 0;
        }
        if (!keep_) keep_.reset(new char[kStretch]);
        // The buffer is filled before kept_ counts it, so that a signal's
        // last flush (see ending()) sends only bytes that are complete.
        memcpy(keep_.get(), p + head, n - head);
        kept_at_ = cut;
        kept_ = n - head;
        pos_ += n;
        *done = n;
        return 0;
    }

    // Sends what is kept; returns 0, or the error of kept bytes that were
    // lost.
    int flush() {
        size_t off = 0;
        while (off < kept_) {
            ssize_t w = ::write(fd_, keep_.get() + off, kept_ - off);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                lost_ = DOS_E_ACCESS_DENIED;
                break;
            }
            off += (size_t)w;
        }
        if (off && changed_) changed_();
        if (kept_) pos_ = kept_at_ + off;
        kept_ = 0;
        int rc = lost_;
        lost_ = 0;
        return rc;
    }
};

} // namespace

std::unique_ptr<File> make_fd_file(int fd, void (*changed)()) {
    return std::make_unique<FdFile>(fd, changed);
}

} // namespace plat
