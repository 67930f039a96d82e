// TICKS.COM: prints its argument and the IBM PC BIOS's count of timer
// ticks since midnight, for the MS-DOS benchmark (bench/dos_bench.sh):
//
//   TICKS LABEL   prints "LABEL COUNT" and CR LF on standard output
//
// The count is the double word at 0040:006C, which the BIOS adds one to at
// every interrupt of the timer (IRQ 0, about 18.2 a second). In an
// emulator the timer is emulated too: the count follows the emulated
// machine's time, not the host's. The status is 0, or 3 for no argument.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/dos/dos_calls.h"

namespace {

namespace dos = platform::dos;

constexpr uint16_t BIOS_DATA_SEGMENT = 0x40;

// Read with interrupts off, so that the timer's interrupt cannot change
// one word of it between the two.
uint32_t timer_ticks() {
  uint32_t ticks = 0;
  asm volatile(
      "pushw %%es\n\tmovw %1, %%es\n\tcli\n\t"
      "movl %%es:0x6C, %0\n\tsti\n\tpopw %%es"
      : "=r"(ticks)
      : "r"(BIOS_DATA_SEGMENT)
      : "memory");
  return ticks;
}

void write_text(const char* text, size_t size) {
  uint16_t count = 0;
  (void)dos::write_file(1, text, static_cast<uint16_t>(size), &count);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 3;
  const uint32_t ticks = timer_ticks();
  char digits[12];
  size_t first = sizeof digits;
  uint32_t left = ticks;
  do {
    digits[--first] = static_cast<char>('0' + left % 10);
    left /= 10;
  } while (left != 0);
  write_text(argv[1], std::strlen(argv[1]));
  write_text(" ", 1);
  write_text(digits + first, sizeof digits - first);
  write_text("\r\n", 2);
  return 0;
}
