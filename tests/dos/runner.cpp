// RUNNER.COM: runs a DOS program with its standard output and standard
// error in files of their own, which DOS's shell cannot do, and writes the
// program's return code to a third file:
//   RUNNER OUT ERR STATUS PROGRAM TAIL
// PROGRAM is a full file name (no search along PATH). The file TAIL holds
// the program's command tail, byte for byte, so that no shell changes it
// on the way (a quote left open, blanks, Shift_JIS). The program starts
// with FLAGS bits 12 to 14 (IOPL and NT) clear, which DOSBox and DOSBox-X
// hand on from the caller of EXEC: a processor test that reads them back
// without setting them first would take an 80386 for an 80286.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dos/dos_calls.h"

namespace {

namespace dos = platform::dos;

// DOS 2 loses every register in EXEC, the stack pointer too; it is kept
// where the code segment reaches it.
uint32_t saved_stack_pointer;

// The parameter block of EXEC: the environment (0: a copy of ours), the
// command tail and the two file control blocks, each as offset:segment.
struct __attribute__((packed)) ExecParameters {
  uint16_t environment;
  uint16_t tail_offset;
  uint16_t tail_segment;
  uint16_t first_fcb_offset;
  uint16_t first_fcb_segment;
  uint16_t second_fcb_offset;
  uint16_t second_fcb_segment;
};

uint16_t code_segment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

uint16_t offset_of(const void* pointer) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(pointer));
}

// 4Ah: keeps the one segment the runner lives in, so that the program run
// gets the memory above it.
bool keep_one_segment() {
  uint32_t ax = 0x4A00;
  uint32_t bx = 0x1000;
  unsigned char carry;
  asm volatile(
      "pushw %%es\n\t"
      "pushw %%cs\n\t"
      "popw %%es\n\t"
      "int $0x21\n\t"
      "setc %2\n\t"
      "popw %%es"
      : "+a"(ax), "+b"(bx), "=m"(carry)
      :
      : "memory", "cc");
  return carry == 0;
}

// 46h: makes `target` another handle of the file open as `source`.
bool force_duplicate(uint16_t source, uint16_t target) {
  uint32_t ax = 0x4600;
  uint32_t bx = source;
  uint32_t cx = target;
  unsigned char carry;
  asm volatile("int $0x21\n\tsetc %3"
               : "+a"(ax), "+b"(bx), "+c"(cx), "=m"(carry)
               :
               : "memory", "cc");
  return carry == 0;
}

// 4B00h: loads and runs the program, FLAGS bits 12 to 14 cleared; 0 or
// DOS's error code.
uint16_t execute(const char* program, ExecParameters* parameters) {
  uint32_t ax = 0x4B00;
  uint32_t bx = offset_of(parameters);
  uint32_t dx = offset_of(program);
  unsigned char carry;
  asm volatile(
      "pushl %%ebp\n\t"
      "movl %%esp, %%cs:%[saved]\n\t"
      "pushfw\n\t"
      "popw %%cx\n\t"
      "andw $0x8FFF, %%cx\n\t"
      "pushw %%cx\n\t"
      "popfw\n\t"
      "int $0x21\n\t"
      "cli\n\t"
      "movw %%cs, %%bx\n\t"
      "movw %%bx, %%ss\n\t"
      "movl %%cs:%[saved], %%esp\n\t"
      "sti\n\t"
      "movw %%bx, %%ds\n\t"
      "movw %%bx, %%es\n\t"
      "popl %%ebp\n\t"
      "setc %[carry]"
      : "+a"(ax), "+b"(bx),
        "+d"(dx), [carry] "=m"(carry), [saved] "=m"(saved_stack_pointer)
      :
      : "ecx", "esi", "edi", "memory", "cc");
  return carry != 0 ? static_cast<uint16_t>(ax) : 0;
}

// 4Dh: the return code of the program that ended last.
uint8_t return_code() {
  uint32_t ax = 0x4D00;
  asm volatile("int $0x21" : "+a"(ax) : : "cc");
  return static_cast<uint8_t>(ax);
}

// Reads the command tail from the file: a length byte, at most 126 bytes
// and the carriage return that ends them.
bool read_tail(const char* name, unsigned char* tail) {
  uint16_t file = 0;
  if (dos::open_file(name, dos::READ_ACCESS, &file) != dos::NO_ERROR) {
    return false;
  }
  uint16_t count = 0;
  const bool read =
      dos::read_file(file, tail + 1, 127, &count) == dos::NO_ERROR;
  (void)dos::close_file(file);
  if (!read || count > 126) return false;
  tail[0] = static_cast<unsigned char>(count);
  tail[1 + count] = '\r';
  return true;
}

// Makes the file (emptied when it exists) and moves `handle` onto it; the
// handle's old file is kept as `saved`.
bool redirect(const char* name, uint16_t handle, uint16_t* file,
              uint16_t* saved) {
  return dos::create_file(name, 0, file) == dos::NO_ERROR &&
         dos::duplicate_handle(handle, saved) == dos::NO_ERROR &&
         force_duplicate(*file, handle);
}

void write_text(uint16_t file, const char* text) {
  uint16_t count = 0;
  (void)dos::write_file(file, text, static_cast<uint16_t>(std::strlen(text)),
                        &count);
}

void write_number(uint16_t file, unsigned value) {
  char digits[8];
  char* first = digits + sizeof digits - 1;
  *first = '\0';
  do {
    *--first = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  write_text(file, first);
}

}  // namespace

int main(int argc, char** argv) {
  static unsigned char program_tail[129];
  if (argc != 6 || !keep_one_segment() || !read_tail(argv[5], program_tail)) {
    return 3;
  }

  uint16_t output = 0;
  uint16_t saved_output = 0;
  uint16_t error = 0;
  uint16_t saved_error = 0;
  uint16_t status = 0;
  if (dos::create_file(argv[3], 0, &status) != dos::NO_ERROR ||
      !redirect(argv[1], 1, &output, &saved_output) ||
      !redirect(argv[2], 2, &error, &saved_error)) {
    return 3;
  }

  const uint16_t segment = code_segment();
  ExecParameters parameters = {
      0, offset_of(program_tail), segment, 0x5C, segment, 0x6C, segment};
  const uint16_t exec_error = execute(argv[4], &parameters);

  (void)force_duplicate(saved_output, 1);
  (void)force_duplicate(saved_error, 2);
  (void)dos::close_file(output);
  (void)dos::close_file(error);
  if (exec_error != 0) {
    write_text(status, "EXEC ");
    write_number(status, exec_error);
  } else {
    write_number(status, return_code());
  }
  write_text(status, "\r\n");
  return dos::close_file(status) == dos::NO_ERROR ? 0 : 3;
}
