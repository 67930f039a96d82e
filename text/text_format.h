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
// receives where the path went.
void append_formatted(TextBuffer& out, const char* text_template,
                      const char* path, uint32_t first = 0, uint32_t second = 0,
                      TextSpan* path_span = nullptr);
