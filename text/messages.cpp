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

}  // namespace

void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  // Static: on some systems the stack has little room for a path this long.
  static char storage[MESSAGE_CAPACITY];
  TextBuffer text{storage, sizeof storage};
  TextSpan path_span;
  append_formatted(text, outcome_row(outcome.message).text, path.shown,
                   outcome.block_number, 0, &path_span);
  mask_path(text, path_span, path.encoding);
  platform::OutputText output{text.bytes, text.size, path_span.start,
                              path_span.size, path.encoding};
  platform.write_output(platform::OutputStream::standard_error, output);
}
