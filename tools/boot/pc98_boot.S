/* The boot sector of the PC-98 floppy (2HD). A PC-98 started with the
   disk in its drive loads this first sector and runs it: it says on the
   screen that this is no system disk and to take it out and reset the
   machine, then waits. There is no IBM BIOS: the text is written straight
   into the text screen from its top line, character codes to segment
   A000h and attributes to A200h, 80 cells a line. The message is
   Shift_JIS (pc98_message.txt, converted by the build), lines ending in
   LF; a double-byte character takes two cells, each holding its JIS code.
   Only 8086 instructions, which .arch holds the assembler to: many PC-98
   machines have a V30 or an 80286. */
  .intel_syntax noprefix
  .code16
  .arch i8086
  .section .text.boot, "ax"
  .globl boot
boot:
  jmp start
  nop
  /* The OEM name and the file system's values, kept from the image. */
  .skip 62 - (. - boot)

  .set TEXT_SEGMENT, 0xA000
  .set ATTRIBUTE_SEGMENT, 0xA200
  .set CELLS, 80 * 25
  .set LINE_BYTES, 80 * 2
  .set WHITE, 0xE1

start:
  cld
  /* Where the message is: the code may have been loaded anywhere. */
  call here
here:
  pop si
  add si, offset message - here
  push cs
  pop ds

  /* No cursor (the CRT BIOS, INT 18h), and a blank screen, every cell
     white. */
  mov ah, 0x12
  int 0x18
  mov ax, TEXT_SEGMENT
  mov es, ax
  xor di, di
  mov ax, 0x0020
  mov cx, CELLS
  rep stosw
  mov ax, ATTRIBUTE_SEGMENT
  mov es, ax
  xor di, di
  mov ax, WHITE
  mov cx, CELLS
  rep stosw

  mov ax, TEXT_SEGMENT
  mov es, ax
  xor bx, bx
  xor di, di
next:
  lodsb
  test al, al
  jz wait_for_reset
  cmp al, 0x0A
  je new_line
  /* Single bytes: ASCII and half-width katakana (A1h to DFh). */
  cmp al, 0x81
  jb single
  cmp al, 0xA0
  jb double
  cmp al, 0xE0
  jb single
double:
  /* Shift_JIS to JIS: the lead byte gives two rows, the trail byte which
     of them and the column. */
  mov dl, al
  lodsb
  xchg al, dl
  sub al, 0x70
  cmp al, 0x70
  jb 1f
  sub al, 0x40
1:
  shl al, 1
  cmp dl, 0x9F
  jae second_row
  dec al
  /* Less 1Fh below 80h, less 20h from it (7Fh is no trail byte). */
  cmp dl, 0x80
  adc dl, -0x20
  jmp 2f
second_row:
  sub dl, 0x7E
2:
  /* The left cell holds the first byte less 20h and the second byte; the
     right one the same with bit 7 set. */
  sub al, 0x20
  mov ah, dl
  stosw
  or al, 0x80
  stosw
  jmp next
single:
  xor ah, ah
  stosw
  jmp next
new_line:
  add bx, LINE_BYTES
  mov di, bx
  jmp next

wait_for_reset:
  sti
  hlt
  jmp wait_for_reset

message:
  .incbin "pc98_message.sjis"
  .byte 0
