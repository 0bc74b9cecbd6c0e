# Assembled for scripts/qemu_run.py (RUN_COM there):
#   as --32 -o r.o qemu_exit.s && ld -m elf_i386 -Ttext=0x100 --oformat binary -o RUN.COM r.o
.code16
.text
# RUN.COM PROGRAM ARGS: runs PROGRAM with ARGS, its handle 2 sent to NUL;
# then has DOS write its buffers out, sends "EXIT hh" (the exit code, two
# hex digits; "EXIT --" when it cannot be started) on the first serial port
# and ends QEMU through its debug-exit port.
start:
    mov $stack_top, %sp
    mov $0x4a, %ah
    mov $((image_end - start + 0x100 + 15) >> 4), %bx
    int $0x21
    mov $0x3d01, %ax
    mov $nul, %dx
    int $0x21
    jc 1f
    mov %ax, %bx
    mov $2, %cx
    mov $0x46, %ah
    int $0x21
    mov $0x3e, %ah
    int $0x21
1:  mov $0x81, %si
    cld
2:  lodsb
    cmp $0x20, %al
    je 2b
    dec %si
    mov $path, %di
3:  lodsb
    cmp $0x20, %al
    je 4f
    cmp $0x0d, %al
    je 4f
    stosb
    jmp 3b
4:  movb $0, (%di)
    dec %si
    mov $ctail + 1, %di
    xor %cx, %cx
5:  lodsb
    cmp $0x0d, %al
    je 6f
    stosb
    inc %cx
    cmp $126, %cx
    jb 5b
6:  movb $0x0d, (%di)
    mov %cl, ctail
    mov %cs, %ax
    mov %ax, pb + 4
    mov %ax, pb + 8
    mov %ax, pb + 12
    mov %sp, saved_sp
    mov $0x4b00, %ax
    mov $path, %dx
    mov $pb, %bx
    int $0x21
    mov %cs, %bx
    mov %bx, %ds
    mov %bx, %es
    cli
    mov %bx, %ss
    mov saved_sp, %sp
    sti
    jc 7f
    mov $0x4d, %ah
    int $0x21
    mov %al, code
    mov $0x0d, %ah
    int $0x21
    mov code, %al
    mov %al, %ah
    shr $4, %al
    call hex
    mov %al, msg + 5
    mov code, %al
    call hex
    mov %al, msg + 6
7:  mov $msg, %si
8:  lodsb
    test %al, %al
    jz 9f
    call putc
    jmp 8b
9:  mov code, %al
    mov $0xf4, %dx
    out %al, %dx
    hlt
    jmp 9b
hex:
    and $0x0f, %al
    add $0x30, %al
    cmp $0x39, %al
    jbe 1f
    add $7, %al
1:  ret
putc:
    mov %al, %bl
    mov $0x3fd, %dx
1:  in %dx, %al
    test $0x20, %al
    jz 1b
    mov $0x3f8, %dx
    mov %bl, %al
    out %al, %dx
    ret
nul: .asciz "NUL"
msg: .asciz "EXIT --\n"
code: .byte 0
pb: .word 0
    .word ctail, 0
    .word 0x5c, 0
    .word 0x6c, 0
saved_sp: .word 0
path: .space 80
ctail: .space 130
    .space 256
stack_top:
image_end:
