#include "text/messages.h"

#include <cstring>

#include "text/text_format.h"
#include "text/texts.h"

namespace {

// The path in the text, its control characters masked; the rest of the
// text closes up behind it.
void mask_path(TextBuffer& text, TextSpan& path_span, PathEncoding encoding) {
  char* const path = text.bytes + path_span.start;
  const size_t masked_size =
      mask_control_characters(path, path_span.size, encoding);
  const size_t after = text.size - (path_span.start + path_span.size);
  std::memmove(path + masked_size, path + path_span.size, after);
  text.size -= path_span.size - masked_size;
  path_span.size = masked_size;
}

void write_with_path(platform::Platform& platform, const char* text_template,
                     const char* shown_path, platform::PathEncoding encoding,
                     uint32_t block_number) {
  // Static: on some systems the stack has little room for a path this long.
  static char storage[MESSAGE_CAPACITY];
  TextBuffer text{storage, sizeof storage};
  TextSpan path_span;
  append_formatted(text, text_template, shown_path, block_number, 0,
                   &path_span);
  mask_path(text, path_span, encoding);
  platform::OutputText output{text.bytes, text.size, path_span.start,
                              path_span.size, encoding};
  platform.write_output(platform::OutputStream::standard_error, output);
}

}  // namespace

void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  write_with_path(platform, outcome_row(outcome.message).text, path.shown,
                  path.encoding, outcome.block_number);
}

void write_warning(platform::Platform& platform, const char* text_template,
                   const char* shown_path, platform::PathEncoding encoding) {
  write_with_path(platform, text_template, shown_path, encoding, 0);
}
