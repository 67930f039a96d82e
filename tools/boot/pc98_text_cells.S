/* PC98CELL.COM: runs the PC-98 boot sector's code from DOS, as BOOT.COM
   does, up to its wait for the reset, and writes what it left in the text
   screen to CELLS.BIN: the 80 x 25 cells' codes (4000 bytes of segment
   A000h), then their attributes (4000 bytes of A200h). A picture cannot
   tell a kanji's right-half cell from its left one (DOSBox-X draws both
   halves from the left cell), but a real PC-98 draws each from its own
   code; .ci/check-release compares these bytes with the cells
   tools/boot/pc98_cells.js works out from the message.
   The boot sector never returns, and under DOS in DOSBox-X no timer
   interrupt ends its hlt: it is run with the trace flag, and the
   single-step trap takes control back when its next instruction is the
   wait's hlt. Only 8086 instructions, as in the boot sector. */
  .intel_syntax noprefix
  .code16
  .arch i8086

  .set STEP_VECTOR, 0x01
  .set BREAKPOINT_VECTOR, 0x03
  .set TRACE_FLAG_HIGH, 0x01
  .set HLT, 0xF4
  .set REP, 0xF3
  .set INT3, 0xCC
  .set TEXT_SEGMENT, 0xA000
  .set ATTRIBUTE_SEGMENT, 0xA200
  .set SCREEN_BYTES, 80 * 25 * 2

  .section .text.start, "ax"
  .globl _start
_start:
  mov ax, 0x3500 + STEP_VECTOR
  int 0x21
  mov [old_step], bx
  mov [old_step + 2], es
  mov ax, 0x3500 + BREAKPOINT_VECTOR
  int 0x21
  mov [old_breakpoint], bx
  mov [old_breakpoint + 2], es
  mov ax, 0x2500 + STEP_VECTOR
  mov dx, offset step
  int 0x21
  mov ax, 0x2500 + BREAKPOINT_VECTOR
  mov dx, offset breakpoint
  int 0x21

  /* Into the boot sector with the trace flag set: IRET sets it with the
     jump, so the first trap comes after the boot sector's first
     instruction. */
  mov [stack_before_boot], sp
  pushf
  pop ax
  or ah, TRACE_FLAG_HIGH
  push ax
  push cs
  mov ax, offset boot_sector
  push ax
  iret

/* The single-step trap, before each of the boot sector's instructions. */
step:
  push bp
  mov bp, sp
  push ds
  push si
  lds si, [bp + 2]
  cmp byte ptr [si], HLT
  je boot_sector_waits
  cmp byte ptr [si], REP
  jne 1f
  /* DOSBox-X never ends a repeated string instruction that is traced:
     it runs untraced up to an INT3 put after it (the boot sector's are
     two bytes, REP and the instruction). */
  push ax
  mov al, [si + 2]
  mov cs:[replaced_byte], al
  mov byte ptr [si + 2], INT3
  and byte ptr [bp + 7], ~TRACE_FLAG_HIGH
  pop ax
1:
  pop si
  pop ds
  pop bp
  iret

/* The INT3 after a repeated instruction: the byte put back, and tracing
   again from there. */
breakpoint:
  push bp
  mov bp, sp
  push ds
  push si
  push ax
  lds si, [bp + 2]
  dec si
  mov al, cs:[replaced_byte]
  mov [si], al
  mov [bp + 2], si
  or byte ptr [bp + 7], TRACE_FLAG_HIGH
  pop ax
  pop si
  pop ds
  pop bp
  iret

boot_sector_waits:
  /* The boot sector's stack and segments are dropped; the trap ran with
     the trace flag and interrupts off. */
  mov ax, cs
  mov ds, ax
  mov es, ax
  mov sp, [stack_before_boot]
  sti
  push ds
  lds dx, [old_step]
  mov ax, 0x2500 + STEP_VECTOR
  int 0x21
  pop ds
  push ds
  lds dx, [old_breakpoint]
  mov ax, 0x2500 + BREAKPOINT_VECTOR
  int 0x21
  pop ds

  mov ah, 0x3C
  xor cx, cx
  mov dx, offset file_name
  int 0x21
  jc failed
  mov bx, ax
  mov dx, TEXT_SEGMENT
  call write_screen_part
  jc failed
  mov dx, ATTRIBUTE_SEGMENT
  call write_screen_part
  jc failed
  mov ah, 0x3E
  int 0x21
  jc failed
  mov ax, 0x4C00
  int 0x21
failed:
  mov ax, 0x4C01
  int 0x21

/* Writes SCREEN_BYTES from DX:0000 to the file BX; carry set when the
   write fails or falls short. */
write_screen_part:
  push ds
  mov ds, dx
  xor dx, dx
  mov cx, SCREEN_BYTES
  mov ah, 0x40
  int 0x21
  pop ds
  jc 1f
  cmp ax, SCREEN_BYTES
1:
  ret

/* The boot sector finds its own address, so it runs from here. */
boot_sector:
  .incbin "PC98BOOT.BIN"

  .section .data
file_name:
  .asciz "CELLS.BIN"
old_step:
  .word 0, 0
old_breakpoint:
  .word 0, 0
replaced_byte:
  .byte 0
stack_before_boot:
  .word 0
