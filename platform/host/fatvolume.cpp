// A floppy disk that is a FAT image file: the Volume of the DOS services,
// read-only, backed by the image reader.
#include "platform/host/fatvolume.h"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/dos.h"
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

std::string path_of(const Parts &p) {
    std::string s = "\\";
    for (size_t i = 0; i < p.size(); ++i)
        s += (i ? "\\" : "") + p[i];
    return s;
}

void info_of(const FatEntry &e, NodeInfo *out) {
    out->dir = e.is_dir();
    out->attr = e.attr & (DOS_A_RDONLY | DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIREC | DOS_A_ARCH);
    out->date = e.date;
    out->time = e.time;
    out->size = e.is_dir() ? 0 : e.size;
}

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
    explicit ImageVolume(std::unique_ptr<FatImage> img) : img_(std::move(img)) {}

    int stat(const Parts &p, NodeInfo *out) override {
        FatEntry e;
        int rc = status_to_dos(img_->lookup(path_of(p), &e));
        if (rc == 0) info_of(e, out);
        return rc;
    }

    int list(const Parts &dir, const std::function<bool(const char *, bool)> &want,
             std::vector<Found> *out) override {
        out->clear();
        std::vector<FatEntry> v;
        int rc = status_to_dos(img_->list(path_of(dir), &v));
        if (rc) return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
        for (const FatEntry &e : v) {
            if (e.is_label() || strcmp(e.name, ".") == 0 || strcmp(e.name, "..") == 0) continue;
            if (!want(e.name, e.is_dir())) continue;
            // Of twin names, DOS finds the first.
            bool twin = false;
            for (const Found &f : *out)
                twin = twin || strcmp(f.name, e.name) == 0;
            if (twin) continue;
            Found f;
            snprintf(f.name, sizeof f.name, "%s", e.name);
            info_of(e, &f.info);
            out->push_back(f);
        }
        std::sort(out->begin(), out->end(),
                  [](const Found &a, const Found &b) { return strcmp(a.name, b.name) < 0; });
        return 0;
    }

    // The file's bytes go to a memory file: the handle reads them as any
    // host file, and the image is never written.
    int open(const Parts &p, int mode, std::unique_ptr<File> *file, NodeInfo *info) override {
        FatEntry e;
        int rc = status_to_dos(img_->lookup(path_of(p), &e));
        if (rc) return rc;
        info_of(e, info);
        if (e.is_dir()) return DOS_E_ACCESS_DENIED;
        if (mode != DOS_O_RDONLY) return DOS_E_WRITE_PROTECT;
        int f = memfd_create("dos-image-file", MFD_CLOEXEC);
        if (f < 0) return DOS_E_TOO_MANY_FILES;
        static char buf[32768];
        uint64_t off = 0;
        while (off < e.size) {
            size_t done = 0;
            if (img_->read(e, off, buf, sizeof buf, &done) != FatStatus::ok || done == 0) {
                ::close(f);
                return kImageDamaged;
            }
            if (::write(f, buf, done) != ssize_t(done)) {
                ::close(f);
                return DOS_E_GENERAL_FAILURE;
            }
            off += done;
        }
        lseek(f, 0, SEEK_SET);
        *file = make_fd_file(f);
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
    std::unique_ptr<FatImage> img_;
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

std::unique_ptr<Volume> make_image_volume(const std::string &path, std::string *label, std::string *error) {
    auto img = FatImage::open(path, error);
    if (!img) return nullptr;
    if (label) *label = img->volume_label();
    return std::unique_ptr<Volume>(new ImageVolume(std::move(img)));
}

} // namespace plat
