# Assembled for scripts/dosbox_run.py (QUIET_COM there):
#   as --32 -o q.o dosbox_quiet.s && ld -m elf_i386 -Ttext=0x100 --oformat binary -o QUIET.COM q.o
.code16
.text
# QUIET.COM PROGRAM ARGS: runs PROGRAM with ARGS, its handle 2 sent to NUL,
# and exits with its exit code (1 when it cannot be started).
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
    mov $0x4c, %ah
    int $0x21
7:  mov $0x4c01, %ax
    int $0x21
nul: .asciz "NUL"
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
