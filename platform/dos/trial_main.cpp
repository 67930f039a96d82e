// A first program for the start-up: prints its arguments, one a line in
// brackets, and ends with their count as its status.
#include <cstring>

namespace {
void write_text(const char* text) {
  unsigned ax;
  asm volatile("int $0x21"
               : "=a"(ax)
               : "a"(0x4000u), "b"(1u), "c"(strlen(text)), "d"(text)
               : "memory", "cc");
}
}  // namespace

int main(int argc, char** argv) {
  for (int i = 0; i < argc; ++i) {
    write_text("[");
    write_text(argv[i]);
    write_text("]\r\n");
  }
  return argc;
}
