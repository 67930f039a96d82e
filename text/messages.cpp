#include "text/messages.h"

#include "text/text_format.h"
#include "text/texts.h"

void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  // Static: on some systems the stack has little room for a path this long.
  static char storage[MESSAGE_CAPACITY];
  TextBuffer text{storage, sizeof storage};
  TextSpan path_span;
  append_formatted(text, outcome_row(outcome.message).text, path.shown,
                   outcome.block_number, 0, &path_span);
  platform::OutputText output{text.bytes, text.size, path_span.start,
                              path_span.size, path.encoding};
  platform.write_output(platform::OutputStream::standard_error, output);
}
