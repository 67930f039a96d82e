/* A boot sector: the code from offset 0, wherever the machine loads it
   (the code finds its own address), 512 bytes with the boot signature at
   the end. The bytes from 3 to 61 are the file system's values, which the
   image keeps when the code is written over its first sector. */
OUTPUT_FORMAT(elf32-i386)
OUTPUT_ARCH(i386)
ENTRY(boot)

SECTIONS
{
  . = 0;
  .text : { KEEP(*(.text.boot)) *(.text .text.*) *(.rodata .rodata.*) }
  .data : { *(.data .data.*) }
  . = 510;
  .signature : { SHORT(0xAA55) }
  /DISCARD/ : { *(.comment) *(.note .note.*) *(.eh_frame) }
}

ASSERT(SIZEOF(.data) == 0, "a boot sector has no data of its own")
ASSERT(SIZEOF(.text) <= 510, "the code and its message pass the signature")
