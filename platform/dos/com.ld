/* The layout of a .COM file: DOS loads the image at offset 0x100 of a
   segment it gives the program whole, after the program segment prefix,
   and starts it there. Code, data, BSS and the stack share that one
   64 KiB segment (the tiny model). The linker writes an ELF file, whose
   unused sections it can drop; objcopy makes the .COM file of it. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(_start)

/* The command tail in the program segment prefix. */
__psp_command_tail = 0x80;
/* The stack takes the top of the segment, down to the end of the BSS. */
__stack_top = 0xFFF0;
__stack_least = 0x2000;

SECTIONS
{
  . = 0x100;
  .text : { KEEP(*(.text.start)) *(.text .text.*) }
  .rodata : { *(.rodata .rodata.*) }
  .init_array : {
    __init_array_start = .;
    KEEP(*(SORT(.init_array.*)))
    KEEP(*(.init_array))
    __init_array_end = .;
  }
  .data : { *(.data .data.*) }
  .bss (NOLOAD) : ALIGN(4) {
    __bss_start = .;
    *(.bss .bss.*)
    *(COMMON)
    . = ALIGN(4);
    __bss_end = .;
  }
  /DISCARD/ : {
    *(.comment) *(.note .note.*) *(.eh_frame .eh_frame_hdr)
    *(.fini_array .fini_array.*) *(.dtors .dtors.*)
  }
}

ASSERT(__bss_end + __stack_least <= __stack_top,
       "the program and its data leave too little room for the stack")
