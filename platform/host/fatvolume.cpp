// A floppy disk that is a FAT image file: the Volume of the DOS services,
// read-only, backed by the image reader.
#include "platform/host/fatvolume.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/fatimage.h"

namespace plat {

namespace {

int status_to_dos(FatStatus s) {
    switch (s) {
    case FatStatus::ok:
        return 0;
    case FatStatus::not_found:
        return DOS_E_FILE_NOT_FOUND;
    case FatStatus::path_not_found:
    case FatStatus::not_dir:
        return DOS_E_PATH_NOT_FOUND;
    case FatStatus::damaged:
        break;
    }
    return kImageDamaged;
}

void info_of(const FatEntry &e, NodeInfo *out) {
    out->dir = e.is_dir();
    out->attr = e.attr & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIREC | DOS_A_ARCH);
    out->date = e.date;
    out->time = e.time;
    out->size = e.is_dir() ? 0 : e.size;
}

// A file of the image, read from the image as it is read: nothing of it is
// kept in memory.
class ImageFile : public File {
  public:
    ImageFile(std::shared_ptr<const FatImage> img, FatFile &&f, const FatEntry &e)
        : img_(std::move(img)), f_(std::move(f)), date_(e.date), time_(e.time) {}

    int read(void *buf, unsigned n, unsigned *done) override {
        size_t got = 0;
        FatStatus s = f_.read(pos_, buf, n, &got);
        pos_ += got;
        *done = unsigned(got);
        // What came before the damage is delivered; the next read fails.
        return s != FatStatus::ok && got == 0 ? kImageDamaged : 0;
    }
    int write(const void *, unsigned, unsigned *done) override {
        *done = 0;
        return DOS_E_ACCESS_DENIED; // opened for reading only
    }
    int seek(int64_t off, int whence, int64_t *pos) override {
        if (whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) return DOS_E_INVALID_FUNCTION;
        int64_t base = whence == SEEK_CUR ? int64_t(pos_) : whence == SEEK_END ? int64_t(f_.size()) : 0;
        if (base + off < 0) return DOS_E_ACCESS_DENIED;
        pos_ = uint64_t(base + off);
        *pos = int64_t(pos_);
        return 0;
    }
    int64_t size() override { return f_.size(); }
    int truncate() override { return DOS_E_ACCESS_DENIED; }
    int close() override { return 0; }

  protected:
    int backend_time(uint16_t *date, uint16_t *time) override {
        *date = date_;
        *time = time_;
        return 0;
    }
    int time_settable() override { return DOS_E_WRITE_PROTECT; }

  private:
    std::shared_ptr<const FatImage> img_; // f_ reads through it
    FatFile f_;
    uint64_t pos_ = 0;
    uint16_t date_, time_;
};

// What every image disk answers: a change fails as on a write-protected
// disk, and no host directory lies behind it.
class ReadOnlyVolume : public Volume {
  public:
    int creat(const Parts &, std::unique_ptr<File> *) override { return DOS_E_WRITE_PROTECT; }
    int mkdir(const Parts &) override { return DOS_E_WRITE_PROTECT; }
    int rmdir(const Parts &) override { return DOS_E_WRITE_PROTECT; }
    int unlink(const Parts &) override { return DOS_E_WRITE_PROTECT; }
    int rename(const Parts &, const Parts &) override { return DOS_E_WRITE_PROTECT; }
    int setattr(const Parts &, unsigned) override { return DOS_E_WRITE_PROTECT; }
    std::string host_root() const override { return std::string(); }
    bool parts_of_host_dir(const std::string &, Parts *) override { return false; }
};

class ImageVolume : public ReadOnlyVolume {
  public:
    explicit ImageVolume(std::shared_ptr<const FatImage> img) : img_(std::move(img)) {}

    int stat(const Parts &p, NodeInfo *out) override {
        FatEntry e;
        int rc = find(p, &e);
        if (rc == 0) info_of(e, out);
        return rc;
    }

    // In name order, the first of twin names only, without the label and
    // the dot entries.
    int list(const Parts &dir, const std::function<bool(const char *, bool)> &want,
             std::vector<Found> *out) override {
        out->clear();
        const FatDir *d = nullptr;
        int rc;
        while ((rc = directory(dir, &d)) == kImageDamaged) {
            int answer = damaged();
            if (answer >= 0) return answer;
        }
        if (rc) return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
        for (uint32_t i : d->by_name) {
            const FatEntry &e = d->entries[i];
            if (!want(e.name, e.is_dir())) continue;
            Found f;
            memcpy(f.name, e.name, sizeof f.name);
            info_of(e, &f.info);
            out->push_back(f);
        }
        return 0;
    }

    int open(const Parts &p, int mode, std::unique_ptr<File> *file, NodeInfo *info) override {
        FatEntry e;
        int rc = find(p, &e);
        if (rc) return rc;
        info_of(e, info);
        if (e.is_dir()) return DOS_E_ACCESS_DENIED;
        if (mode != DOS_O_RDONLY) return DOS_E_WRITE_PROTECT;
        // The chain is checked here, and that the image holds it: a damaged
        // file, or one cut off by the end of the image, fails its open.
        FatFile f;
        if (img_->open_file(e, &f) != FatStatus::ok || !f.within_image()) return kImageDamaged;
        file->reset(new ImageFile(img_, std::move(f), e));
        return 0;
    }

    bool space(uint64_t *avail, uint64_t *total) override {
        const FatGeometry &g = img_->geometry();
        const uint64_t cluster = uint64_t(g.bytes_per_sector) * g.sectors_per_cluster;
        *avail = uint64_t(img_->free_clusters()) * cluster;
        *total = uint64_t(g.clusters) * cluster;
        return true;
    }

  private:
    // A path that meets a damaged directory raises the critical error of a
    // damaged FAT, as DOS does: a program that takes a failed search for
    // an empty directory would not tell the user otherwise.
    int find(const Parts &p, FatEntry *e) {
        for (;;) {
            int rc = status_to_dos(img_->lookup(p.data(), p.size(), e));
            if (rc != kImageDamaged) return rc;
            int answer = damaged();
            if (answer >= 0) return answer;
        }
    }

    // The handler's answer for this disk's drive: -1 to try again, else
    // the error the call fails with.  Outside a machine (unit tests) it is
    // the damaged-disk code.
    int damaged() {
        for (int d = 0; d < 26; d++)
            for (const auto &v : dos().d[d].vols)
                if (v.get() == this) {
                    int answer = drive_fat_damaged(d);
                    return answer < 0 ? -1 : answer == 0 ? kImageDamaged : answer;
                }
        return kImageDamaged;
    }

    int directory(const Parts &dir, const FatDir **out) {
        FatEntry d;
        int rc = status_to_dos(img_->lookup(dir.data(), dir.size(), &d));
        if (rc) return rc;
        if (!d.is_dir()) return DOS_E_PATH_NOT_FOUND;
        FatStatus s;
        *out = img_->directory(d.first_cluster, &s);
        return status_to_dos(s);
    }

    std::shared_ptr<const FatImage> img_;
};

// An image that can no longer be read as FAT: every access fails as on a
// damaged disk.
class DamagedVolume : public ReadOnlyVolume {
  public:
    int stat(const Parts &, NodeInfo *) override { return kImageDamaged; }
    int list(const Parts &, const std::function<bool(const char *, bool)> &,
             std::vector<Found> *out) override {
        out->clear();
        return kImageDamaged;
    }
    int open(const Parts &, int, std::unique_ptr<File> *, NodeInfo *) override { return kImageDamaged; }
    bool space(uint64_t *, uint64_t *) override { return false; }
};

} // namespace

std::unique_ptr<Volume> make_damaged_volume() {
    return std::unique_ptr<Volume>(new DamagedVolume());
}

std::unique_ptr<Volume> make_image_volume(std::shared_ptr<const FatImage> img) {
    return std::unique_ptr<Volume>(new ImageVolume(std::move(img)));
}

std::unique_ptr<Volume> make_image_volume(const std::string &path, std::string *label, std::string *error) {
    auto img = FatImage::open(path, error);
    if (!img) return nullptr;
    if (label) *label = img->volume_label();
    return make_image_volume(std::move(img));
}

} // namespace plat
