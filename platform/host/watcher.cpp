// The inotify watcher; see watcher.h.
#include "platform/host/watcher.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace plat {

namespace {

const uint32_t kNames = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ONLYDIR;
const uint32_t kSelf = IN_DELETE_SELF | IN_MOVE_SELF;
const uint32_t kDetails = IN_ATTRIB | IN_MODIFY;

// Set by SIGIO when the inotify instance has something to read.
volatile sig_atomic_t watch_ready = 1;
// At exit the kernel drops every watch with the instance: the volumes
// going then remove none themselves.
bool exiting = false;

void on_watch_ready(int) {
    watch_ready = 1;
}

} // namespace

void expect_reports() {
    watch_ready = 1;
}

Watcher &watcher() {
    static Watcher *w = new Watcher;
    return *w;
}

int Watcher::fd() {
    if (fd_ == -2) {
        fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        atexit([] { exiting = true; });
        if (fd_ >= 0 && ring_.start(fd_)) {
            ringed_ = true;
            return fd_;
        }
        struct sigaction sa;
        memset(&sa, 0, sizeof sa);
        sa.sa_handler = on_watch_ready;
        sa.sa_flags = SA_RESTART;
        sigemptyset(&sa.sa_mask);
        can_async_ = async_ = fd_ >= 0 && sigaction(SIGIO, &sa, nullptr) == 0 &&
                              fcntl(fd_, F_SETOWN, getpid()) == 0 &&
                              fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
    }
    return fd_;
}

void Watcher::leave(WatchListener *v) {
    listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), v), listeners_.end());
}

int Watcher::watch(WatchListener *v, const std::string &key, int dfd, const std::string &abs, bool names_only) {
    if (fd() < 0) return -1;
    // Added to what the directory's watch holds already: one watch
    // may serve a listing and a root's parent at once.
    uint32_t mask = kNames | IN_MASK_ADD;
    if (!names_only) mask |= kSelf | kDetails;
    char p[64];
    snprintf(p, sizeof p, "/proc/self/fd/%d", dfd);
    int wd = dfd >= 0 ? inotify_add_watch(fd_, p, mask) : -1;
    // Without /proc: the path, which at worst watches the wrong directory.
    if (wd < 0 && (dfd < 0 || errno == ENOENT)) wd = inotify_add_watch(fd_, abs.c_str(), mask | IN_DONT_FOLLOW);
    if (wd >= 0) {
        subs_[wd].push_back({v, key, names_only});
        watched_ = true;
    }
    return wd;
}

void Watcher::unwatch(int wd, WatchListener *v, const std::string &key) {
    auto it = subs_.find(wd);
    if (it == subs_.end()) return;
    auto &s = it->second;
    for (size_t i = 0; i < s.size(); i++)
        if (s[i].vol == v && s[i].key == key) {
            s.erase(s.begin() + (long)i);
            break;
        }
    if (s.empty()) {
        subs_.erase(it);
        if (!exiting) inotify_rm_watch(fd_, wd);
    }
}

void Watcher::narrow(int wd, WatchListener *v, const std::string &key, int dfd) {
    auto it = subs_.find(wd);
    if (it == subs_.end() || dfd < 0) return;
    bool all = true;
    for (Sub &s : it->second) {
        if (s.vol == v && s.key == key) s.names_only = true;
        all = all && s.names_only;
    }
    if (!all) return;
    // Without IN_MASK_ADD the mask is replaced; the same directory keeps
    // its watch descriptor.  Its own removal is still told.
    char p[64];
    snprintf(p, sizeof p, "/proc/self/fd/%d", dfd);
    int got = inotify_add_watch(fd_, p, kNames | kSelf);
    if (got >= 0 && got != wd) inotify_rm_watch(fd_, got);
}

void hand_off_watches() {
    watcher().hand_off();
}

void Watcher::hand_off() {
    if (fd_ < 0 || !watched_) return;
    if (fork() == 0) {
        // Nothing but the instance: whoever reads the program's output
        // sees its end now, and the child's exit closes the instance.
        int fd = fd_;
        if (fd > 0) close_range(0, (unsigned)fd - 1, 0);
        close_range((unsigned)fd + 1, ~0u, 0);
        _exit(0);
    }
}

void Watcher::drain() {
    if (fd_ < 0) return;
    if (ringed_) {
        // Notices first: a report after them leaves another for the next call.
        if (!ring_.fired() && !watch_ready) return;
        watch_ready = 0;
    } else if (async_) {
        if (!watch_ready) return;
        watch_ready = 0; // before the read: a report after it signals again
    }
    alignas(struct inotify_event) char buf[16384];
    bool found = false;
    for (;;) {
        ssize_t n = read(fd_, buf, sizeof buf);
        if (n <= 0) break;
        found = true;
        for (char *p = buf; p < buf + n;) {
            auto *ev = reinterpret_cast<struct inotify_event *>(p);
            p += sizeof(struct inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                for (WatchListener *v : std::vector<WatchListener *>(listeners_))
                    v->overflow();
                continue;
            }
            auto w = subs_.find(ev->wd);
            if (w == subs_.end()) continue;
            if (w->second.size() == 1) {
                // The common case, without a copy of the list: a report
                // may end watches, this one among them, so the key is
                // taken out first.
                WatchListener *v = w->second[0].vol;
                key_ = w->second[0].key;
                v->event(key_, ev);
                continue;
            }
            // Copied: a report may end watches, this one among them.
            std::vector<Sub> to = w->second;
            for (Sub &s : to)
                s.vol->event(s.key, ev);
        }
        // Room left for one more event: the queue was empty at the read.
        if ((size_t)n + sizeof(struct inotify_event) + NAME_MAX + 1 <= sizeof buf) break;
    }
    if (ringed_ || !can_async_) return;
    if (found) {
        quiet_ = 0;
        if (async_ && fcntl(fd_, F_SETFL, O_NONBLOCK) == 0) async_ = false;
    } else if (!async_ && ++quiet_ >= 16 && fcntl(fd_, F_SETFL, O_NONBLOCK | O_ASYNC) == 0) {
        // A report queued since the read sent no signal: the next call reads.
        watch_ready = 1;
        async_ = true;
    }
}

} // namespace plat
