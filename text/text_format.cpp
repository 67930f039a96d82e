#include "text/text_format.h"

#include <cstring>

namespace {

// A progress line is written for every block of the index, so the digits
// are made with constant divisors, which cost no division.
void append_number(std::string& out, uint32_t value, bool hexadecimal,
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
  out.append(first, static_cast<size_t>(digits + sizeof digits - first));
}

}  // namespace

void append_formatted(std::string& out, const char* text_template,
                      std::string_view path,
                      std::initializer_list<uint32_t> numbers) {
  const uint32_t* next_number = numbers.begin();
  const char* p = text_template;
  for (;;) {
    // Plain text goes over in one piece, up to the next conversion.
    const char* percent = std::strchr(p, '%');
    if (percent == nullptr) {
      out.append(p);
      return;
    }
    out.append(p, static_cast<size_t>(percent - p));
    p = percent + 1;
    // A zero flag is the only flag the texts use; the width is the minimum
    // number of digits.
    if (*p == '0') ++p;
    unsigned width = 0;
    while (*p >= '0' && *p <= '9') width = width * 10 + unsigned(*p++ - '0');
    while (*p == 'l' || *p == 'h') ++p;
    if (*p == 's') {
      out.append(path);
    } else if (*p == 'd' || *p == 'X') {
      uint32_t value = next_number != numbers.end() ? *next_number++ : 0;
      append_number(out, value, *p == 'X', width);
    } else {
      return;  // not a conversion the texts use; nothing more to write
    }
    ++p;
  }
}
