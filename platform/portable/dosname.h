// DOS name rules, written once for every part of the project: the host
// backend, the FAT image reader, the machine file reader, the disk set
// packer and the fuzzers all ask here.  Pure functions, no host calls,
// freestanding (they build for real DOS too).
//
//   dos_name_char(c)      c may stand in an upper-case 8.3 name: A-Z, 0-9
//                         and ! # $ % & ' ( ) - @ ^ _ ` { } ~
//   dos_label_char(c)     c may stand in a volume label: the same, or a blank
//   is_device_name(name)  an upper-case 8.3 name DOS takes for a device in
//                         every directory: NUL, CON, AUX, PRN, CLOCK$,
//                         COM1-COM4, LPT1-LPT3, with any extension
//   host_name_to_dos      a host file name as DOS sees it: upper-cased into
//                         out, false when it is no valid 8.3 name
//   user_name_to_dos      a name as a program types it into a DOS call: name
//                         and extension cut to 8 and 3, letters upper-cased;
//                         a DOS error code for a character DOS refuses
//   user_level_to_dos     the same for one level of a path, up to the next
//                         backslash, slash or the end, which it tells
//   name_to_fcb           "NAME.EXT" as the 11-character blank-filled form,
//                         '*' filling the rest of its field with '?'
//   fcb_match             an 11-character pattern against a name: '?'
//                         takes any character, a blank included
#ifndef PLATFORM_PORTABLE_DOSNAME_H
#define PLATFORM_PORTABLE_DOSNAME_H

#include <stddef.h>

namespace plat {

bool dos_name_char(unsigned char c);
bool dos_label_char(unsigned char c);
bool is_device_name(const char *name);
bool host_name_to_dos(const char *host, char out[13]);
// DOS_E_FILE_NOT_FOUND for an empty name or a second dot,
// DOS_E_PATH_NOT_FOUND for a character DOS refuses (wildcards pass only
// with wild), else 0.
int user_name_to_dos(const char *s, size_t len, bool wild, char out[13]);
// user_name_to_dos of the level that starts at s (no wildcards), in one
// pass: *end is where the level ends (at '\\', '/' or the NUL), whatever
// the answer.
int user_level_to_dos(const char *s, char out[13], const char **end);
void name_to_fcb(const char *name, char fcb[11]);
bool fcb_match(const char pattern[11], const char name[11]);

} // namespace plat

#endif
