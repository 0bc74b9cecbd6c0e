// Directory search.  findfirst takes a snapshot of the matching entries;
// the struct's reserved bytes name the snapshot, and findnext hands out the
// next entry of it.  Programs never end a search, so the table is bounded:
// a snapshot goes when its search runs out, the oldest when the table is
// full.
#include "platform/dos.h"
#include "platform/host/dosfs.h"
#include "platform/host/runtime.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace plat {

namespace {

const int kSearches = 64;
const uint32_t kMagic = 0x46534e44;

struct Search {
    bool used = false;
    uint64_t serial = 0; // also the age, for eviction
    std::vector<Found> entries;
    size_t next = 0;
};

struct Searches {
    Search slot[kSearches];
    uint64_t serial = 0;
};

Searches &searches() {
    static Searches s;
    return s;
}

struct State {
    uint32_t magic;
    uint32_t slot;
    uint64_t serial;
};
static_assert(sizeof(State) <= sizeof(((dos_find *)nullptr)->reserved), "search state fits");

void deliver(const Found &e, struct dos_find *f) {
    f->attrib = (unsigned char)e.info.attr;
    f->time = e.info.time;
    f->date = e.info.date;
    f->size = e.info.size;
    // A bounded copy, not snprintf: every entry of every search comes here.
    size_t n = strnlen(e.name, sizeof f->name - 1);
    memcpy(f->name, e.name, n);
    f->name[n] = 0;
}

const unsigned kDeviceAttr = 0x40;

Parts parts_with(Parts p, const std::string &last) {
    p.push_back(last);
    return p;
}

// A directory that is not there fails the search with 3; anything else
// (the answer to a critical error on a damaged disk: 83 for Fail, or the
// code the handler chose) reaches the program as it is.
int search_error(int rc) {
    return rc == DOS_E_FILE_NOT_FOUND ? DOS_E_PATH_NOT_FOUND : rc;
}

// True for an entry whose hidden, system and directory bits the mask all
// allows.
bool mask_allows(unsigned attr, unsigned mask) {
    return (attr & (DOS_A_HIDDEN | DOS_A_SYSTEM | DOS_A_DIREC) & ~mask) == 0;
}

} // namespace

void finds_reset() {
    for (Search &s : searches().slot)
        s = Search();
}

} // namespace plat

using namespace plat;

extern "C" {

int dos_findfirst(const char *pattern, unsigned attrmask, struct dos_find *f) {
    memset(f->reserved, 0, sizeof f->reserved);
    int d;
    Parts parts;
    int rc = parse_path(pattern, &d, &parts, true);
    if (rc) return rc;
    if ((rc = drive_access(d, false)) != 0) return rc;
    if (parts.empty()) return DOS_E_NO_MORE_FILES; // the root itself has no entry
    std::string last = parts.back();
    parts.pop_back();
    char pat[11];
    name_to_fcb(last.c_str(), pat);

    std::vector<Found> out;
    if ((attrmask & 0xff) == DOS_A_VOLID) {
        // The volume label only: its 11 characters, no dot inserted.
        const char *label = drive_label(d);
        if (!label) return DOS_E_NO_MORE_FILES;
        char fcb[11];
        memset(fcb, ' ', 11);
        memcpy(fcb, label, strlen(label) > 11 ? 11 : strlen(label));
        if (!fcb_match(pat, fcb)) return DOS_E_NO_MORE_FILES;
        Found e;
        snprintf(e.name, sizeof e.name, "%s", label);
        e.info.attr = DOS_A_VOLID;
        out.push_back(e);
    } else if (is_device_name(last.c_str()) && !strpbrk(last.c_str(), "?*")) {
        // A device is found by its name in every directory there is, under
        // that name without its extension, with the device bit.
        if ((rc = device_dir(d, parts_with(parts, last))) != 0) return rc;
        Found e;
        snprintf(e.name, sizeof e.name, "%.*s", (int)strcspn(last.c_str(), "."), last.c_str());
        e.info.attr = kDeviceAttr;
        host_time_to_dos((int64_t)time(nullptr), &e.info.date, &e.info.time);
        out.push_back(e);
    } else {
        Volume *v = volume_of(d);
        NodeInfo dirinfo;
        rc = v->stat(parts, &dirinfo);
        if (rc) return search_error(rc);
        if (!dirinfo.dir) return DOS_E_PATH_NOT_FOUND;
        if (!parts.empty() && (attrmask & DOS_A_DIREC)) {
            // "." and ".." lead a subdirectory's entries, as on a disk.
            char fcb[11];
            name_to_fcb(".", fcb);
            Found dot;
            if (fcb_match(pat, fcb)) {
                snprintf(dot.name, sizeof dot.name, ".");
                dot.info = dirinfo;
                dot.info.attr = DOS_A_DIREC;
                out.push_back(dot);
            }
            name_to_fcb("..", fcb);
            if (fcb_match(pat, fcb)) {
                snprintf(dot.name, sizeof dot.name, "..");
                Parts up(parts.begin(), parts.end() - 1);
                if (v->stat(up, &dot.info) != 0) dot.info = dirinfo;
                dot.info.attr = DOS_A_DIREC;
                out.push_back(dot);
            }
        }
        bool dirs = (attrmask & DOS_A_DIREC) != 0;
        // "*.*" and the like match every name: the installer's searches.
        bool every = memcmp(pat, "???????????", sizeof pat) == 0;
        std::vector<Found> list;
        rc = v->list(
            parts,
            [&](const char *name, bool is_dir) {
                if (is_dir && !dirs) return false;
                if (is_device_name(name)) return false; // the device hides it
                if (every) return true;
                char fcb[11];
                name_to_fcb(name, fcb);
                return fcb_match(pat, fcb);
            },
            &list);
        if (rc) return search_error(rc);
        out.reserve(out.size() + list.size());
        for (Found &e : list)
            if (mask_allows(e.info.attr, attrmask)) out.push_back(e);
    }
    if (out.empty()) return DOS_E_NO_MORE_FILES;
    deliver(out[0], f);
    if (out.size() == 1) return 0; // nothing left to keep

    Searches &ss = searches();
    int slot = -1;
    for (int i = 0; i < kSearches && slot < 0; i++)
        if (!ss.slot[i].used) slot = i;
    if (slot < 0) {
        slot = 0;
        for (int i = 1; i < kSearches; i++)
            if (ss.slot[i].serial < ss.slot[slot].serial) slot = i;
    }
    Search &s = ss.slot[slot];
    s.used = true;
    s.serial = ++ss.serial;
    s.entries = std::move(out);
    s.next = 1;
    State st = {kMagic, (uint32_t)slot, s.serial};
    memcpy(f->reserved, &st, sizeof st);
    return 0;
}

int dos_findnext(struct dos_find *f) {
    State st;
    memcpy(&st, f->reserved, sizeof st);
    if (st.magic != kMagic || st.slot >= (uint32_t)kSearches) return DOS_E_NO_MORE_FILES;
    Search &s = searches().slot[st.slot];
    if (!s.used || s.serial != st.serial) return DOS_E_NO_MORE_FILES;
    if (s.next >= s.entries.size()) {
        s = Search();
        return DOS_E_NO_MORE_FILES;
    }
    deliver(s.entries[s.next++], f);
    if (s.next >= s.entries.size()) {
        // The last entry is out: the snapshot can go now.
        s = Search();
        memset(f->reserved, 0, sizeof f->reserved);
    }
    return 0;
}

} // extern "C"
