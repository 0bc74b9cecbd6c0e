// State shared by the DOS services: the drives as they run, path parsing
// and the access check that raises critical errors.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/dos.h"
#include "platform/host/disk.h"
#include "platform/host/hostattr.h"
#include "platform/portable/dosname.h"

namespace plat {

struct DriveRT {
    bool exists = false;
    bool floppy = false;
    std::vector<std::unique_ptr<Volume>> vols; // hard: one; floppy: one per disk
    int inserted = 0;                          // floppy: 1-based, 0 empty
    Parts cwd;
    uint64_t written = 0; // bytes written this run, against capacity
};

struct DosState {
    DriveRT d[26];
    int cur = 2;
    bool verify = false;
    dos_crit_handler vector = nullptr; // nullptr: the platform's own handler
    bool in_crit = false;
};
DosState &dos();

// The disk in a drive now, nullptr when there is none.
Volume *volume_of(int drive);
// The label of a drive or of the disk in it; nullptr for none.
const char *drive_label(int drive);
// Splits a DOS path into the drive (0 = A) and the parts below its root;
// with wild set, the last part may hold wildcards.  Touches no disk.
int parse_path(const char *path, int *drive, Parts *parts, bool wild);
// Every access to a drive passes here first: it checks that the drive
// exists and is ready, raising a critical error (and calling the handler)
// when not.
int drive_access(int drive, bool write);
// Raises, for a damaged FAT met in the middle of a call (a disk backend's
// broken directory chain), the same critical error as for a drive with a
// damaged FAT.  Returns -1 when the answer is Retry, else the DOS error
// the call fails with.
int drive_fat_damaged(int drive);
// Checks a path whose last part is a device name (is_device_name), which
// DOS finds in every directory there is.  Returns 0 when the directory
// that would hold it is there, else the error a lookup there gives.
int device_dir(int drive, const Parts &parts);
// The same check for an access that changes the drive; it also fails on a
// read-only drive.
int drive_change(int drive);
// Every call that changes a drive, writes or closes a written file counts
// here first, for the test-only stop point of the machine file; a nonzero
// result is the error the call fails with.
int change_step();
// Builds the text "C:\DIR\NAME" from the parts on a drive.
std::string dos_path_text(int drive, const Parts &parts);

void handles_reset();
// Called as the program ends: every open file writes out what it kept back.
void handles_ending();
void finds_reset();
void crit_reset();

} // namespace plat
