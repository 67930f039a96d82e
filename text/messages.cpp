#include "text/messages.h"

#include <string>

#include "text/text_format.h"
#include "text/texts.h"

void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  std::string text;
  append_formatted(text, outcome_row(outcome.message).text, path.shown,
                   {outcome.block_number});
  platform.write_output(platform::OutputStream::standard_error, text.data(),
                        text.size());
}
