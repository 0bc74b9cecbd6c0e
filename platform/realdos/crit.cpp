// Critical errors (interrupt 24h).  One thunk of ours holds the vector from
// start to exit.  While the program has set a handler of its own, the thunk
// switches to a stack in the program's segment, calls that handler with the
// status word, the error code and a copy of the device header, and gives
// its answer to DOS, or takes the direct way back: the DOS call that met the
// error returns at once, carry set, with the code in AX.  Otherwise DOS's
// own handler answers, as it would without us.  An Abort is never handed to
// DOS (which would end the program without its screen dump): the DOS call
// fails with code 83 and the next DOS call ends the run with status 2.
#include <stdint.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/realdos/dosint.h"

extern "C" {
// The thunk reads this: it is set while the program has a handler of its
// own in force.
uint8_t crit_own = 0;
// The vector as it was at start (offset, segment) and the thunk's scratch.
uint16_t crit_orig[2];
uint16_t crit_saved_sp, crit_saved_ss, crit_answer;
uint8_t crit_abort;
// The program's handle table (far pointer) and handle 2's entry there while
// DOS's own prompt has the console in its place (set by crit_feed).
extern uint16_t crit_jft[2];
extern uint8_t crit_jft_old, crit_jft_set;
// The stack the program's handler, and the key for DOS's own prompt, run on.
alignas(4) char crit_stack[768];
void crit_thunk();
void break_thunk();
[[noreturn]] void break_taken();
int crit_dispatch(unsigned status, unsigned error, unsigned dev_seg, unsigned dev_off);
void crit_feed();
}

asm(R"(
    .text
    .globl crit_thunk
crit_thunk:
    cmpb $0, %cs:crit_own
    jne 1f
    # DOS's own handler; under a key script the runner types the script's
    # next key into its prompt.  An Abort from it takes our way out instead.
    pushw %ds
    pushw %es
    pushal
    movw %ss, %cs:crit_saved_ss
    movw %sp, %cs:crit_saved_sp
    movw %cs, %bx
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %ss
    movl $crit_stack+768, %esp
    cld
    calll crit_feed
    movw %cs:crit_saved_ss, %ss
    movw %cs:crit_saved_sp, %sp
    popal
    popw %es
    popw %ds
    pushfw
    lcallw *%cs:crit_orig
    # Put handle 2 back as it was (crit_feed may have lent it the console).
    cmpb $0, %cs:crit_jft_set
    je 6f
    pushw %ds
    pushw %bx
    pushw %ax
    ldsw %cs:crit_jft, %bx
    movb %cs:crit_jft_old, %al
    movb %al, 2(%bx)
    movb $0, %cs:crit_jft_set
    popw %ax
    popw %bx
    popw %ds
6:  cmpb $2, %al
    je 3f
    iretw
3:  movb $1, %cs:crit_abort
    movb $0x54, %ah
    int $0x21
    movw $83, %cs:crit_answer
    jmp 4f
1:  pushw %ds
    pushw %es
    pushal
    movw %ss, %cs:crit_saved_ss
    movw %sp, %cs:crit_saved_sp
    movw %cs, %bx
    movw %bx, %ds
    movw %bx, %es
    movw %bx, %ss
    movl $crit_stack+768, %esp
    cld
    movzwl %si, %ecx
    pushl %ecx
    movzwl %bp, %ecx
    pushl %ecx
    movzwl %di, %ecx
    andl $0xff, %ecx
    pushl %ecx
    movzwl %ax, %ecx
    pushl %ecx
    calll crit_dispatch
    addl $16, %esp
    movw %cs:crit_saved_ss, %ss
    movw %cs:crit_saved_sp, %sp
    cmpl $0x100, %eax
    jae 2f
    movw %ax, %cs:crit_answer
    popal
    popw %es
    popw %ds
    movb %cs:crit_answer, %al
    iretw
2:  subl $0x100, %eax
    movw %ax, %cs:crit_answer
    popal
    popw %es
    popw %ds
    # The direct way back: drop the return into DOS, restore the registers
    # of the program's DOS call and fail that call with the code.
4:  addw $6, %sp
    popw %ax
    popw %bx
    popw %cx
    popw %dx
    popw %si
    popw %di
    popw %bp
    popw %ds
    popw %es
    movw %cs:crit_answer, %ax
    pushw %bp
    movw %sp, %bp
    orw $1, 6(%bp)
    popw %bp
    iretw

    # Ctrl-C / Ctrl-Break (int 23h): DOS has put the program's stack back
    # (in the program's segment), and the run ends our way on it, as the
    # host's does on SIGINT.
    .globl break_thunk
break_thunk:
    movw %cs, %ax
    movw %ax, %ds
    movw %ax, %es
    movzwl %sp, %esp
    cld
    calll break_taken
)");

namespace {

// Stands for "the handler that was there before us" (DOS's own).
int previous_handler(unsigned, unsigned, void *) {
    return DOS_CRIT_FAIL;
}

dos_crit_handler program_handler = previous_handler;
// The device header as DOS showed it, for the program's handler to read.
unsigned char device_copy[18];

void set_vector(int n, uint16_t off, uint16_t seg) {
    dosrt::Regs r = {};
    r.ax = (uint16_t)(0x2500 | n);
    r.dx = off;
    // DS:DX is the new vector; DS is ours unless seg says otherwise.
    uint16_t ds = seg;
    asm volatile("pushw %%ds\n\tmovw %[s], %%ds\n\tint $0x21\n\tpopw %%ds"
                 : "+a"(r.ax)
                 : "d"(r.dx), [s] "r"(ds)
                 : "memory", "cc");
}

} // namespace

extern "C" int crit_dispatch(unsigned status, unsigned error, unsigned dev_seg, unsigned dev_off) {
    for (unsigned i = 0; i < sizeof device_copy; i++)
        device_copy[i] = dosrt::peekb((uint16_t)dev_seg, (uint16_t)(dev_off + i));
    int answer = program_handler(status, error, device_copy);
    if (answer == DOS_CRIT_ABORT) {
        crit_abort = 1;
        dos_getverify(); // leaves DOS's critical-error state
        return DOS_CRIT_DIRECT + DOS_E_FAIL_ON_INT24;
    }
    // An answer DOS does not know fails the call, as on the host.
    if (answer < 0 || (answer > DOS_CRIT_FAIL && answer < DOS_CRIT_DIRECT) ||
        answer > DOS_CRIT_DIRECT + 0xffff)
        return DOS_CRIT_FAIL;
    return answer;
}

extern "C" void break_taken() {
    dosrt::finish_and_exit(128 + 2);
}

namespace dosrt {

void crit_start() {
    Regs r = {};
    r.ax = 0x3524;
    int21(r);
    crit_orig[0] = r.bx;
    crit_orig[1] = r.es;
    set_vector(0x24, (uint16_t)(uintptr_t)crit_thunk, own_seg());
    // DOS puts int 23h back from the PSP when the program ends.
    set_vector(0x23, (uint16_t)(uintptr_t)break_thunk, own_seg());
}

void crit_stop() {
    if (crit_orig[1] || crit_orig[0]) set_vector(0x24, crit_orig[0], crit_orig[1]);
}

int crit_abort_taken() {
    if (!crit_abort) return 0;
    crit_abort = 0;
    return 1;
}

} // namespace dosrt

extern "C" {

dos_crit_handler dos_getvect24(void) {
    return program_handler;
}

void dos_setvect24(dos_crit_handler handler) {
    program_handler = handler ? handler : previous_handler;
    crit_own = program_handler != previous_handler;
}

} // extern "C"
