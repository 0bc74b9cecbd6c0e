/* The PC as the two programs see it: DOS file, drive, system and
 * critical-error services.  C-like on purpose: the programs are plain
 * procedures with fixed buffers and int results, portable to real DOS.
 *
 * Conventions of this header:
 * - Results: 0 means success, otherwise a DOS error code (DOS_E_*),
 *   unless a function says otherwise.
 * - Paths are DOS paths ("C:\FL_EST\FILES\X.DAT", "files\*.*", "\"),
 *   resolved against the current drive and directory when relative.
 * - Drive numbers: each function says whether 0 is A or the current drive.
 */
#ifndef PLATFORM_DOS_H
#define PLATFORM_DOS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* DOS error codes (the ones this system meets). */
enum {
    DOS_E_OK = 0,
    DOS_E_INVALID_FUNCTION = 1,
    DOS_E_FILE_NOT_FOUND = 2,
    DOS_E_PATH_NOT_FOUND = 3,
    DOS_E_TOO_MANY_FILES = 4,
    DOS_E_ACCESS_DENIED = 5,
    DOS_E_INVALID_HANDLE = 6,
    DOS_E_NOT_ENOUGH_MEMORY = 8,
    DOS_E_INVALID_DRIVE = 15,
    DOS_E_CURRENT_DIRECTORY = 16, /* rmdir of a current directory */
    DOS_E_NOT_SAME_DEVICE = 17,
    DOS_E_NO_MORE_FILES = 18,
    DOS_E_WRITE_PROTECT = 19,
    DOS_E_NOT_READY = 21,
    DOS_E_GENERAL_FAILURE = 31,
    DOS_E_FAIL_ON_INT24 = 83 /* the critical-error handler answered Fail */
};

/* File attributes. */
enum {
    DOS_A_RDONLY = 0x01,
    DOS_A_HIDDEN = 0x02,
    DOS_A_SYSTEM = 0x04,
    DOS_A_VOLID = 0x08,
    DOS_A_DIREC = 0x10,
    DOS_A_ARCH = 0x20
};

/* ---- Drives and directories ------------------------------------------ */

/* Current drive, 0 = A. */
int dos_getdrive(void);
/* Make drive (0 = A) current.  A drive that does not exist leaves the
 * current drive unchanged (read it back to find out).  Returns the number
 * of drives (LASTDRIVE), as DOS does. */
int dos_setdrive(int drive);
/* Copies the current directory of a drive (1 = A, 0 = current) into buf
 * (at least 65 bytes), without the drive or a leading backslash, and empty
 * at the root.  DOS answers
 * from its own tables: the disk is not read, so an empty drive answers
 * too. */
int dos_getcurdir(int drive, char *buf);
/* Change the current directory of the drive named in path (or of the
 * current drive when path has no drive letter). */
int dos_chdir(const char *path);
int dos_mkdir(const char *path);
int dos_rmdir(const char *path);

struct dos_diskfree {
    uint16_t avail_clusters;
    uint16_t total_clusters;
    uint16_t bytes_per_sector;
    uint16_t sectors_per_cluster;
};
/* Free space of a drive, 0 = current, 1 = A. */
int dos_getdiskfree(int drive, struct dos_diskfree *df);

/* ---- System ----------------------------------------------------------- */

void dos_setverify(int on);
int dos_getverify(void); /* function 54h */
/* DOS version as reported at start: major and minor (3.30 is 3 and 30). */
void dos_version(int *major, int *minor);
/* The DOS environment.  Only "PATH" is ever asked for; NULL when unset.
 * The text stays valid for the whole run. */
const char *dos_getenv(const char *name);
/* Look name up in the current directory of the current drive, then in each
 * directory of PATH in order.  1 when found (the full DOS path of the hit
 * copied into found when found is not NULL, at most size bytes with the
 * terminator), 0 when not. */
int dos_searchpath(const char *name, char *found, size_t size);
/* End the program with this exit status (function 4Ch). */
[[noreturn]] void dos_exit(int status);
/* Print-string service (function 09h): text up to the first '$' goes to
 * standard output, which is the console at the cursor. */
void dos_print_string(const char *text);

/* ---- Memory ----------------------------------------------------------- */

/* Free memory of the heap, in bytes. */
unsigned long dos_coreleft(void);
/* Allocates one block of up to 65,534 bytes; NULL when it cannot be had. */
void *dos_malloc(unsigned size);
void dos_free(void *block);

/* ---- Files by handle (binary) ----------------------------------------- */

enum { DOS_O_RDONLY = 0, DOS_O_WRONLY = 1, DOS_O_RDWR = 2 };

/* Open an existing file. */
int dos_open(const char *path, int mode, int *handle);
/* Create a file as an ordinary file, or cut an existing one to length 0,
 * and open it for writing. */
int dos_creat(const char *path, int *handle);
/* Read/write up to n bytes; *done gets the count moved.  A short write
 * with result 0 means the disk is full. */
int dos_read(int handle, void *buf, unsigned n, unsigned *done);
int dos_write(int handle, const void *buf, unsigned n, unsigned *done);
/* Returns 1 when the read position is at or past the end of the file, 0
 * when it is before it, and -1 for a bad handle. */
int dos_eof(int handle);
int dos_close(int handle);
/* Last-written date and time of an open file, DOS packed form:
 * date = (year - 1980) << 9 | month << 5 | day,
 * time = hour << 11 | minute << 5 | seconds / 2. */
int dos_getftime(int handle, unsigned *date, unsigned *time);
int dos_setftime(int handle, unsigned date, unsigned time);

/* ---- Buffered streams ------------------------------------------------- */

typedef struct dos_file DOS_FILE;

/* Modes: "rb" bytes as they are; "rt" text (CR LF arrives as LF, a lone CR
 * is dropped, Ctrl-Z ends the file); "wt" text (LF goes out as CR LF;
 * creates or cuts to 0).  NULL on failure. */
DOS_FILE *dos_fopen(const char *path, const char *mode);
int dos_fclose(DOS_FILE *f);
/* Returns the next character, or -1 at the end of the file. */
int dos_fgetc(DOS_FILE *f);
/* Push one character back (at most one). */
int dos_ungetc(int c, DOS_FILE *f);
/* Reads at most n - 1 characters, stopping after a line feed, and adds a
 * NUL.  Returns NULL when no character could be read. */
char *dos_fgets(char *buf, int n, DOS_FILE *f);
/* Both return 0 on success and -1 on failure (a short write). */
int dos_fputs(const char *s, DOS_FILE *f);
int dos_fputc(int c, DOS_FILE *f);
/* Returns 1 once a read has met the end of the file. */
int dos_feof(DOS_FILE *f);
/* Returns 1 once a read or write has failed. */
int dos_ferror(DOS_FILE *f);

/* ---- Names and attributes --------------------------------------------- */

int dos_unlink(const char *path);
int dos_rename(const char *from, const char *to);
/* Function 43h: read or set the attribute byte of a file or directory. */
int dos_getfileattr(const char *path, unsigned *attr);
int dos_setfileattr(const char *path, unsigned attr);

/* Directory search, functions 4Eh/4Fh.  Mask 0: ordinary, read-only and
 * archived files; DOS_A_DIREC, DOS_A_HIDDEN, DOS_A_SYSTEM add those;
 * DOS_A_VOLID alone: the volume label only.  Entries come in a stable order
 * (name order); "." and ".." in subdirectories. */
struct dos_find {
    char reserved[32]; /* the search state, as DOS keeps it in the DTA */
    unsigned char attrib;
    unsigned short time; /* packed, as dos_getftime */
    unsigned short date;
    unsigned long size;
    char name[13]; /* 8.3 name, the volume label as its 11 characters */
};
int dos_findfirst(const char *pattern, unsigned attrmask, struct dos_find *f);
int dos_findnext(struct dos_find *f);

/* ---- Critical errors (interrupt 24h) ---------------------------------- */

/* Action codes a handler answers with. */
enum { DOS_CRIT_IGNORE = 0, DOS_CRIT_RETRY = 1, DOS_CRIT_ABORT = 2, DOS_CRIT_FAIL = 3 };
/* A handler's answer that takes the direct way back to the program: the
 * DOS call that met the error returns at once, failing with error code
 * (answer - DOS_CRIT_DIRECT).  The handler makes the harmless call
 * dos_getverify() first, so that DOS leaves its critical-error state. */
enum { DOS_CRIT_DIRECT = 0x100 };

/* status: device status word (bit 15 clear: a disk, drive number 0 = A in
 * the low byte; bit 15 set: not a disk error, e.g. a damaged FAT);
 * error: the critical error code (2 = drive not ready, 12 = general failure);
 * device: the device header. */
typedef int (*dos_crit_handler)(unsigned status, unsigned error, void *device);

dos_crit_handler dos_getvect24(void);
void dos_setvect24(dos_crit_handler handler);

#ifdef __cplusplus
}
#endif

#endif
