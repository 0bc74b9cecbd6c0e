// DOS attributes and dates of host files.  Attributes live in the extended
// attribute user.DOSATTRIB, written as the text "0x%x" and a NUL; every
// form others write is read.  On a file system without extended
// attributes they are kept in memory, per inode, for the run, after one
// warning.  Dates are the host modification times in DOS's packed local
// date and time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/stat.h>

#include "platform/host/disk.h"

namespace plat {

extern const char *const kDosAttrKey; // "user.DOSATTRIB"

// Decode a user.DOSATTRIB value: the "0x%x" text (NUL or not) or the binary
// form of versions 1 to 5.  False when it is neither.
bool decode_dosattrib(const unsigned char *v, size_t n, unsigned *attr);
// Host time <-> packed DOS date and time (local time, clamped to 1980..2107).
void host_time_to_dos(int64_t t, uint16_t *date, uint16_t *time);
int64_t dos_time_to_host(unsigned date, unsigned time);
// The one warning for a file system without extended attributes has been
// given, and attributes live in memory from then on (tests look).
bool xattr_fallback_active();

// The DOS attributes of a host file, name in the directory dfd (or the
// open file dfd itself when fd_only).  *stored gets the value when it is
// held in exactly the form write_attr writes, ~0u otherwise.  A host file
// without owner write permission counts as read-only.
unsigned read_attr(int dfd, const char *name, const struct stat &st, unsigned *stored = nullptr,
                   bool fd_only = false);
// Returns 0, or DOS_E_ACCESS_DENIED when the host refuses the attribute.
int write_attr(int dfd, const char *name, const struct stat &st, unsigned attr, bool fd_only = false);
// Size, date and attributes of a host file for DOS.
void fill_info(int dfd, const char *name, const struct stat &st, NodeInfo *out, unsigned *stored = nullptr);

} // namespace plat
