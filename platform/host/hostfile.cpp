// A File over a host descriptor: the host directory's files, and any
// backend that keeps a file's bytes in a descriptor of its own.
#include "platform/dos.h"
#include "platform/host/hostfs.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

class FdFile : public File {
  public:
    FdFile(int fd, void (*changed)()) : fd_(fd), changed_(changed) {}
    ~FdFile() override {
        if (fd_ >= 0) ::close(fd_);
    }

    int read(void *buf, unsigned n, unsigned *done) override {
        *done = 0;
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
        return 0;
    }

    int write(const void *buf, unsigned n, unsigned *done) override {
        *done = 0;
        const char *p = static_cast<const char *>(buf);
        while (*done < n) {
            ssize_t w = ::write(fd_, p + *done, n - *done);
            if (w < 0 && errno == EINTR) continue;
            // A file at the host's size limit (ulimit -f) is as full as a full disk.
            bool full = w < 0 && (errno == ENOSPC || errno == EDQUOT || errno == EFBIG);
            if (w < 0 && !full && *done == 0) return DOS_E_ACCESS_DENIED;
            if (w <= 0) break; // the disk is full: a short count, no error
            *done += (unsigned)w;
        }
        if (*done && changed_) changed_();
        return 0;
    }

    int seek(int64_t off, int whence, int64_t *pos) override {
        off_t r = lseek(fd_, (off_t)off, whence);
        if (r < 0) return DOS_E_ACCESS_DENIED;
        *pos = r;
        return 0;
    }

    int64_t size() override {
        struct stat st;
        return fstat(fd_, &st) == 0 ? (int64_t)st.st_size : -1;
    }

    int truncate() override {
        off_t pos = lseek(fd_, 0, SEEK_CUR);
        if (pos < 0 || ftruncate(fd_, pos) != 0) return DOS_E_ACCESS_DENIED;
        if (changed_) changed_();
        return 0;
    }

    int get_time(uint16_t *date, uint16_t *time) override {
        if (timed_) {
            *date = (uint16_t)date_;
            *time = (uint16_t)time_;
            return 0;
        }
        struct stat st;
        if (fstat(fd_, &st) != 0) return DOS_E_ACCESS_DENIED;
        host_time_to_dos(st.st_mtim.tv_sec, date, time);
        return 0;
    }

    int set_time(unsigned date, unsigned time) override {
        timed_ = true;
        date_ = date & 0xffff;
        time_ = time & 0xffff;
        return 0;
    }

    int close() override {
        int rc = 0;
        if (timed_) {
            struct timespec ts[2];
            ts[0].tv_sec = 0;
            ts[0].tv_nsec = UTIME_OMIT;
            ts[1].tv_sec = (time_t)dos_time_to_host(date_, time_);
            ts[1].tv_nsec = 0;
            if (futimens(fd_, ts) != 0) rc = DOS_E_ACCESS_DENIED;
            if (changed_) changed_();
        }
        if (::close(fd_) != 0 && rc == 0) rc = DOS_E_ACCESS_DENIED;
        fd_ = -1;
        return rc;
    }

  private:
    int fd_;
    void (*changed_)();
    bool timed_ = false;
    unsigned date_ = 0, time_ = 0;
};

} // namespace

std::unique_ptr<File> make_fd_file(int fd, void (*changed)()) {
    return std::make_unique<FdFile>(fd, changed);
}

} // namespace plat
