#include "text/text_format.h"

#include <cstring>

namespace {

// A progress line is written for every block of the index, so the digits
// are made with constant divisors, which cost no division.
void append_number(TextBuffer& out, uint32_t value, bool hexadecimal,
                   unsigned min_digits) {
  static const char DIGITS[] = "0123456789ABCDEF";
  char digits[16];
  char* first = digits + sizeof digits;
  do {
    if (hexadecimal) {
      *--first = DIGITS[value & 0xF];
      value >>= 4;
    } else {
      *--first = DIGITS[value % 10];
      value /= 10;
    }
  } while (value != 0);
  while (first > digits &&
         static_cast<unsigned>(digits + sizeof digits - first) < min_digits) {
    *--first = '0';
  }
  append_bytes(out, first, static_cast<size_t>(digits + sizeof digits - first));
}

}  // namespace

void append_bytes(TextBuffer& out, const char* bytes, size_t count) {
  const size_t room = out.capacity - out.size;
  if (count > room) count = room;
  std::memcpy(out.bytes + out.size, bytes, count);
  out.size += count;
}

void append_text(TextBuffer& out, const char* text) {
  append_bytes(out, text, std::strlen(text));
}

void append_formatted(TextBuffer& out, const char* text_template,
                      const char* path, uint32_t first, uint32_t second,
                      TextSpan* path_span) {
  const uint32_t numbers[2] = {first, second};
  size_t next_number = 0;
  const char* p = text_template;
  for (;;) {
    // Plain text goes over in one piece, up to the next conversion.
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      append_text(out, p);
      return;
    }
    append_bytes(out, p, static_cast<size_t>(percent - p));
    p = percent + 1;
    // A zero flag is the only flag the texts use; the width is the minimum
    // number of digits.
    if (*p == '0') ++p;
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + unsigned(*p++ - '0');
    while (*p == 'l' || *p == 'h') ++p;
    if (*p == 's') {
      const size_t start = out.size;
      if (path != nullptr) append_text(out, path);
      if (path_span != nullptr) *path_span = TextSpan{start, out.size - start};
    } else if (*p == 'd' || *p == 'X') {
      uint32_t value = next_number < 2 ? numbers[next_number++] : 0;
      append_number(out, value, *p == 'X', width);
    } else {
      return;  // not a conversion the texts use; nothing more to write
    }
    ++p;
  }
}
