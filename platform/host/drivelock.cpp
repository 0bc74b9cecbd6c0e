// One run at a time on a hard drive.  Real DOS runs one program, so the
// installer never expects a second one changing its startup files: two
// runs on one drive would each take the other's new AUTOEXEC.BAT for the
// user's.  A run takes a lock on the host directory of every hard drive
// it may write (flock, held until the process ends, whatever ends it);
// a second run on such a drive is refused with one line and status 125.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/host/machine.h"

namespace plat {

namespace {
// A plain array: it must outlive every static destructor, since the
// exit hook that lets go of the locks may run after them.
int lock_fds[26];
int lock_count = 0;
} // namespace

void lock_drives(const Machine &m) {
    std::vector<std::pair<dev_t, ino_t>> held;
    for (int d = 0; d < 26; d++) {
        const DriveSpec &ds = m.drives[d];
        if (ds.type != DriveType::hard || ds.readonly) continue;
        int fd = open(ds.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue; // the drive services report a missing root
        struct stat st;
        if (fstat(fd, &st) != 0) {
            close(fd);
            continue;
        }
        // Two drives of this machine on one directory: one lock.
        bool again = false;
        for (const auto &h : held)
            again = again || (h.first == st.st_dev && h.second == st.st_ino);
        if (again) {
            close(fd);
            continue;
        }
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK) {
                close(fd);
                continue; // a file system without locks
            }
            fprintf(stderr, "drive %c: (%s) is in use by another run; try again when it has ended\n", 'A' + d,
                    ds.root.c_str());
            fflush(stderr);
            _exit(125);
        }
        held.emplace_back(st.st_dev, st.st_ino);
        // The descriptor stays open: the lock goes with the process.
        lock_fds[lock_count++] = fd;
    }
}

// At a normal end, before anything is forked that could hold a copy of
// a lock past the program's exit and so refuse the next run.
void unlock_drives() {
    while (lock_count > 0) close(lock_fds[--lock_count]);
}

} // namespace plat
