/* install: the run-wide globals and every procedure of the installer. */
#ifndef INSTALL_INSTALL_H
#define INSTALL_INSTALL_H

#include <stdint.h>

/* Start drive (0 = A) and its directory ("C:\DOS\UTIL"), for exit_screen. */
extern int current_drive;
extern char current_path[80];

/* Copy counters: records of the disk list minus one, files per disk, the
 * running number of the next file of the current disk. */
extern int16_t maxfiles;
extern int16_t num_files[10];
extern int16_t file_count;

/* Drive and path checks. */
int drive_ready(int drive);                                 /* 1 = A */
int handler(unsigned status, unsigned error, void *device); /* interrupt 24h, during drive_ready */
int isfile(const char *path);
/* Looks for name in the current directory or along PATH, as dos_searchpath
 * does, but with the handler of drive_ready in force: a drive on PATH that
 * is empty or fails is passed over instead of bringing up DOS's prompt. */
int search_path(const char *name);
int valid_path(char *dir);
/* Returns install_dir as it is written after "X:\" in a path: the root's
 * single backslash becomes the empty text, so no doubled backslash is ever
 * shown or used. */
const char *below_root(const char *dir);

/* Choice screens. */
int sdrive_screen(void);
int ddrive_screen(void);
int path_screen(char *dir, int drive);
int make_directory(char *dir, int drive);
int sub_make(const char *path);
int color_screen(void);
void draw_box(int scheme, int text_back, int text_fore, int msg_back, int msg_fore);

/* Distribution copying. */
void copy_screen(char *install_dir, int source_drive, int target_drive);
void copy(const char *source, const char *target, int16_t *replace_asked, int16_t disk);
void directory_copy(const char *source, const char *target, int16_t *replace_asked, int16_t disk);
void disk_copy(const char *source, const char *target, int16_t *replace_asked, int16_t disk);
/* Returns 1 when the upper-case path holds the name of one of the
 * installer's own files (INSTALL.EXE, DISKS.DAT, SCREENA.CFG to
 * SCREENH.CFG), which are never copied. */
int never_copied(const char *path);
/* Reads the complete records of the disk list into the tables (nine at
 * most) and returns how many were entered. */
struct dos_file;
int read_disk_list(struct dos_file *f, char title[9][25], char label[9][12], int16_t count[10]);

/* Startup files. */
void make_bat(char *install_dir, int target_drive);
void get_boot(char *boot_drive, const char *name, int *ask_boot);
void config_screen(char *install_dir, int target_drive, char *boot_drive, int *ask_boot);
void config_update(char *boot_drive, int *ask_boot);
void auto_screen(char *install_dir, int target_drive, char *boot_drive, int *ask_boot);
int find_backup(char *result, const char *dir);
void auto_update(char *boot_drive, const char *install_entry, const char *backup_entry, int add_install,
                 int add_backup, int *ask_boot);
/* Asks a yes/no question with a default answer; returns 'Y' or 'N'. */
int ask_yes_no(int x, int y, const char *question, int answer);
/* The rewrite loops of the two updates, over open streams; in is NULL when
 * there was no old file.  They return 1 when every read and write went
 * through. */
struct dos_file;
/* A piece of a line of an old startup file, as dos_fgets reads it, but
 * with NUL bytes dropped. */
char *read_piece(char *buf, int n, struct dos_file *f);
int config_rewrite(struct dos_file *in, struct dos_file *out);
/* Replacing a rewritten file.  temp_name writes into out (13 bytes) a free
 * name beside name in dir: its base name with the extension $$0 to $$9,
 * then $$A to $$Z; it returns 0 when none is free.  replace_file puts the
 * complete, closed new file temp in the place of name, deleting an old
 * file of that name; it returns 0, or the step that failed with temp
 * removed. */
enum { REPLACE_DELETE = 1, REPLACE_PLACE = 3 };
int temp_name(char *out, const char *dir, const char *name);
int replace_file(const char *temp, const char *name);
/* The record of an update under way in a directory (dir: its drive, a
 * colon and its path ending in a backslash).  Results: 0, RECORD_OPEN
 * (it cannot be made or read, or a file of its name is not the
 * installer's) or RECORD_WRITE (a write to it failed).
 * record_begin reads what a stopped run left there and cleans up after it.
 * record_where says where the user's own file of that name is now: 'S'
 * under its name, 'F' as its .FL copy, 'N' nowhere.  record_temp writes a
 * free temporary name beside name into temp (13 bytes) and notes it before
 * the file is made; follow names the file it will replace when the record
 * is to follow it.  record_replace notes that temp is complete and about
 * to take name's place.  record_state notes where the user's file is after
 * a failed replacement (0 means name is this run's new file, so there is
 * nothing to write).  record_end removes every record of the run once
 * nothing in it is still needed. */
enum { RECORD_OPEN = 1, RECORD_WRITE = 2 };
int record_begin(const char *dir);
int record_where(const char *dir, const char *name);
int record_temp(const char *dir, const char *name, const char *follow, char *temp);
int record_replace(const char *dir, const char *name, const char *temp);
int record_state(const char *dir, const char *name, int where);
void record_end(void);
/* The steps the two updates share.  open_update opens the old file for
 * reading and creates the new one under a temporary name (temp, 13
 * bytes); close_update closes both and puts the new file in place.  Every
 * failure shows its message and ends the installation; NAME and KEEP are
 * the names as messages show them. */
void open_update(const char *name, const char *keep, const char *NAME, char *temp, struct dos_file **in,
                 struct dos_file **out);
void close_update(int ok, struct dos_file *in, struct dos_file *out, const char *name, const char *keep,
                  const char *NAME, const char *KEEP, const char *temp);
int auto_rewrite(struct dos_file *in, struct dos_file *out, const char *install_entry,
                 const char *backup_entry, int add_install, int add_backup, int *left_out);

#endif
