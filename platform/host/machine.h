// The machine file: what the PC has (drives, disks, DOS settings).
// Parsed once at start; the drive services keep the run-time state
// (inserted disk, current directories) beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace plat {

enum class DriveType { none, floppy, hard };

class FatImage;

struct DiskSpec {
    std::string host_path; // absolute host path of the directory or FAT image
    bool image = false;    // a FAT12/FAT16 image file, read-only
    // The image, opened and checked once while the file was read; the
    // drive's disk reads from it.
    std::shared_ptr<const FatImage> fat;
    std::string label;     // volume label, empty when has_label is false
    bool has_label = false;
};

struct FreeSpec {
    enum Kind { none, bytes, triple } kind = none;
    uint64_t amount = 0;                // kind bytes: the byte count
    uint16_t avail = 0, spc = 0, bps = 0; // kind triple: clusters, sectors/cluster, bytes/sector
};

struct DriveSpec {
    DriveType type = DriveType::none; // none: the drive does not exist
    std::string root;                 // hard: absolute host root
    std::string label;                // hard: volume label
    bool has_label = false;
    std::vector<DiskSpec> disks;      // floppy
    int inserted = 0;                 // floppy, 1-based; 0 empty
    FreeSpec free;
    bool has_capacity = false;
    uint64_t capacity = 0;            // bytes of new data accepted
    bool readonly = false;
    bool fault_fat = false;
};

struct Machine {
    std::string file;           // the machine file, empty for the built-in one
    int major = 6, minor = 22;  // DOS version
    std::string path;           // DOS PATH, empty by default
    bool has_start = false;
    std::string start;          // as written, e.g. "A:\" (resolved by the drive services)
    int video = 3;
    uint64_t memory = 400000;   // free heap reported to programs ([dos] memory =, an extension)
    bool has_memory = false;    // memory = given in the file
    // Test-only stop point ([dos] kill_after, term_after, fail_after = N):
    // what happens when the changing DOS call after the Nth one begins.
    enum class Stop { none, kill, term, fail } stop = Stop::none;
    uint64_t stop_after = 0;
    DriveSpec drives[26];
};

// The largest machine file read; a longer one is refused.
constexpr size_t machine_file_max = 64 * 1024;

// Parse a machine file.  On a fault returns false with a one-line message
// naming the file, the line and the fault in *error.
bool parse_machine_file(const std::string &file, Machine *out, std::string *error);
// The built-in default machine for a host current directory.
Machine default_machine(const std::string &host_cwd);
// Loads DOS_MACHINE, else ./dos-machine.ini, else the default.  Exits 125
// with the message on stderr for a bad file.
Machine load_machine();

} // namespace plat
