// The floors the benchmarks compare with: the least work each job needs,
// done directly with system calls.
//   floor attr DIR    the archive bits of a backup run over install
//                     directory DIR: readdir and getxattr of each plain file,
//                     setxattr where the bit differs (the steps of BKPREP B)
//   floor attr+stat DIR  the same with an fstatat of each file too (the
//                     size and date a DOS directory search reports)
//   floor scan DIR    walk a tree as a DOS directory search must: readdir,
//                     and for each entry fstatat and getxattr
//   floor copy SRC DST [BLOCK]  copy a tree with a read/write loop
//                     (mkdir, open, read, write, futimens, close)
//   floor doscopy SRC DST  the same with what the installer's DOS calls
//                     need besides: the search's fstatat and getxattr of
//                     each source entry, the look for an existing target,
//                     the type check of the opened source, 65,534-byte blocks
//   floor doscopy-watched SRC DST  doscopy with the host layer's inotify
//                     watches: one on each source directory for names and
//                     details, one on each target directory for names only
//                     (the target's creates are reported, one a file), and
//                     the queue read before each of the three disk calls
//                     a file (the look, the open, the create): one read
//                     gets the report of the file made before, two find
//                     nothing
//   floor doscopy-listed SRC DST  doscopy-watched without the look for an
//                     existing target, which the watched listing answers:
//                     the host calls the installer makes, no more
//   floor doscopy-watches SRC DST  the same watches, the queue never read
//                     (what the kernel spends on the watches and reports)
//   floor doscopy-reads SRC DST  the same three reads a file of an
//                     instance with no watch (each finds nothing)
//   floor peak FILE PROG ARGS...  run PROG, write its peak memory (maximum
//                     resident set, KB) to FILE; its exit status is ours
//                     (a small parent, so that its own size is not counted)
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

const char *const kAttr = "user.DOSATTRIB";
long changed = 0, seen = 0;
bool with_stat = false;

void arc_file(const std::string &path, bool set) {
    char buf[64];
    ssize_t n = getxattr(path.c_str(), kAttr, buf, sizeof buf - 1);
    unsigned a = 0x20;
    if (n > 0) {
        buf[n] = 0;
        a = (unsigned)strtoul(buf, nullptr, 16);
    }
    unsigned want = set ? (a | 0x20) : (a & ~0x20u);
    seen++;
    if (n > 0 && want == a) return;
    if (n <= 0 && want == 0x20) return;
    int len = snprintf(buf, sizeof buf, "0x%x", want);
    if (setxattr(path.c_str(), kAttr, buf, (size_t)len + 1, 0) == 0) changed++;
}

void arc_dir(const std::string &dir, bool set) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    struct stat st;
    while (struct dirent *e = readdir(d))
        if (e->d_type == DT_REG) {
            if (with_stat) fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
            arc_file(dir + "/" + e->d_name, set);
        }
    closedir(d);
}

void scan(const std::string &dir) {
    DIR *d = opendir(dir.c_str());
    if (!d) return;
    struct stat st;
    char buf[64];
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string p = dir + "/" + e->d_name;
        fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
        lgetxattr(p.c_str(), kAttr, buf, sizeof buf);
        seen++;
        if (S_ISDIR(st.st_mode)) scan(p);
    }
    closedir(d);
}

size_t block = 65536;
bool dos = false;

// The host layer's watches: a directory only read is watched for its
// entries' details too, one the program makes files in for names only.
const uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
const uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF;
const uint32_t kDetails = IN_ATTRIB | IN_MODIFY;
int ino = -1;
bool watches = false, reads = false, look = true;

void watch(const std::string &dir, uint32_t mask) {
    if (watches) inotify_add_watch(ino, dir.c_str(), mask);
}

// The layer's read of the queue: until a read leaves room for one more
// report (the queue was empty then) or finds nothing.
void drain() {
    if (!reads) return;
    alignas(struct inotify_event) static char buf[16384];
    for (;;) {
        ssize_t n = read(ino, buf, sizeof buf);
        if (n <= 0 || (size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) break;
    }
}

int copy_tree(const std::string &src, const std::string &dst) {
    static char buf[65536];
    mkdir(dst.c_str(), 0777);
    watch(dst, kNames | kSelf);
    // The watch comes before the listing, as the layer's does.
    watch(src, kNames | kSelf | kDetails);
    DIR *d = opendir(src.c_str());
    if (!d) return 1;
    int rc = 0;
    struct stat st;
    while (struct dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string s = src + "/" + e->d_name, t = dst + "/" + e->d_name;
        if (dos) {
            char a[64];
            fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW);
            lgetxattr(s.c_str(), kAttr, a, sizeof a);
        }
        if (e->d_type == DT_DIR) {
            rc |= copy_tree(s, t);
            continue;
        }
        drain();
        if (dos && look && fstatat(AT_FDCWD, t.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return 1;
        drain();
        int in = open(s.c_str(), O_RDONLY | O_CLOEXEC);
        if (dos && fstat(in, &st) != 0) return 1;
        drain();
        int out = open(t.c_str(), O_WRONLY | O_CREAT | (dos ? O_EXCL : O_TRUNC) | O_CLOEXEC, 0666);
        if (in < 0 || out < 0) return 1;
        ssize_t n;
        while ((n = read(in, buf, block)) > 0)
            if (write(out, buf, (size_t)n) != n) return 1;
        fstat(in, &st);
        struct timespec ts[2] = {{0, UTIME_OMIT}, st.st_mtim};
        futimens(out, ts);
        close(in);
        if (close(out) != 0) return 1;
    }
    closedir(d);
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 3 && strcmp(argv[1], "scan") == 0) {
        scan(argv[2]);
        return 0;
    }
    if (argc == 3 && strcmp(argv[1], "attr+stat") == 0) with_stat = true;
    if (argc == 3 && (strcmp(argv[1], "attr") == 0 || with_stat)) {
        std::string dir = argv[2];
        arc_dir(dir, false);
        arc_file(dir + "/RATE.LIB", true);
        arc_dir(dir + "/FILES", true);
        arc_dir(dir + "/ESTIMATE", true);
        arc_dir(dir + "/TUTOR", false);
        arc_dir(dir + "/TUTOR/FILES", false);
        arc_dir(dir + "/TUTOR/ESTIMATE", false);
        return seen > 0 ? 0 : 1;
    }
    if ((argc == 4 || argc == 5) && strcmp(argv[1], "copy") == 0) {
        if (argc == 5) block = (size_t)atoi(argv[4]);
        if (block < 1 || block > 65536) return 2;
        return copy_tree(argv[2], argv[3]);
    }
    if (argc == 4 && strncmp(argv[1], "doscopy", 7) == 0) {
        const char *how = argv[1] + 7;
        look = strcmp(how, "-listed") != 0;
        watches = !look || strcmp(how, "-watched") == 0 || strcmp(how, "-watches") == 0;
        reads = !look || strcmp(how, "-watched") == 0 || strcmp(how, "-reads") == 0;
        if (*how && !watches && !reads) return 2;
        if (watches || reads) {
            ino = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
            if (ino < 0) return 1;
        }
        dos = true;
        block = 65534;
        return copy_tree(argv[2], argv[3]);
    }
    if (argc >= 4 && strcmp(argv[1], "peak") == 0) {
        pid_t pid = fork();
        if (pid == 0) {
            execvp(argv[3], argv + 3);
            _exit(127);
        }
        int st = 0;
        struct rusage ru;
        if (pid < 0 || wait4(pid, &st, 0, &ru) != pid) return 126;
        FILE *f = fopen(argv[2], "w");
        if (!f) return 126;
        fprintf(f, "%ld\n", ru.ru_maxrss);
        fclose(f);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    fprintf(stderr, "usage: floor attr|attr+stat|scan DIR | floor copy SRC DST [BLOCK] | floor doscopy[-watched|-listed|-watches|-reads] SRC DST | floor peak FILE PROG ARGS...\n");
    return 2;
}
