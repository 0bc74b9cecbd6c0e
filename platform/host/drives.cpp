// Drives as they run: the disk in each floppy, current drive and
// directories, free space, the system queries and the PATH search.
#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/fatvolume.h"
#include "platform/host/hostfs.h"
#include "platform/host/runtime.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <strings.h>
#include <unistd.h>

namespace plat {

// Keeps the running state of the drives and answers the DOS calls that work on drives and
// directories. Two shared objects carry it: the machine description and the DOS state, which
// drives_start builds from that description before the calls can find a drive. A call that reaches
// a disk goes through parse_path, then drive_access or drive_change, and then uses the Volume from
// volume_of. The middle step must come first, since the calls use that pointer without testing it.
Machine &machine() {
    static Machine m;
    return m;
}

DosState &dos() {
    static DosState s;
    return s;
}

// The inserted number counts from 1, so disk 1 is vols[0] and 0 means an empty drive. A zero
// result from drive_access means this returned a disk, unless the inserted disk changes in
// between.
Volume *volume_of(int drive) {
    if (drive < 0 || drive > 25) return nullptr;
    DriveRT &r = dos().d[drive];
    if (!r.exists) return nullptr;
    if (!r.floppy) return r.vols.empty() ? nullptr : r.vols[0].get();
    if (r.inserted < 1 || r.inserted > (int)r.vols.size()) return nullptr;
    return r.vols[(size_t)r.inserted - 1].get();
}

// The drive number is used as an index unchecked, so it must be 0 to 25. The text belongs to the
// machine description, not to the caller.
const char *drive_label(int drive) {
    const DriveSpec &ds = machine().drives[drive];
    if (ds.type == DriveType::floppy) {
        int n = dos().d[drive].inserted;
        if (n < 1 || n > (int)ds.disks.size()) return nullptr;
        const DiskSpec &disk = ds.disks[(size_t)n - 1];
        return disk.has_label ? disk.label.c_str() : nullptr;
    }
    return ds.has_label ? ds.label.c_str() : nullptr;
}

int parse_path(const char *path, int *drive, Parts *parts, bool wild) {
    if (!path) return DOS_E_PATH_NOT_FOUND;
    size_t len = strlen(path);
    // An empty path and one that is too long fail with different codes; 127 characters is the
    // longest accepted.
    if (len == 0 || len > 127) return len ? DOS_E_PATH_NOT_FOUND : DOS_E_FILE_NOT_FOUND;
    const char *p = path;
    DosState &s = dos();
    int d = s.cur;
    // Reading p[1] is within the string even for a one-character path, where it is the terminator.
    if (p[1] == ':') {
        int c = (unsigned char)p[0];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c < 'A' || c > 'Z') return DOS_E_INVALID_DRIVE;
        d = c - 'A';
        p += 2;
    }
    if (!s.d[d].exists) return DOS_E_INVALID_DRIVE;
    // The result is built apart from the caller's variables, which are written only on success.
    Parts out;
    out.reserve(8); // room for the usual depth, grown once at most
    if (*p == '\\' || *p == '/')
        p++;
    else
        out = s.d[d].cwd;
    // The tests below run left to right and stop at a terminator, so none reads past the end. With
    // the current directory A\B, the path "..\.\C" drops B, skips the dot and adds C, giving A\C.
    auto ends = [](char c) { return c == 0 || c == '\\' || c == '/'; };
    while (*p) {
        const char *end;
        if (ends(p[0]) || (p[0] == '.' && ends(p[1]))) {
            end = p[0] == '.' ? p + 1 : p; // empty or "." levels change nothing
        } else if (p[0] == '.' && p[1] == '.' && ends(p[2])) {
            if (!out.empty()) out.pop_back(); // at the root ".." stays there
            end = p + 2;
        } else {
            char name[13];
            int rc;
            if (!wild) {
                rc = user_level_to_dos(p, name, &end); // one pass: every DOS call's path
            } else {
                for (end = p; !ends(*end); end++) {
                }
                rc = user_name_to_dos(p, (size_t)(end - p), *end == 0, name);
            }
            // A bad name in the last level keeps its own error; in an earlier level it is the path
            // that cannot be found.
            if (rc) return *end == 0 ? rc : DOS_E_PATH_NOT_FOUND;
            out.push_back(name);
        }
        // Steps over one separator but stays on the terminator, which ends the loop. A trailing
        // separator therefore adds no level.
        p = *end ? end + 1 : end;
    }
    *drive = d;
    *parts = std::move(out);
    return 0;
}

std::string dos_path_text(int drive, const Parts &parts) {
    std::string s;
    s += (char)('A' + drive);
    s += ":\\";
    for (size_t i = 0; i < parts.size(); i++) {
        if (i) s += '\\';
        s += parts[i];
    }
    return s;
}

// With fewer than two parts the device name stands in the root, which needs no lookup. Otherwise
// the last part is cut off and the rest must be a directory. The caller must have passed
// drive_access for this drive.
int device_dir(int drive, const Parts &parts) {
    if (parts.size() < 2) return 0;
    NodeInfo info;
    int rc = volume_of(drive)->stat(Parts(parts.begin(), parts.end() - 1), &info);
    if (rc == 0) return info.dir ? 0 : DOS_E_PATH_NOT_FOUND;
    return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
}

// The order decides which error wins: a missing disk is reported before a read-only drive, and
// only changes that pass both checks are counted.
int drive_change(int drive) {
    int rc = drive_access(drive, true);
    if (rc) return rc;
    if (machine().drives[drive].readonly) return DOS_E_ACCESS_DENIED;
    return change_step();
}

namespace {
uint64_t changes_done = 0;
}

int change_step() {
    const Machine &m = machine();
    // The counter moves only when a stop is configured. With stop_after at 3, three calls pass and
    // the fourth stops; if the program goes on after that, later calls pass again because the
    // count has moved on.
    if (m.stop == Machine::Stop::none || changes_done++ != m.stop_after) return 0;
    // This ends the run like a power cut: no dump, nothing flushed.
    if (m.stop == Machine::Stop::kill) kill(getpid(), SIGKILL);
    if (m.stop == Machine::Stop::term) raise(SIGTERM);
    return DOS_E_ACCESS_DENIED;
}

// Handles and searches are reset first, because assigning a fresh DriveRT below destroys the
// drive's old Volume objects.
void drives_start() {
    changes_done = 0;
    handles_reset();
    finds_reset();
    crit_reset();
    DosState &s = dos();
    Machine &m = machine();
    s.verify = false;
    for (int d = 0; d < 26; d++) {
        DriveRT &r = s.d[d];
        const DriveSpec &ds = m.drives[d];
        r = DriveRT();
        r.exists = ds.type != DriveType::none;
        r.floppy = ds.type == DriveType::floppy;
        if (ds.type == DriveType::hard) r.vols.push_back(make_host_volume(ds.root));
        if (r.floppy) {
            for (const DiskSpec &disk : ds.disks) {
                if (!disk.image) {
                    r.vols.push_back(make_host_volume(disk.host_path));
                    continue;
                }
                // The image as the machine file's reader opened it.
                r.vols.push_back(disk.fat ? make_image_volume(disk.fat) : make_damaged_volume());
            }
            // A disk number outside the list leaves the drive empty.
            r.inserted = ds.inserted >= 0 && ds.inserted <= (int)ds.disks.size() ? ds.inserted : 0;
        }
    }
    s.cur = s.d[2].exists ? 2 : 0;
    if (m.has_start) {
        int drive;
        Parts parts;
        int c = (unsigned char)m.start[0];
        if (c >= 'a' && c <= 'z') c -= 32;
        if (c >= 'A' && c <= 'Z' && s.d[c - 'A'].exists) {
            // The drive becomes current even if the directory part of the start path turns out to
            // be unusable; its current directory is then the root.
            s.cur = c - 'A';
            if (parse_path(m.start.c_str(), &drive, &parts, false) == 0) {
                // The disk is looked up directly and not through drive_access, so an empty drive
                // at startup raises no critical error.
                Volume *v = volume_of(drive);
                NodeInfo info;
                if (v && v->stat(parts, &info) == 0 && info.dir) s.d[drive].cwd = parts;
            }
        }
        // A configured start, even one that could not be used, keeps the host's current directory
        // out of the choice.
        return;
    }
    // With no start given, the run starts where the host's current
    // directory lies, else at C:\.
    char buf[PATH_MAX];
    if (!getcwd(buf, sizeof buf)) return;
    // When several drives contain the host directory, the lowest letter wins.
    for (int d = 0; d < 26; d++) {
        Volume *v = volume_of(d);
        Parts parts;
        if (v && v->parts_of_host_dir(buf, &parts)) {
            s.cur = d;
            s.d[d].cwd = parts;
            return;
        }
    }
}

// Disk 0 empties the drive. A number beyond the disks listed, or a drive that is no floppy,
// changes nothing.
void insert_disk(int drive, int n) {
    if (drive < 0 || drive > 25) return;
    DriveRT &r = dos().d[drive];
    if (!r.exists || !r.floppy || n < 0 || n > (int)r.vols.size()) return;
    r.inserted = n;
    r.cwd.clear(); // a new disk starts at its root
}

void swap_next_disks() {
    for (int d = 0; d < 26; d++) {
        DriveRT &r = dos().d[d];
        // Goes round in a circle: with three disks, 2 gives 3 and 3 gives 3 % 3 + 1 = 1. An empty
        // drive gets disk 1.
        if (r.exists && r.floppy && r.vols.size() > 1) insert_disk(d, r.inserted % (int)r.vols.size() + 1);
    }
}

// Lists floppy drives only, in a form such as "A: disk 1 of 2  B: empty".
std::string disk_status() {
    std::string s;
    for (int d = 0; d < 26; d++) {
        DriveRT &r = dos().d[d];
        if (!r.exists || !r.floppy) continue;
        if (!s.empty()) s += "  ";
        s += (char)('A' + d);
        s += ": ";
        if (r.inserted == 0)
            s += "empty";
        else
            s += "disk " + std::to_string(r.inserted) + " of " + std::to_string(r.vols.size());
    }
    return s;
}

namespace {

// Returns the full path text of a plain file at a DOS path.
bool file_at(const char *path, std::string *full) {
    int d;
    Parts parts;
    // An empty part list is the root, which is no file.
    if (parse_path(path, &d, &parts, false) != 0 || parts.empty()) return false;
    // This may call the critical error handler, so a search can prompt the user for a disk.
    if (drive_access(d, false) != 0) return false;
    NodeInfo info;
    if (volume_of(d)->stat(parts, &info) != 0 || info.dir) return false;
    *full = dos_path_text(d, parts);
    return true;
}

} // namespace

} // namespace plat

using namespace plat;

extern "C" {

int dos_getdrive(void) {
    return dos().cur;
}

// The result is 26 whether or not the drive was accepted; a caller can check the change with
// dos_getdrive.
int dos_setdrive(int drive) {
    if (drive >= 0 && drive < 26 && dos().d[drive].exists) dos().cur = drive;
    return 26;
}

// Here 0 is the current drive and 1 is A, unlike the internal numbering from 0. The buffer must
// have room for 65 bytes. The text has no drive and no leading backslash, so the root gives an
// empty string.
int dos_getcurdir(int drive, char *buf) {
    int d = drive == 0 ? dos().cur : drive - 1;
    if (d < 0 || d > 25 || !dos().d[d].exists) return DOS_E_INVALID_DRIVE;
    // DOS keeps the current directory in its own tables: asking for it
    // does not touch the disk, so an empty drive answers too.
    std::string text;
    for (const std::string &p : dos().d[d].cwd) {
        if (!text.empty()) text += '\\';
        text += p;
    }
    snprintf(buf, 65, "%s", text.c_str());
    return 0;
}

// Parse the path of a directory: what is not found there is the path.
static int parse_dir_path(const char *path, int *drive, Parts *parts) {
    int rc = parse_path(path, drive, parts, false);
    return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
}

int dos_chdir(const char *path) {
    int d;
    Parts parts;
    int rc = parse_dir_path(path, &d, &parts);
    if (rc) return rc;
    if ((rc = drive_access(d, false)) != 0) return rc;
    NodeInfo info;
    rc = volume_of(d)->stat(parts, &info);
    // Any failed lookup, like a plain file, is reported as a missing path. The current directory
    // changes only after this check.
    if (rc || !info.dir) return DOS_E_PATH_NOT_FOUND;
    dos().d[d].cwd = parts;
    return 0;
}

// The directory mkdir or rmdir works on: on a drive that may be changed,
// and never the root.
static int dir_to_change(const char *path, int *drive, Parts *parts) {
    int rc = parse_dir_path(path, drive, parts);
    if (rc) return rc;
    // The drive is checked before the root is refused, so a missing disk is reported even for the
    // root.
    if ((rc = drive_change(*drive)) != 0) return rc;
    return parts->empty() ? DOS_E_ACCESS_DENIED : 0;
}

int dos_mkdir(const char *path) {
    int d;
    Parts parts;
    int rc = dir_to_change(path, &d, &parts);
    if (rc) return rc;
    if (is_device_name(parts.back().c_str())) {
        // The device already holds the name.
        rc = device_dir(d, parts);
        return rc ? rc : DOS_E_ACCESS_DENIED;
    }
    return volume_of(d)->mkdir(parts);
}

int dos_rmdir(const char *path) {
    int d;
    Parts parts;
    int rc = dir_to_change(path, &d, &parts);
    if (rc) return rc;
    // The drive's current directory protects itself and every level above it: with A\B\C current,
    // removing A\B is refused. This holds even when another drive is current.
    const Parts &cwd = dos().d[d].cwd;
    if (cwd.size() >= parts.size() && Parts(cwd.begin(), cwd.begin() + (long)parts.size()) == parts)
        return DOS_E_CURRENT_DIRECTORY;
    return volume_of(d)->rmdir(parts);
}

int dos_getdiskfree(int drive, struct dos_diskfree *df) {
    int d = drive == 0 ? dos().cur : drive - 1;
    if (d < 0 || d > 25 || !dos().d[d].exists) return DOS_E_INVALID_DRIVE;
    int rc = drive_access(d, false);
    if (rc) return rc;
    const FreeSpec &fs = machine().drives[d].free;
    // A configured triple is passed on as it stands, with the total equal to the free count.
    // drive_access has already run, so an empty drive still fails.
    if (fs.kind == FreeSpec::triple) {
        df->avail_clusters = fs.avail;
        df->total_clusters = fs.avail;
        df->sectors_per_cluster = fs.spc;
        df->bytes_per_sector = fs.bps;
        return 0;
    }
    uint64_t avail = 0, total = 0;
    if (fs.kind == FreeSpec::bytes) {
        avail = total = fs.amount;
    } else if (!volume_of(d)->space(&avail, &total)) {
        return DOS_E_GENERAL_FAILURE;
    }
    // Report 512-byte sectors in the smallest cluster that keeps the counts
    // in 16 bits; past 64 sectors a cluster the figures are capped (about
    // 2 GB).
    uint64_t as = avail / 512, ts = total / 512;
    // Keeps the total from falling below the free figure.
    if (ts < as) ts = as;
    // Doubles the cluster until the total fits: 204800 sectors give 102400 clusters at 2 sectors
    // each and 51200 at 4, so 4 is used.
    unsigned spc = 1;
    while (spc < 64 && ts / spc > 65535)
        spc *= 2;
    uint64_t ac = as / spc, tc = ts / spc;
    df->avail_clusters = (uint16_t)(ac > 65535 ? 65535 : ac);
    df->total_clusters = (uint16_t)(tc > 65535 ? 65535 : tc);
    df->sectors_per_cluster = (uint16_t)spc;
    df->bytes_per_sector = 512;
    return 0;
}

void dos_setverify(int on) {
    dos().verify = on != 0;
}

int dos_getverify(void) {
    return dos().verify ? 1 : 0;
}

void dos_version(int *major, int *minor) {
    *major = machine().major;
    *minor = machine().minor;
}

const char *dos_getenv(const char *name) {
    // PATH is the one variable known here, in any letter case. An empty one counts as not set.
    if (!name || strcasecmp(name, "PATH") != 0) return nullptr;
    const std::string &p = machine().path;
    return p.empty() ? nullptr : p.c_str();
}

int dos_searchpath(const char *name, char *found, size_t size) {
    std::string full;
    // The name is tried first as given, so a bare name is looked for in the current directory
    // before PATH.
    bool hit = file_at(name, &full);
    const char *path = dos_getenv("PATH");
    // A name that carries a drive or directory is not searched for along PATH.
    if (!hit && path && !strpbrk(name, "\\/:")) {
        const char *p = path;
        while (*p && !hit) {
            const char *end = strchr(p, ';');
            if (!end) end = p + strlen(p);
            // Each entry loses its trailing spaces, and one left empty is skipped. An entry
            // "C:\DOS " with the name X.COM is tried as C:\DOS\X.COM.
            std::string dir(p, end);
            while (!dir.empty() && dir.back() == ' ')
                dir.pop_back();
            if (!dir.empty()) {
                if (dir.back() != '\\' && dir.back() != '/') dir += '\\';
                hit = file_at((dir + name).c_str(), &full);
            }
            p = *end ? end + 1 : end;
        }
    }
    // A buffer that is too small gets a shortened path, and the result is still 1. A null buffer
    // just asks whether the file exists.
    if (hit && found && size > 0) snprintf(found, size, "%s", full.c_str());
    return hit ? 1 : 0;
}

} // extern "C"
