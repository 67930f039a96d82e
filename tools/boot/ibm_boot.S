/* The boot sector of the 1.44 MB floppy. An IBM PC (or DOS/V machine)
   started with the disk in its drive loads this first sector and runs it:
   it says on the screen that this is no system disk and to take it out
   and reset the machine, then waits. The text goes through the BIOS (INT
   10h) on a cleared 80 x 25 text screen. The message is ASCII
   (ibm_message.txt), lines ending in LF. Only 8086 instructions, which
   .arch holds the assembler to. */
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

start:
  cld
  /* Where the message is: some BIOSes jump to 0000:7C00, some to
     07C0:0000. */
  call here
here:
  pop si
  add si, offset message - here
  push cs
  pop ds

  /* Text mode 3, which clears the screen, and no cursor. */
  mov ax, 0x0003
  int 0x10
  mov ah, 0x01
  mov cx, 0x2000
  int 0x10
next:
  lodsb
  test al, al
  jz wait_for_reset
  cmp al, 0x0A
  jne put
  mov al, 0x0D
  call teletype
  mov al, 0x0A
put:
  call teletype
  jmp next

teletype:
  mov ah, 0x0E
  mov bx, 0x0007
  int 0x10
  ret

wait_for_reset:
  sti
  hlt
  jmp wait_for_reset

message:
  .incbin "ibm_message.txt"
  .byte 0
