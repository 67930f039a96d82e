// RUNNER86.COM: RUNNER.COM's work (tests/dos/runner.cpp) in 8086 code, for
// the tests that run KANAWARP.COM on an 8086 or an 80286, where RUNNER.COM,
// built by g++ -m16 like the program, cannot run. Same command line:
//   RUNNER86 OUT ERR STATUS PROGRAM TAIL
// The program's standard output and standard error go to the files OUT
// and ERR, its return code (or "EXEC" and DOS's error code) to STATUS; the
// file TAIL holds its command tail byte for byte. RUNNER86 itself ends
// with status 3 when it cannot do that. The assembler takes nothing an
// 8086 cannot run.
asm(R"(
    .code16
    .arch i8086

    .section .text.start, "ax"
    .globl _start
_start:
    cld
    # The stack in the runner's own image, and the runner's memory cut
    # down to that image (4Ah), so that the program run gets the rest.
    movw $.Lstack_top, %sp
    movw $__bss_end + 15, %bx
    movb $4, %cl
    shrw %cl, %bx
    movb $0x4A, %ah
    int $0x21
    jc .Lfail

    # The five words of the command tail, each ended with a NUL in place.
    movw $0x81, %si
    movw $.Lwords, %di
    movw $5, %cx
.Lnext_word:
    lodsb
    cmpb $' ', %al
    je .Lnext_word
    cmpb $9, %al
    je .Lnext_word
    cmpb $13, %al
    je .Lfail
    decw %si
    movw %si, (%di)
    addw $2, %di
.Lin_word:
    lodsb
    cmpb $' ', %al
    je .Lword_end
    cmpb $9, %al
    je .Lword_end
    cmpb $13, %al
    jne .Lin_word
    # The tail ends here: no word may follow.
    cmpw $1, %cx
    jne .Lfail
.Lword_end:
    movb $0, -1(%si)
    loop .Lnext_word

    # The program's tail: a length byte, at most 126 bytes and a CR.
    movw .Lwords + 8, %dx
    movw $0x3D00, %ax
    int $0x21
    jc .Lfail
    movw %ax, %bx
    movw $.Ltail + 1, %dx
    movw $127, %cx
    movb $0x3F, %ah
    int $0x21
    jc .Lfail
    cmpw $126, %ax
    ja .Lfail
    movb %al, .Ltail
    movw %ax, %si
    movb $13, .Ltail + 1(%si)
    movb $0x3E, %ah
    int $0x21
    jc .Lfail

    # STATUS made; standard output and standard error moved onto OUT and
    # ERR (46h), their own files kept as other handles (45h).
    movw .Lwords + 4, %dx
    call .Lcreate
    movw %ax, .Lstatus_file
    movw .Lwords, %dx
    movw $1, %bx
    call .Lredirect
    movw %ax, .Loutput_file
    movw %bx, .Lsaved_output
    movw .Lwords + 2, %dx
    movw $2, %bx
    call .Lredirect
    movw %ax, .Lerror_file
    movw %bx, .Lsaved_error

    # EXEC, which loses every register on DOS 2: the stack pointer is kept
    # where the code segment reaches it.
    movw %cs, .Lparameters + 4
    movw %cs, .Lparameters + 8
    movw %cs, .Lparameters + 12
    movw .Lwords + 6, %dx
    movw $.Lparameters, %bx
    movw %sp, %cs:.Lsaved_stack
    movw $0x4B00, %ax
    int $0x21
    cli
    movw %cs, %bx
    movw %bx, %ss
    movw %cs:.Lsaved_stack, %sp
    sti
    movw %bx, %ds
    movw %bx, %es
    movw %ax, %bp
    movw $0, %di
    jnc .Lran
    incw %di
.Lran:
    movw .Lsaved_output, %bx
    movw $1, %cx
    movb $0x46, %ah
    int $0x21
    movw .Lsaved_error, %bx
    movw $2, %cx
    movb $0x46, %ah
    int $0x21
    movw .Loutput_file, %bx
    movb $0x3E, %ah
    int $0x21
    movw .Lerror_file, %bx
    movb $0x3E, %ah
    int $0x21

    testw %di, %di
    jz .Lreturn_code
    movw $.Lexec_text, %dx
    movw $5, %cx
    call .Lwrite_status
    movw %bp, %ax
    jmp .Lnumber
.Lreturn_code:
    movb $0x4D, %ah
    int $0x21
    xorb %ah, %ah
.Lnumber:
    # The number in decimal, its digits written from the last.
    movw $.Ldigits_end, %di
    movw $10, %cx
.Ldigit:
    xorw %dx, %dx
    divw %cx
    addb $'0', %dl
    decw %di
    movb %dl, (%di)
    testw %ax, %ax
    jnz .Ldigit
    movw %di, %dx
    movw $.Ldigits_end + 2, %cx
    subw %di, %cx
    call .Lwrite_status
    movw .Lstatus_file, %bx
    movb $0x3E, %ah
    int $0x21
    jc .Lfail
    movw $0x4C00, %ax
    int $0x21
.Lfail:
    movw $0x4C03, %ax
    int $0x21

# Makes the file named at DS:DX, emptied when it exists; its handle in AX.
.Lcreate:
    xorw %cx, %cx
    movb $0x3C, %ah
    int $0x21
    jc .Lfail
    ret

# Makes the file named at DS:DX and moves the standard handle BX onto it:
# the file's handle in AX, the handle that keeps BX's old file in BX.
.Lredirect:
    call .Lcreate
    pushw %ax
    movb $0x45, %ah
    int $0x21
    jc .Lfail
    movw %ax, %dx
    movw %bx, %cx
    popw %bx
    pushw %bx
    pushw %dx
    movb $0x46, %ah
    int $0x21
    jc .Lfail
    popw %bx
    popw %ax
    ret

# Writes CX bytes from DS:DX to STATUS, all of them or the run fails.
.Lwrite_status:
    movw .Lstatus_file, %bx
    movb $0x40, %ah
    int $0x21
    jc .Lfail
    cmpw %ax, %cx
    jne .Lfail
    ret
    # The end of the code, for the test that it is all 8086 code.
    .globl kanawarp_runner86_code_end
kanawarp_runner86_code_end:

    .section .rodata, "a"
.Lexec_text:
    .ascii "EXEC "
    .section .data, "aw"
# EXEC's parameter block: the environment (0: a copy of the runner's),
# then the command tail and the two file control blocks of the prefix,
# each as offset and segment (the segments are set before the call).
.Lparameters:
    .word 0, .Ltail, 0, 0x5C, 0, 0x6C, 0
.Ldigits:
    .skip 5
.Ldigits_end:
    .ascii "\r\n"

    .section .bss, "aw", @nobits
.Lwords:
    .skip 10
.Ltail:
    .skip 129
    .balign 2
.Lstatus_file:
    .skip 2
.Loutput_file:
    .skip 2
.Lsaved_output:
    .skip 2
.Lerror_file:
    .skip 2
.Lsaved_error:
    .skip 2
.Lsaved_stack:
    .skip 2
    .skip 256
.Lstack_top:
)");
