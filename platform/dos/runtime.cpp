// The few C functions the program uses, and what the compiler's C++ code
// calls on its own, for a build with no C or C++ library.
#include <cstddef>
#include <cstring>

extern "C" {

// String moves run as one instruction each; the direction flag is clear
// whenever compiled code runs.
void* memcpy(void* destination, const void* source, size_t size) {
  void* d = destination;
  asm volatile("rep movsb" : "+D"(d), "+S"(source), "+c"(size) : : "memory");
  return destination;
}

void* memmove(void* destination, const void* source, size_t size) {
  auto* d = static_cast<unsigned char*>(destination);
  auto* s = static_cast<const unsigned char*>(source);
  if (d <= s || d >= s + size) return memcpy(destination, source, size);
  // Overlapping with the source ahead: copied from the last byte down.
  d += size - 1;
  s += size - 1;
  asm volatile("std\n\trep movsb\n\tcld"
               : "+D"(d), "+S"(s), "+c"(size)
               :
               : "memory");
  return destination;
}

void* memset(void* destination, int byte, size_t size) {
  void* d = destination;
  asm volatile("rep stosb" : "+D"(d), "+c"(size) : "a"(byte) : "memory");
  return destination;
}

int memcmp(const void* a, const void* b, size_t size) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < size; ++i) {
    if (x[i] != y[i]) return x[i] < y[i] ? -1 : 1;
  }
  return 0;
}

size_t strlen(const char* text) {
  size_t length = 0;
  while (text[length] != '\0') ++length;
  return length;
}

char* strchr(const char* text, int byte) {
  const char wanted = static_cast<char>(byte);
  for (;; ++text) {
    if (*text == wanted) return const_cast<char*>(text);
    if (*text == '\0') return nullptr;
  }
}

// A pure virtual function is never called: every platform overrides them.
void __cxa_pure_virtual() {
  asm volatile("movw $0x4CFF, %%ax\n\tint $0x21" ::: "eax");
  __builtin_unreachable();
}

}  // extern "C"

// Nothing is allocated, so nothing is ever deleted; a virtual destructor
// still names these.
void operator delete(void*) noexcept {}
void operator delete(void*, size_t) noexcept {}
