// The start of KANAWARP.COM, before main and after it.
//
// DOS enters at offset 0x100 with every segment register on the program
// segment prefix. The start-up first makes sure of an 80386 or later, which
// the rest needs: on an older processor it says so and ends with status 1,
// in code that any 8086 runs. Then it checks that the segment is the
// program's whole, moves the stack to its top, zeroes the BSS, hooks
// Control-C, Control-Break and critical errors, splits the command tail
// and calls main; main's status goes to DOS through function 4Ch, which
// keeps its low 8 bits.
#include "platform/dos/command_tail.h"

extern "C" {
// From the linker script.
extern const unsigned char __psp_command_tail[];
typedef void (*Constructor)();
extern const Constructor __init_array_start[];
extern const Constructor __init_array_end[];

int kanawarp_dos_prepare();
char** kanawarp_dos_argv;
// Zero until the INT 23h handler is called; zeroed with the BSS before the
// handler is hooked.
volatile unsigned char kanawarp_dos_break_noted;

// From text/texts.cpp, linked in with every program of the build: the
// program's text for a processor older than the 80386, with line feeds.
extern const char OLD_PROCESSOR_MESSAGE[];
}

int main(int argc, char** argv);

asm(R"(
    .section .text.start, "ax"
    .globl _start
    # Up to kanawarp_dos_processor_checked, code for any 8086: g++ -m16
    # writes 32-bit instructions, which an 8086, a V30 or an 80286 cannot
    # run, and the assembler rejects whatever needs more than an 8086.
    .code16
    .arch i8086
_start:
    cld
    # FLAGS bits 12 to 15 cannot be cleared on an 8086, 8088, V20, V30 or
    # 80186, and bits 12 to 14 (IOPL and NT) cannot be set in real mode on
    # an 80286. The flags are put back as they were.
    pushfw
    popw %bx
    movw %bx, %ax
    andw $0x0FFF, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    andw $0xF000, %ax
    cmpw $0xF000, %ax
    je .Lold_processor
    movw %bx, %ax
    orw $0x7000, %ax
    pushw %ax
    popfw
    pushfw
    popw %ax
    pushw %bx
    popfw
    testw $0x7000, %ax
    jnz kanawarp_dos_processor_checked
.Lold_processor:
    # The message goes to standard error in one piece, each line feed
    # written as CR LF, through a buffer on the stack that DOS set up; it
    # has room for the text many times over, and would cut a longer one.
    .set .Lroom, 256
    subw $.Lroom, %sp
    movw %sp, %di
    movw %sp, %dx
    movw %sp, %bp
    addw $.Lroom - 1, %bp
    movw $OLD_PROCESSOR_MESSAGE, %si
.Lcopy:
    cmpw %bp, %di
    jae .Lwrite
    lodsb
    testb %al, %al
    jz .Lwrite
    cmpb $10, %al
    jne .Lstore
    movb $13, %al
    stosb
    movb $10, %al
.Lstore:
    stosb
    jmp .Lcopy
.Lwrite:
    movw %di, %cx
    subw %dx, %cx
    movw $2, %bx
    movb $0x40, %ah
    int $0x21
    movw $0x4C01, %ax
    int $0x21
    # From here on, an 80386 or later.
    .globl kanawarp_dos_processor_checked
kanawarp_dos_processor_checked:
    .arch i386
    .code16gcc
    # Offset 2 of the prefix holds the first segment past the memory DOS
    # gave the program; the stack lives at the top of a full segment.
    movw %cs, %ax
    addw $0x1000, %ax
    jc .Lno_room
    cmpw 2, %ax
    ja .Lno_room
    movl $__stack_top, %esp
    movl $__bss_start, %edi
    movl $__bss_end, %ecx
    subl %edi, %ecx
    xorl %eax, %eax
    rep stosb
    # Control-C and Control-Break (STOP on a PC-98) are only noted: the
    # run stops where nothing is left half done, and ends with status 1.
    # DOS puts back its own handlers from the prefix at the exit.
    movw $0x2523, %ax
    movw $kanawarp_dos_on_break, %dx
    int $0x21
    # A disk error fails the call that met it, which the program reports,
    # instead of asking the user Abort, Retry, Fail.
    movw $0x2524, %ax
    movw $kanawarp_dos_on_critical_error, %dx
    int $0x21
    calll kanawarp_dos_prepare
    testl %eax, %eax
    js .Lend_with_status_1
    pushl kanawarp_dos_argv
    pushl %eax
    calll main
    movb $0x4C, %ah
    int $0x21
.Lno_room:
.Lend_with_status_1:
    movw $0x4C01, %ax
    int $0x21

# No DOS call here: DOS is in the middle of one, which IRET lets it make
# again. DS may be on the copy's buffer, so the note is reached through CS;
# MOV changes no flag.
kanawarp_dos_on_break:
    movb $1, %cs:kanawarp_dos_break_noted
    iretw

# Answers 3, Fail: the call fails with error 53h. Ignore (0) would take a
# write that never reached the disk for done. Its bounds are global for
# the test of its bytes.
    .globl kanawarp_dos_on_critical_error
kanawarp_dos_on_critical_error:
    movb $3, %al
    iretw
    .globl kanawarp_dos_critical_error_end
kanawarp_dos_critical_error_end:
    .text
)");

namespace {
platform::CommandLine command_line;
}

// Runs the constructors of static objects, then splits the command tail.
// Returns the argument count for main, or -1 when a quote is left open.
int kanawarp_dos_prepare() {
  for (const Constructor* c = __init_array_start; c != __init_array_end; ++c) {
    (*c)();
  }
  if (platform::split_command_tail(__psp_command_tail, "KANAWARP.COM",
                                   &command_line) != 0) {
    return -1;
  }
  kanawarp_dos_argv = command_line.argv;
  return command_line.argc;
}
