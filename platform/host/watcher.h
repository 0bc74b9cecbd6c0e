// The inotify watcher of the host-directory disks: one instance for every
// disk, a watch per directory whose listing is kept, and the reports read
// back and handed to the listener that asked for the watch.
#pragma once

#include <string>
#include <unordered_map>
#include <vector>

#include "platform/host/pollring.h"

struct inotify_event;

namespace plat {

// What hears a watch's reports (a host-directory disk's listings).
class WatchListener {
  public:
    virtual ~WatchListener() = default;
    // A report for the watch taken under key.
    virtual void event(const std::string &key, const struct inotify_event *ev) = 0;
    // Reports were lost (the queue overflowed): forget what was learnt.
    virtual void overflow() = 0;
};

// One inotify instance serves every host disk.  Closing an instance makes
// the kernel wait until its watches are retired, once per instance; one
// instance keeps that to one wait at exit.  A call with nothing to learn
// reads nothing: the instance is read only when an io_uring poll on it has
// left a notice in memory shared with the kernel (pollring.h), or after a
// change of the layer's own.  Without io_uring, the instance signals when
// it has something while reports are rare; while they keep coming a read
// each call is cheaper than a signal each report, and the instance is read
// so until it has been quiet a while.  A directory seen through two disks
// shares its watch.
// Never destroyed: volumes may go during static destruction, and the
// kernel closes the descriptor at exit anyway.
class Watcher {
  public:
    // The instance, made at the first call; -1 when none could be had.
    int fd();
    void join(WatchListener *v) { listeners_.push_back(v); }
    void leave(WatchListener *v);
    // A watch on the directory open as dfd (abs: its host path, for a host
    // without /proc) for v under key: the watch descriptor, -1 when none
    // could be had.  names_only: names coming and going, not contents.
    int watch(WatchListener *v, const std::string &key, int dfd, const std::string &abs, bool names_only = false);
    void unwatch(int wd, WatchListener *v, const std::string &key);
    // The watch taken for v under key needs names only from now on (dfd:
    // its directory, open).  Once no one else on the directory needs more,
    // the kernel stops reporting contents and attributes there.
    void narrow(int wd, WatchListener *v, const std::string &key, int dfd);
    // Apply what the watches reported since the last call.
    void drain();
    // At the end of the run: the instance's last close goes to a child.
    void hand_off();

  private:
    struct Sub {
        WatchListener *vol;
        std::string key;
        bool names_only;
    };
    int fd_ = -2;
    PollRing ring_;
    bool ringed_ = false; // ring_ tells when to read
    bool can_async_ = false, async_ = false;
    int quiet_ = 0;        // reads in a row that found nothing
    bool watched_ = false; // a watch was ever taken
    std::unordered_map<int, std::vector<Sub>> subs_;
    std::vector<WatchListener *> listeners_;
    std::string key_; // the key of the report being handed out
};

Watcher &watcher();

// After a change of the layer's own: its reports are in the queue by now,
// and the next call reads them whether or not the signal has come yet.
void expect_reports();

// The program is ending and makes no more calls.  Closing the last
// descriptor of an inotify instance that held watches waits for the kernel
// to retire them (a grace period: milliseconds on a busy machine), and a
// process's descriptors close before its parent hears that it ended.  A
// child that keeps only the instance takes that wait on itself, so that the
// program's exit is not held up by it.
void hand_off_watches();

} // namespace plat
