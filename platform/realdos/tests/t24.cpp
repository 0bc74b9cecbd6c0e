// T24.EXE: the interrupt 24h thunk under a DOS that raises no critical
// errors (DOSBox).  Each case builds the frame DOS builds (the registers of
// the program's DOS call, then the int 24h) and issues int 24h through the
// vector, as DOS would.  One line per check on standard output; the last
// case is an Abort, which ends the run with status 2 at the next DOS call.
// T24 BREAK: int 23h (Ctrl-C) ends the run with status 130.
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "platform/realdos/tests/report.h"
#include "platform/realdos/dosint.h"

extern "C" {
extern char crit_stack[];
extern uint16_t crit_orig[2];
uint16_t t24_status, t24_error, t24_ax, t24_bx, t24_cx, t24_dx, t24_si, t24_di;
uint8_t t24_al, t24_came, t24_cf, t24_fake_al;
extern const char t24_dev[18];
const char t24_dev[18] = "\xff\xff\xff\xff\x00\x08\x00\x00\x00\x00\x01NOTNUL";
void t24_raise();
void t24_fake();
}

asm(R"(
    .text
    .globl t24_raise
t24_raise:
    pushal
    pushw %ds
    pushw %es
    movw t24_status, %ax
    movw t24_error, %di
    clc
    # What DOS has on the stack when it raises int 24h: the program's
    # int 21h return, then its registers.
    pushfw
    pushw %cs
    pushw $t24_back21
    pushw %es
    pushw %ds
    pushw %bp
    pushw $0x5555
    pushw $0x4444
    pushw $0x3333
    pushw $0x2222
    pushw $0x1111
    pushw $0x0a0a
    movw $t24_dev, %si
    movw %cs, %bp
    int $0x24
    movb %al, t24_al
    movb $1, t24_came
    addw $24, %sp
    jmp 1f
t24_back21:
    movw %ax, t24_ax
    setc t24_cf
    movw %bx, t24_bx
    movw %cx, t24_cx
    movw %dx, t24_dx
    movw %si, t24_si
    movw %di, t24_di
    movb $2, t24_came
1:  popw %es
    popw %ds
    popal
    retl

    .globl t24_fake
t24_fake:
    movb %cs:t24_fake_al, %al
    iretw
)");

namespace {

using dostest::check;
using dostest::failures;
using dostest::say;

struct Seen {
    unsigned status, error, calls;
    int dev_ok, on_crit_stack, ds_ok;
} seen;
int answer;

int handler(unsigned status, unsigned error, void *device) {
    char local = 0;
    seen.status = status;
    seen.error = error;
    seen.calls++;
    seen.dev_ok = memcmp(device, t24_dev, sizeof t24_dev) == 0;
    seen.on_crit_stack = &local >= crit_stack && &local < crit_stack + 1536;
    uint16_t ds;
    asm volatile("movw %%ds, %0" : "=r"(ds));
    seen.ds_ok = ds == dosrt::own_seg();
    if (answer >= DOS_CRIT_DIRECT) dos_getverify();
    return answer;
}

void raise(unsigned status, unsigned error) {
    memset(&seen, 0, sizeof seen);
    t24_status = (uint16_t)status;
    t24_error = (uint16_t)error;
    t24_came = 0;
    t24_raise();
}

bool frame_restored() {
    return t24_bx == 0x1111 && t24_cx == 0x2222 && t24_dx == 0x3333 && t24_si == 0x4444 && t24_di == 0x5555;
}

} // namespace

int main(int argc, char **argv) {
    if (argc == 2 && strcmp(argv[1], "BREAK") == 0) {
        // Ctrl-C as DOS delivers it: the run ends with status 130.
        asm volatile("int $0x23" ::: "memory");
        say("not reached");
        return 1;
    }
    dos_crit_handler before = dos_getvect24();
    dos_setvect24(handler);
    check(dos_getvect24() == handler, "the vector reads back as set");

    const int answers[] = {DOS_CRIT_IGNORE, DOS_CRIT_RETRY, DOS_CRIT_FAIL};
    for (int a : answers) {
        answer = a;
        raise(0x0001, 2);
        char what[80];
        snprintf(what, sizeof what, "answer %d goes back to DOS in AL", a);
        check(t24_came == 1 && t24_al == a, what);
    }
    answer = 7;
    raise(0x0001, 2);
    check(t24_came == 1 && t24_al == DOS_CRIT_FAIL, "an answer DOS does not know goes back as Fail");
    check(seen.calls == 1 && seen.status == 0x0001 && seen.error == 2, "status word and error code");
    check(seen.dev_ok, "the device header");
    check(seen.on_crit_stack && seen.ds_ok, "the handler runs on the program's segment and stack");

    raise(0x1a00, 0x0c07); // only the low byte of DI is the error
    check(seen.status == 0x1a00 && seen.error == 7,
          "status word with its high bits, error from DI's low byte");

    answer = DOS_CRIT_DIRECT + 2;
    raise(0x8000, 12);
    int no_abort = !dosrt::crit_abort_taken();
    check(t24_came == 2 && t24_cf == 1 && t24_ax == 2, "direct return: the DOS call fails with code 2");
    check(frame_restored(), "direct return: the registers of the DOS call are restored");
    check(no_abort, "direct return: no abort");

    // DOS's own handler answers while the program has none.
    dos_setvect24(nullptr);
    check(dos_getvect24() == before, "no handler: the one before reads back");
    uint16_t orig[2] = {crit_orig[0], crit_orig[1]};
    crit_orig[0] = (uint16_t)(uintptr_t)t24_fake;
    crit_orig[1] = dosrt::own_seg();
    t24_fake_al = DOS_CRIT_RETRY;
    raise(0x0000, 2);
    check(t24_came == 1 && t24_al == DOS_CRIT_RETRY && seen.calls == 0, "no handler: DOS's own answers");
    t24_fake_al = DOS_CRIT_ABORT;
    raise(0x0000, 2);
    int taken = dosrt::crit_abort_taken(); // before any DOS call, which would end the run
    check(t24_came == 2 && t24_cf == 1 && t24_ax == DOS_E_FAIL_ON_INT24 && frame_restored(),
          "DOS's own Abort: the DOS call fails with 83");
    check(taken, "DOS's own Abort: the run is to end");
    crit_orig[0] = orig[0];
    crit_orig[1] = orig[1];

    char dir[65];
    dos_setvect24(handler);
    seen.calls = 0;
    check(dos_getcurdir(20, dir) != 0 && seen.calls == 0,
          "a drive DOS does not know fails without a handler call");

    char line[40];
    snprintf(line, sizeof line, "failures %d", failures);
    say(line);
    // Last comes the program's Abort: the next DOS call ends the run with
    // status 2.
    answer = DOS_CRIT_ABORT;
    raise(0x0000, 2);
    check(t24_came == 2 && t24_ax == DOS_E_FAIL_ON_INT24, "the program's Abort: the call fails with 83");
    say("not reached");
    return 1;
}
