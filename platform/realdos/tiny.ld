/* Tiny model: one 64 KB segment, CS = DS = SS, the image at 100h behind the
 * PSP.  Layout: code, data, .bss, the heap, the stack at the top. */
OUTPUT_FORMAT("elf32-i386")
OUTPUT_ARCH(i386)
ENTRY(_start)

__stack_size = 0x2000;

SECTIONS
{
    . = 0x100;
    .text : { *(.text.start) *(.text .text.*) }
    .rodata : { *(.rodata .rodata.*) }
    .init_array : {
        __init_array_start = .;
        KEEP(*(SORT(.init_array.*)))
        KEEP(*(.init_array .ctors))
        __init_array_end = .;
    }
    .data : { *(.data .data.*) }
    __image_end = .;
    .bss (NOLOAD) : ALIGN(4) {
        __bss_start = .;
        *(.bss .bss.*)
        *(COMMON)
        . = ALIGN(4);
        __bss_end = .;
    }
    __heap_start = .;
    __heap_end = 0x10000 - __stack_size;
    __stack_top = 0xfffc;
    /DISCARD/ : { *(.eh_frame*) *(.comment) *(.note*) *(.gnu*) *(.debug*) }
}

ASSERT(0x10000 - __heap_start >= 16384, "the program leaves less than 16 KB of its segment for heap and stack")
