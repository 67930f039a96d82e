#include "text/text_format.h"

#include <cstring>

namespace {

constexpr char DIGITS[] = "0123456789ABCDEF";

// The two digits of every value below 100 (decimal) and 256 (hexadecimal),
// so that the stencil's numbers are written two digits at a time.
struct DigitPairs {
  char decimal[100][2];
  char hexadecimal[256][2];
};

constexpr DigitPairs make_digit_pairs() {
  DigitPairs pairs{};
  for (unsigned value = 0; value < 100; ++value) {
    pairs.decimal[value][0] = DIGITS[value / 10];
    pairs.decimal[value][1] = DIGITS[value % 10];
  }
  for (unsigned value = 0; value < 256; ++value) {
    pairs.hexadecimal[value][0] = DIGITS[value >> 4];
    pairs.hexadecimal[value][1] = DIGITS[value & 0xF];
  }
  return pairs;
}

constexpr DigitPairs DIGIT_PAIRS = make_digit_pairs();

// Write the digits of `value` back from `end` over a zero-filled field,
// which keeps its zeros in front of them (and all of them for 0).
void write_hexadecimal(char* end, uint32_t value) {
  for (; value >= 0x100; value >>= 8) {
    end -= 2;
    std::memcpy(end, DIGIT_PAIRS.hexadecimal[value & 0xFF], 2);
  }
  if (value >= 0x10) {
    std::memcpy(end - 2, DIGIT_PAIRS.hexadecimal[value], 2);
  } else if (value != 0) {
    end[-1] = DIGITS[value];
  }
}

void write_decimal(char* end, uint32_t value) {
  for (; value >= 100; value /= 100) {
    end -= 2;
    std::memcpy(end, DIGIT_PAIRS.decimal[value % 100], 2);
  }
  if (value >= 10) {
    std::memcpy(end - 2, DIGIT_PAIRS.decimal[value], 2);
  } else if (value != 0) {
    end[-1] = DIGITS[value];
  }
}

// A progress line is written for every block of the index, so the digits
// are made with constant divisors, which cost no division.
void append_number(TextBuffer& out, uint32_t value, bool hexadecimal,
                   unsigned min_digits) {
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

// What filling in a template met, for making its stencil.
struct FilledIn {
  bool path = false;
  size_t number_count = 0;
  // Where the first numbers went.
  struct Number {
    size_t start;
    size_t end;
    bool hexadecimal;
    unsigned min_digits;
  } numbers[STENCIL_NUMBER_CAPACITY];
};

// Fills in the template with the path and the first `count` numbers (0
// for those past them). `filled`, when given, learns where they went.
void fill_in(TextBuffer& out, const char* text_template, const char* path,
             const uint32_t numbers[], size_t count, TextSpan* path_span,
             FilledIn* filled = nullptr) {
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
    const size_t start = out.size;
    if (*p == 's') {
      if (path != nullptr) append_text(out, path);
      if (path_span != nullptr) *path_span = TextSpan{start, out.size - start};
      if (filled != nullptr) filled->path = true;
    } else if (*p == 'd' || *p == 'X') {
      const bool hexadecimal = *p == 'X';
      uint32_t value = next_number < count ? numbers[next_number] : 0;
      append_number(out, value, hexadecimal, width);
      if (filled != nullptr && next_number < STENCIL_NUMBER_CAPACITY) {
        filled->numbers[next_number] = {start, out.size, hexadecimal, width};
      }
      ++next_number;
      if (filled != nullptr) filled->number_count = next_number;
    } else {
      return;  // not a conversion the texts use; nothing more to write
    }
    ++p;
  }
}

// The least and the greatest value written with exactly `digits` digits
// when at least `min_digits` are written.
void set_range(StencilField& field, size_t digits) {
  const uint64_t base = field.hexadecimal ? 16 : 10;
  uint64_t limit = 1;
  for (size_t i = 1; i < digits && limit <= UINT32_MAX; ++i) limit *= base;
  field.lowest = digits > field.min_digits && limit <= UINT32_MAX
                     ? static_cast<uint32_t>(limit)
                     : 0;
  limit *= base;
  field.highest =
      limit > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(limit - 1);
}

// Makes the stencil of the text for these numbers: the text filled in,
// each number's digits then zeroed. A template with a path or with more
// numbers than the stencil holds, or a text that fills it, gets none.
void make_stencil(PreparedText& prepared, const uint32_t numbers[]) {
  TextBuffer stencil{prepared.stencil, sizeof prepared.stencil};
  FilledIn filled;
  fill_in(stencil, prepared.text_template, nullptr, numbers,
          STENCIL_NUMBER_CAPACITY, nullptr, &filled);
  prepared.has_stencil = !filled.path &&
                         filled.number_count <= STENCIL_NUMBER_CAPACITY &&
                         stencil.size < stencil.capacity;
  if (!prepared.has_stencil) return;
  prepared.stencil_size = stencil.size;
  prepared.field_count = filled.number_count;
  for (size_t i = 0; i < filled.number_count; ++i) {
    const FilledIn::Number& number = filled.numbers[i];
    std::memset(prepared.stencil + number.start, '0', number.end - number.start);
    StencilField& field = prepared.fields[i];
    field.end = number.end;
    field.hexadecimal = number.hexadecimal;
    field.min_digits = number.min_digits;
    set_range(field, number.end - number.start);
  }
}

bool fits_stencil(const PreparedText& prepared, const uint32_t numbers[]) {
  for (size_t i = 0; i < prepared.field_count; ++i) {
    const StencilField& field = prepared.fields[i];
    if (numbers[i] < field.lowest || numbers[i] > field.highest) return false;
  }
  return true;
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
  fill_in(out, text_template, path, numbers, 2, path_span);
}

PreparedText prepare_text(const char* text_template) {
  PreparedText prepared;
  prepared.text_template = text_template;
  const uint32_t zeros[STENCIL_NUMBER_CAPACITY] = {};
  make_stencil(prepared, zeros);
  return prepared;
}

void append_prepared(TextBuffer& out, PreparedText& prepared, uint32_t first,
                     uint32_t second, uint32_t third) {
  const uint32_t numbers[STENCIL_NUMBER_CAPACITY] = {first, second, third};
  if (prepared.has_stencil && !fits_stencil(prepared, numbers)) {
    make_stencil(prepared, numbers);
  }
  if (!prepared.has_stencil ||
      out.capacity - out.size < prepared.stencil_size) {
    fill_in(out, prepared.text_template, nullptr, numbers,
            STENCIL_NUMBER_CAPACITY, nullptr);
    return;
  }
  char* const text = out.bytes + out.size;
  std::memcpy(text, prepared.stencil, prepared.stencil_size);
  for (size_t i = 0; i < prepared.field_count; ++i) {
    const StencilField& field = prepared.fields[i];
    if (field.hexadecimal) {
      write_hexadecimal(text + field.end, numbers[i]);
    } else {
      write_decimal(text + field.end, numbers[i]);
    }
  }
  out.size += prepared.stencil_size;
}
