// The key script and the screen dump on DOS: DOS_KEYS names the script,
// DOS_SCREEN the dump (a <SNAP name> dump goes beside it as HHHHHHHH.SNP,
// the FNV-1a hash of the name), DOS_ERRLOG a file that gets a copy of
// every message the run writes to standard error, DOS_MOUNT the commands
// that carry out <DISK X n> and the disk-change key (Z:\MOUNT.COM under
// DOSBox; under QEMU a line's command is "COM1 text": the text goes out on
// the first serial port and the program waits for the runner's answer).
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/realdos/dosint.h"
#include "platform/portable/keyscript.h"
#include "platform/portable/screendump.h"

using dosrt::Regs;

extern "C" {
// EXEC's scratch, reached through CS while the stack is DOS's to change.
uint16_t exec_saved_sp, exec_saved_ss, exec_ax;
uint8_t exec_cf;
}

namespace {

char keys_name[80], screen_name[80], errlog_name[80], mount_name[80];
int keys_handle = -1;
keyscript::Player player;
int active = 0;

// A short key script is held in memory: its keys can then be taken inside
// a critical error, where no DOS file call may be made.
char *keys_mem;
unsigned keys_len, keys_pos;

long read_keys(void *, char *buf, unsigned n) {
    if (keys_mem) {
        if (n > keys_len - keys_pos) n = keys_len - keys_pos;
        memcpy(buf, keys_mem + keys_pos, n);
        keys_pos += n;
        return (long)n;
    }
    unsigned got = 0;
    if (dos_read(keys_handle, buf, n, &got) != 0) return -1;
    return (long)got;
}

// Set while the program is inside DOS's critical-error handling.
int in_crit;

void rewind_keys() {
    keys_pos = 0;
    Regs r = {};
    r.ax = 0x4200;
    r.bx = (uint16_t)keys_handle;
    int21(r);
}

void put_handle(int h, const char *s) {
    unsigned done;
    dos_write(h, s, strlen(s), &done);
}

[[noreturn]] void script_fault(const keyscript::Reader &r) {
    char line[300];
    snprintf(line, sizeof line, "%s:%lu: %s", keys_name, r.fault_line, r.fault);
    dosrt::finish(); // the dump first: the message goes to the screen too
    dosrt::report(line);
    dosrt::finish_and_exit(125);
}

// ---- <DISK X n>: EXEC of Z:\MOUNT.COM for each matching DOS_MOUNT line ----

struct __attribute__((packed)) ExecBlock {
    uint16_t env;
    uint16_t tail_off, tail_seg;
    uint16_t fcb1_off, fcb1_seg;
    uint16_t fcb2_off, fcb2_seg;
};

char exec_tail[128];
ExecBlock exec_block;
const char mount_com[] = "Z:\\MOUNT.COM";

// EXEC (4B00h) with the registers DOS 2 does not keep saved around it.
int exec(const char *program, const char *args) {
    unsigned n = strlen(args);
    if (n > 125) n = 125;
    exec_tail[0] = (char)(n + 1);
    exec_tail[1] = ' ';
    memcpy(exec_tail + 2, args, n);
    exec_tail[n + 2] = '\r';
    uint16_t seg = dosrt::own_seg();
    exec_block.env = 0;
    exec_block.tail_off = (uint16_t)(uintptr_t)exec_tail;
    exec_block.tail_seg = seg;
    exec_block.fcb1_off = 0x5c;
    exec_block.fcb1_seg = seg;
    exec_block.fcb2_off = 0x6c;
    exec_block.fcb2_seg = seg;
    uint16_t ax = 0x4b00;
    uint8_t cf;
    asm volatile("pushal\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %%sp, %%cs:exec_saved_sp\n\t"
                 "movw %%ss, %%cs:exec_saved_ss\n\t"
                 "int $0x21\n\t"
                 "movw %%cs:exec_saved_ss, %%ss\n\t"
                 "movw %%cs:exec_saved_sp, %%sp\n\t"
                 "setc %%cs:exec_cf\n\t"
                 "movw %%ax, %%cs:exec_ax\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "popal"
                 :
                 : "a"(ax), "d"((uint16_t)(uintptr_t)program), "b"((uint16_t)(uintptr_t)&exec_block)
                 : "memory", "cc");
    cf = exec_cf;
    return cf ? (exec_ax ? exec_ax : 1) : 0;
}

int dup_handle(int h) {
    Regs r = {};
    r.ax = 0x4500;
    r.bx = (uint16_t)h;
    return dosrt::int21(r) ? -1 : r.ax;
}

void force_dup(int from, int to) {
    Regs r = {};
    r.ax = 0x4600;
    r.bx = (uint16_t)from;
    r.cx = (uint16_t)to;
    dosrt::int21(r);
}

// The first serial port, by its registers: no DOS or BIOS call, so that
// it works inside a critical-error handler too.
void com1_put(char c) {
    uint8_t st;
    do
        asm volatile("inb %1, %0" : "=a"(st) : "Nd"((uint16_t)0x3fd));
    while (!(st & 0x20));
    asm volatile("outb %0, %1" : : "a"(c), "Nd"((uint16_t)0x3f8));
}

char com1_get() {
    uint8_t st, c;
    do
        asm volatile("inb %1, %0" : "=a"(st) : "Nd"((uint16_t)0x3fd));
    while (!(st & 0x01));
    asm volatile("inb %1, %0" : "=a"(c) : "Nd"((uint16_t)0x3f8));
    return (char)c;
}

// Sends a line and waits for the runner's one-byte answer.
void com1_ask(const char *text) {
    for (; *text; text++)
        com1_put(*text);
    com1_put('\n');
    com1_get();
}

// Set when a DOS_MOUNT line goes over the serial line (the runner is
// there to answer).
int com1_runner;

void run_mount(const char *args) {
    if (strncmp(args, "COM1 ", 5) == 0) {
        com1_ask(args + 5);
        return;
    }
    int nul;
    if (dos_open("NUL", DOS_O_RDWR, &nul) != 0) return;
    int out = dup_handle(1), err = dup_handle(2);
    force_dup(nul, 1);
    force_dup(nul, 2);
    exec(mount_com, args);
    if (out >= 0) {
        force_dup(out, 1);
        dos_close(out);
    }
    if (err >= 0) {
        force_dup(err, 2);
        dos_close(err);
    }
    dos_close(nul);
}

// The disk last put into each drive (<DISK> or the disk-change key); the
// run starts with disk 1 in.
unsigned char inserted[26] = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};

// Splits a DOS_MOUNT line "X n rest" into the drive (0 = A), the disk
// number and the rest; returns 0 when the line has another form.
int mount_line(const char *line, int *drive, int *number, const char **rest) {
    int d = (line[0] & ~0x20) - 'A';
    if (d < 0 || d > 25 || line[1] != ' ' || line[2] < '0' || line[2] > '9') return 0;
    int n = 0;
    const char *p = line + 2;
    for (; *p >= '0' && *p <= '9'; p++)
        if ((n = n * 10 + (*p - '0')) > 255) return 0;
    if (*p != ' ') return 0;
    *drive = d;
    *number = n;
    *rest = p + 1;
    return 1;
}

// Hands each line of the DOS_MOUNT file, without its CR LF, to
// see(ctx, line).
void each_mount_line(void (*see)(void *, const char *), void *ctx) {
    if (!mount_name[0]) return;
    DOS_FILE *f = dos_fopen(mount_name, "rt");
    if (!f) return;
    char line[160];
    while (dos_fgets(line, sizeof line, f)) {
        unsigned n = strlen(line);
        bool whole = n > 0 && line[n - 1] == '\n';
        if (whole) line[--n] = 0;
        if (n > 0 && line[n - 1] == '\r') line[--n] = 0;
        see(ctx, line);
        // The rest of a line longer than the buffer is skipped, not taken
        // as a line of its own.
        while (!whole) {
            if (!dos_fgets(line, sizeof line, f)) break;
            n = strlen(line);
            whole = n > 0 && line[n - 1] == '\n';
        }
    }
    dos_fclose(f);
}

struct Wanted {
    int drive, number;
};

void mount_if_wanted(void *ctx, const char *line) {
    Wanted *w = (Wanted *)ctx;
    int d, n;
    const char *rest;
    if (mount_line(line, &d, &n, &rest) && d == w->drive && n == w->number && *rest) run_mount(rest);
}

void change_disk(int drive, int number) {
    if (!mount_name[0]) return;
    if (com1_runner) {
        // The runner changes the disk; no file is read, so that this works
        // inside a critical error too.
        char line[16];
        snprintf(line, sizeof line, "DISK %c %d", 'A' + drive, number);
        com1_ask(line);
        inserted[drive] = (unsigned char)number;
        return;
    }
    Wanted w = {drive, number};
    each_mount_line(mount_if_wanted, &w);
    inserted[drive] = (unsigned char)number;
}

// Counts the disks of each drive: the largest number on its lines.
void count_disks(void *ctx, const char *line) {
    unsigned char *most = (unsigned char *)ctx;
    int d, n;
    const char *rest;
    if (mount_line(line, &d, &n, &rest)) {
        if (n > most[d]) most[d] = (unsigned char)n;
        if (strncmp(rest, "COM1 ", 5) == 0) com1_runner = 1;
    }
}


void effect(void *, const keyscript::Step &s) {
    if (s.kind == keyscript::disk)
        change_disk(s.drive, s.number);
    else if (!in_crit) // no dump inside DOS's own prompt, where no file call may be made
        dosrt::write_dump(s.name);
}

void exhausted(void *) {
    dosrt::finish();
    dosrt::report("key script exhausted");
    dosrt::finish_and_exit(124);
}

void fault(void *, const keyscript::Reader &r) {
    script_fault(r);
}

// ---- The dump ----

struct DumpFile {
    int handle;
    bool ok;
};

bool dump_out(void *ctx, const char *text, unsigned n) {
    DumpFile *d = (DumpFile *)ctx;
    unsigned done = 0;
    if (dos_write(d->handle, text, n, &done) != 0 || done != n) d->ok = false;
    return d->ok;
}

void dump_row(void *, int r, unsigned char ch[80], unsigned char at[80]) {
    dosrt::console_row(r, ch, at);
}

} // namespace

namespace dosrt {

void report(const char *line) {
    put_handle(2, line);
    put_handle(2, "\r\n");
    if (!errlog_name[0]) return;
    int h;
    if (dos_open(errlog_name, DOS_O_WRONLY, &h) != 0 && dos_creat(errlog_name, &h) != 0) return;
    Regs r = {};
    r.ax = 0x4202; // to the end: messages are appended
    r.bx = (uint16_t)h;
    int21(r);
    put_handle(h, line);
    put_handle(h, "\r\n");
    dos_close(h);
}

void write_dump(const char *name) {
    if (!screen_name[0]) return;
    char path[96];
    strcpy(path, screen_name);
    char *dir_end = path;
    if (name) {
        // HHHHHHHH.SNP in the directory of DOS_SCREEN.
        char *slash = strrchr(path, '\\');
        char *colon = strrchr(path, ':');
        dir_end = slash ? slash + 1 : colon ? colon + 1 : path;
        snprintf(dir_end, sizeof path - (size_t)(dir_end - path), "%08lX.SNP", keyscript::fnv1a(name));
    }
    ConsoleState c;
    console_state(&c);
    screendump::Head h = {c.mode, c.cur_x, c.cur_y, c.win_l, c.win_t, c.win_r, c.win_b, c.bells};
    DumpFile d = {-1, true};
    if (dos_creat(path, &d.handle) != 0) d.ok = false;
    else {
        screendump::write(h, dump_row, nullptr, dump_out, &d);
        if (dos_close(d.handle) != 0) d.ok = false;
    }
    if (!d.ok) {
        char line[128];
        snprintf(line, sizeof line, "cannot write the screen dump %s", path);
        report(line);
    }
}

void script_start() {
    env_get("DOS_SCREEN", screen_name, sizeof screen_name);
    env_get("DOS_ERRLOG", errlog_name, sizeof errlog_name);
    env_get("DOS_MOUNT", mount_name, sizeof mount_name);
    {
        unsigned char most[26] = {};
        each_mount_line(count_disks, most);
    }
    if (!env_get("DOS_KEYS", keys_name, sizeof keys_name) || !keys_name[0]) return;
    if (dos_open(keys_name, DOS_O_RDONLY, &keys_handle) != 0) {
        char line[128];
        snprintf(line, sizeof line, "%s: cannot read the key script", keys_name);
        report(line);
        finish_and_exit(125);
    }
    // A short script is held in memory; seeking to the end gives its size.
    {
        Regs r = {};
        r.ax = 0x4202;
        r.bx = (uint16_t)keys_handle;
        int21(r);
        rewind_keys();
        if (r.dx == 0 && r.ax <= 4096 && (keys_mem = (char *)dos_malloc(r.ax + 1)) != nullptr &&
            (dos_read(keys_handle, keys_mem, r.ax, &keys_len) != 0 || keys_len != r.ax)) {
            dos_free(keys_mem);
            keys_mem = nullptr;
            rewind_keys();
        }
    }
    // A first pass finds any fault before the program starts, as the host
    // does; then the script is read again from its start as keys are taken.
    {
        keyscript::Reader r;
        keyscript::reader_init(&r, read_keys, nullptr, 0);
        keyscript::Step s;
        int rc;
        while ((rc = keyscript::reader_next(&r, &s)) > 0) {
        }
        if (rc < 0) script_fault(r);
    }
    rewind_keys();
    keyscript::Hooks hooks = {nullptr, effect, exhausted, fault};
    keyscript::player_init(&player, read_keys, nullptr, 0, hooks);
    active = 1;
}

int script_active() {
    return active;
}
int script_wait_key() {
    return keyscript::player_wait_key(&player);
}
int script_key_waiting() {
    return keyscript::player_key_waiting(&player);
}
int script_take_key() {
    return keyscript::player_take_key(&player);
}

int mount_active() {
    return mount_name[0] != 0;
}



void next_disks() {
    unsigned char most[26] = {};
    each_mount_line(count_disks, most);
    for (int d = 0; d < 26; d++)
        if (most[d] > 1) change_disk(d, inserted[d] % most[d] + 1);
}

} // namespace dosrt

extern "C" {
uint16_t crit_jft[2];
uint8_t crit_jft_old, crit_jft_set;

// Called before DOS's own critical-error prompt.  Under a runner handle 2
// goes to NUL, and the shell's prompt is written to and answered on handle
// 2: for the prompt it is the console again (handle 0's file), by the
// program's handle table, since no DOS call may be made here; and the
// runner types the key script's next key into the prompt.
void crit_feed() {
    if (!com1_runner) return;
    uint16_t psp = dosrt::own_seg();
    crit_jft[0] = dosrt::peekw(psp, 0x34);
    crit_jft[1] = dosrt::peekw(psp, 0x36);
    crit_jft_old = dosrt::peekb(crit_jft[1], (uint16_t)(crit_jft[0] + 2));
    dosrt::pokeb(crit_jft[1], (uint16_t)(crit_jft[0] + 2), dosrt::peekb(crit_jft[1], crit_jft[0]));
    crit_jft_set = 1;
    if (!active || !keys_mem) return;
    in_crit = 1;
    int k = keyscript::player_wait_key(&player);
    in_crit = 0;
    char line[16];
    snprintf(line, sizeof line, "KEY %d", k & 0xff);
    com1_ask(line);
}
}
