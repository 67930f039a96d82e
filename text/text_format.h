// Text put together in a fixed buffer, and the templates of the texts file
// filled in. The templates use a few conversions only: "%s" for the path,
// and "%d", "%03d", "%08lX" and "%04hX" for numbers, which are unsigned here
// (a block number keeps rising past 32767).
#pragma once

#include <cstddef>
#include <cstdint>

// Bytes gathered in a buffer the caller owns. What does not fit is cut off;
// every buffer is sized for the longest text it takes.
struct TextBuffer {
  char* bytes;
  size_t capacity;
  size_t size = 0;
};

void append_bytes(TextBuffer& out, const char* bytes, size_t count);
void append_text(TextBuffer& out, const char* text);

// Where a piece of a text lies in its buffer.
struct TextSpan {
  size_t start = 0;
  size_t size = 0;
};

// Appends `text_template` with "%s" replaced by `path` and the numeric
// conversions, in order, by `first` and `second`. `path_span`, when given,
// receives where the path went. A conversion the texts do not use ends the
// template: nothing after it is written.
void append_formatted(TextBuffer& out, const char* text_template,
                      const char* path, uint32_t first = 0, uint32_t second = 0,
                      TextSpan* path_span = nullptr);

// A template prepared for a text that is filled in again and again (a
// progress line for every block of the index), so that the template is not
// read again. It keeps the stencil of the last text made:
// that text with every number's digits zeroed ("BLOCK #000 : 0x00000000  ").
// While the next numbers take the same widths, as they nearly always do,
// the next text is the stencil with their digits written in.
constexpr size_t STENCIL_NUMBER_CAPACITY = 3;
constexpr size_t STENCIL_CAPACITY = 64;

struct StencilField {
  size_t end = 0;  // where the number's last digit goes
  bool hexadecimal = false;
  unsigned min_digits = 0;
  // The values that take exactly the field's width.
  uint32_t lowest = 0;
  uint32_t highest = 0;
};

struct PreparedText {
  const char* text_template = nullptr;
  size_t field_count = 0;
  StencilField fields[STENCIL_NUMBER_CAPACITY];
  char stencil[STENCIL_CAPACITY];
  size_t stencil_size = 0;
  // None for a template with a path or more numbers than the fields, or a
  // text too long: it is then filled in afresh each time.
  bool has_stencil = false;
};

// `text_template` must outlive the PreparedText.
PreparedText prepare_text(const char* text_template);

// As append_formatted with no path, and up to three numbers.
void append_prepared(TextBuffer& out, PreparedText& prepared,
                     uint32_t first = 0, uint32_t second = 0,
                     uint32_t third = 0);
