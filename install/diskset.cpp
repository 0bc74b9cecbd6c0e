/* The disk set installation: the disk list, disk 1 and every further disk
 * asked for by its title and recognised by its volume label. */
#include <stdio.h>
#include <string.h>

#include "install/install.h"
#include "install/screen.h"
#include "platform/conio.h"
#include "platform/dos.h"

int16_t maxfiles;
int16_t num_files[10];
int16_t file_count;

static int is_space(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}
static int is_digit(int c) {
    return c >= '0' && c <= '9';
}
static int is_label(int c) {
    return is_digit(c) || (c >= 'A' && c <= 'Z');
}
static int is_title(int c) {
    return c == ' ' || is_label(c);
}

/* Reads the characters of one field into out (room characters and a
 * terminator); characters past the room are passed over, so the field
 * stays whole on the disk and the next field starts where it should.
 * Returns the length of the field, 0 when it has none. */
static int read_field(DOS_FILE *f, int *c, int (*admits)(int), char *out, int room) {
    int n = 0;

    while (*c >= 0 && admits(*c)) {
        if (n < room) out[n] = (char)*c;
        n++;
        *c = dos_fgetc(f);
    }
    out[n < room ? n : room] = 0;
    return n;
}

static void skip_space(DOS_FILE *f, int *c) {
    while (*c >= 0 && is_space(*c))
        *c = dos_fgetc(f);
}

/* Reads an optional sign and digits; a value past 16 bits is held at the
 * limit. */
static int read_count(DOS_FILE *f, int *c, int16_t *count) {
    long value = 0;
    int negative = 0, digits = 0;

    if (*c == '+' || *c == '-') {
        negative = *c == '-';
        *c = dos_fgetc(f);
    }
    while (*c >= 0 && is_digit(*c)) {
        value = number_digit(value, *c);
        digits++;
        *c = dos_fgetc(f);
    }
    if (digits == 0) return 0;
    *count = (int16_t)number_value(value, negative);
    return 1;
}

int read_disk_list(struct dos_file *f, char title[9][25], char label[9][12], int16_t count[10]) {
    char t[25], l[12];
    int16_t n;
    int records = 0;
    int c = dos_fgetc(f);

    while (c >= 0 && records < 9) {
        /* Blanks at the very start belong to the first title; any other
         * white space before a record is passed over. */
        if (c != ' ' && is_space(c)) {
            skip_space(f, &c);
            continue;
        }
        if (read_field(f, &c, is_title, t, 24) == 0)
            break; /* a character no record takes: the rest is absent */
        skip_space(f, &c);
        if (read_field(f, &c, is_label, l, 11) == 0) continue;
        skip_space(f, &c);
        if (!read_count(f, &c, &n)) continue;
        skip_space(f, &c);
        memcpy(title[records], t, sizeof t);
        memcpy(label[records], l, sizeof l);
        count[records] = n;
        records++;
    }
    return records;
}

/* Paths built here are short, but a path that would not fit is refused
 * rather than cut. */
static void path_fits(int length) {
    if (length < 0 || length > 79) {
        error_message("Path name too long");
        exit_screen();
    }
}

void copy_screen(char *install_dir, int source_drive, int target_drive) {
    char disk_title[9][25];
    char disk_label[9][12];
    char list[80], cfg_source[80], cfg_target[80], root[80], dest[80], volume[80];
    char cfg_temp[13], cfg_new[94];
    const char *dir = below_root(install_dir);
    struct dos_find found;
    DOS_FILE *f;
    int16_t replace_asked;
    int scheme, records, j, wrong, half, rc;
    unsigned attr;

    scheme = color_screen();

    path_fits(snprintf(list, sizeof list, "%c:\\disks.dat", source_drive));
    path_fits(snprintf(cfg_source, sizeof cfg_source, "%c:\\SCREEN%c.CFG", source_drive, scheme));
    path_fits(snprintf(cfg_target, sizeof cfg_target, "%c:\\%spdoxrun3.cfg", target_drive, dir));
    path_fits(snprintf(root, sizeof root, "%c:\\", source_drive));
    path_fits(snprintf(dest, sizeof dest, "%c:\\%s", target_drive, dir));
    path_fits(snprintf(volume, sizeof volume, "%c:\\*.*", source_drive));

    normal_colors();
    con_clrscr();
    con_gotoxy(12, 6);
    con_cprintf("Make sure SYSTEM DISK 1 is in drive %c: and press ENTER", source_drive);
    dos_setverify(1);

    for (;;) {
        enter_esc();
        if (!drive_ready(source_drive - 64)) {
            error_message("Drive not ready");
            continue;
        }
        if (!isfile(list)) {
            error_message("INCORRECT DISK");
            continue;
        }
        break;
    }

    f = dos_fopen(list, "rb");
    if (f == NULL) {
        error_message("Unable to read disk");
        exit_screen();
    }
    clear_row(12, 6);
    con_gotoxy(26, 6);
    con_cputs("Installing SYSTEM DISK 1");
    records = read_disk_list(f, disk_title, disk_label, num_files);
    dos_fclose(f);

    maxfiles = (int16_t)(records - 1);
    replace_asked = 0;
    file_count = 1;

    /* The chosen scheme's file is copied whole under a temporary name
     * first, so that an unreadable one or a full disk leaves the old
     * PDOXRUN3.CFG as it was.  Then it replaces the old one without the
     * question, also a read-only one, which DOS would not delete. */
    rc = record_begin(dest);
    if (rc == 0) rc = record_temp(dest, "PDOXRUN3.CFG", NULL, cfg_temp);
    if (rc != 0) {
        error_message(rc == RECORD_WRITE ? "Disk full error" : "Unable to open output file");
        exit_screen();
    }
    /* The temporary name is as long as the name it stands in for, so the
     * path fits wherever the real one does. */
    snprintf(cfg_new, sizeof cfg_new, "%s%s", dest, cfg_temp);
    copy(cfg_source, cfg_new, &replace_asked, 1);
    if (dos_getfileattr(cfg_target, &attr) == 0 && (attr & DOS_A_RDONLY) && !(attr & DOS_A_DIREC))
        dos_setfileattr(cfg_target, attr & ~DOS_A_RDONLY);
    if (replace_file(cfg_new, cfg_target) != 0) {
        error_message("Unable to open output file");
        exit_screen();
    }
    disk_copy(root, dest, &replace_asked, 1);
    clear_row(2, 20);
    clear_row(2, 21);

    for (j = 1; j <= maxfiles; j++) {
        half = (int)strlen(disk_title[j]) / 2;
        wrong = 0;
        for (;;) {
            con_textattr(rev_fore + 16 * rev_back);
            con_gotoxy(32, 9);
            con_cputs(" Disk Complete ");
            normal_colors();
            clear_row(1, 6);
            con_gotoxy(19 - half, 6);
            con_cprintf("Please insert %s and press ENTER to continue", disk_title[j]);
            if (wrong)
                error_message("INCORRECT DISK");
            else
                beep();
            wrong = 1;
            enter_esc();
            if (!drive_ready(source_drive - 64)) {
                error_message("Drive not ready");
                wrong = 0;
                continue;
            }
            if (dos_findfirst(volume, DOS_A_VOLID, &found) == 0 && (found.attrib & DOS_A_VOLID) &&
                strcmp(found.name, disk_label[j]) == 0)
                break;
        }
        clear_row(1, 6);
        con_gotoxy(34 - half, 6);
        con_cprintf("Installing %s", disk_title[j]);
        file_count = 1;
        clear_row(2, 9);
        disk_copy(root, dest, &replace_asked, (int16_t)(j + 1));
        clear_row(2, 20);
        clear_row(2, 21);
    }
    beep();
}
