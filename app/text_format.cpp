#include "app/text_format.h"

namespace {

void append_number(std::string& out, uint32_t value, unsigned base,
                   unsigned min_digits) {
  static const char DIGITS[] = "0123456789ABCDEF";
  char reversed[16];
  unsigned count = 0;
  do {
    reversed[count++] = DIGITS[value % base];
    value /= base;
  } while (value != 0);
  while (count < min_digits && count < sizeof reversed) reversed[count++] = '0';
  while (count > 0) out.push_back(reversed[--count]);
}

}  // namespace

void append_formatted(std::string& out, const char* text_template,
                      std::string_view path,
                      std::initializer_list<uint32_t> numbers) {
  const uint32_t* next_number = numbers.begin();
  for (const char* p = text_template; *p != '\0'; ++p) {
    if (*p != '%') {
      out.push_back(*p);
      continue;
    }
    ++p;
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
      append_number(out, value, *p == 'd' ? 10 : 16, width);
    } else {
      return;  // not a conversion the texts use; nothing more to write
    }
  }
}
