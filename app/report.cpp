#include "app/report.h"

#include <string>

#include "text/messages.h"
#include "text/text_format.h"
#include "text/texts.h"

void show_usage(platform::Platform& platform) {
  std::string text;
  append_formatted(text, TITLE_PREFIX, version_text(), {});
  text += TITLE_SUBTITLE;
  text += '\n';
  for (size_t i = 0; i < USAGE_LINE_COUNT; ++i) text += USAGE_LINES[i];
  platform.write_output(platform::OutputStream::standard_error, text.data(),
                        text.size());
}

int report_failure(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  write_message(platform, outcome, path);
  return outcome_row(outcome.message).status;
}
