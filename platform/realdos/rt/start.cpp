// Start-up of the DOS programs: a tiny-model .EXE whose header sets
// CS = SS = the PSP's segment and IP = 100h, so that the image sits where
// the linker put it (platform/realdos/tiny.ld).  In order, this code checks
// for a 386, sets up the segments and the stack, clears .bss, cuts the memory
// block to the 64 KB segment (so that EXEC finds memory), runs the static
// constructors, splits the command tail into argc/argv, calls main and ends
// by function 4Ch with main's status.
#include <stdint.h>
#include <string.h>

#include "platform/realdos/dosint.h"

extern "C" {
extern char __bss_start[], __bss_end[], __stack_top[];
typedef void (*init_fn)();
extern init_fn __init_array_start[], __init_array_end[];
[[noreturn]] void rt_start();
}

int main(int argc, char **argv);

asm(R"(
    .section .text.start, "ax"
    .globl _start
_start:
    # Check for a 386 or later, in plain 8086 code up to label 9: the 8086
    # keeps FLAGS bits 12-15 set, the 286 in real mode keeps bits 12-14 clear.
    pushfw
    popw %ax
    movw %ax, %cx
    andw $0x0fff, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xf000, %ax
    cmpw $0xf000, %ax
    je 8f
    movw %cx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %cx
    popfw
    andw $0x7000, %ax
    jnz 9f
8:  movw %cs, %ax
    movw %ax, %ds
    movw $no386, %dx
    movb $9, %ah
    int $0x21
    movw $0x4cff, %ax
    int $0x21
no386:
    .ascii "This program needs a 386 or later.\r\n$"
9:  movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movw %ax, %ss
    movl $__stack_top, %esp
    xorl %ebp, %ebp
    cld
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    calll rt_start
)");

namespace {

const int max_args = 16;
char *argv_table[max_args + 1];
char tail[128];
char progname[80];

// argv[0]: the program's path, after the environment's strings.
void find_progname() {
    uint16_t env = dosrt::peekw(dosrt::own_seg(), 0x2c);
    if (!env) return;
    uint16_t off = 0;
    while (off < 32768 && (dosrt::peekb(env, off) || dosrt::peekb(env, off + 1)))
        off++;
    off += 4; // the two NULs, then the count word
    unsigned n = 0;
    while (n + 1 < sizeof progname && dosrt::peekb(env, off + n)) {
        progname[n] = (char)dosrt::peekb(env, off + n);
        n++;
    }
    progname[n] = 0;
}

// The command tail at PSP:80h, split at blanks and tabs, as a C library
// for DOS does.
int split_tail() {
    unsigned len = dosrt::peekb(dosrt::own_seg(), 0x80);
    if (len > 126) len = 126;
    for (unsigned i = 0; i < len; i++)
        tail[i] = (char)dosrt::peekb(dosrt::own_seg(), (uint16_t)(0x81 + i));
    tail[len] = 0;
    int argc = 0;
    argv_table[argc++] = progname;
    char *p = tail;
    while (*p && argc < max_args) {
        while (*p == ' ' || *p == '\t')
            p++;
        if (!*p || *p == '\r') break;
        argv_table[argc++] = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\r')
            p++;
        if (*p) *p++ = 0;
    }
    argv_table[argc] = nullptr;
    return argc;
}

} // namespace

extern "C" void rt_start() {
    dosrt::Regs r = {};
    r.ax = 0x4a00; // resize the program's block (ES = PSP) to 64 KB
    r.bx = 0x1000;
    dosrt::int21(r);
    for (init_fn *f = __init_array_start; f < __init_array_end; f++)
        (*f)();
    find_progname();
    int argc = split_tail();
    dosrt::platform_start();
    int status = main(argc, argv_table);
    dosrt::finish_and_exit(status);
}

extern "C" {
// Static objects are never destroyed: the program ends by function 4Ch.
int __cxa_atexit(void (*)(void *), void *, void *) {
    return 0;
}
void *__dso_handle = nullptr;
void __cxa_pure_virtual() {
    dosrt::finish_and_exit(255);
}
}
