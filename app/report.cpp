#include "app/report.h"

#include <string>

#include "app/text_format.h"
#include "app/texts.h"

namespace {

void write_error_text(platform::Platform& platform, const std::string& text) {
  platform.write_output(platform::OutputStream::standard_error, text.data(),
                        text.size());
}

}  // namespace

void show_usage(platform::Platform& platform) {
  std::string text;
  append_formatted(text, TITLE_PREFIX, version_text(), {});
  text += TITLE_SUBTITLE;
  text += '\n';
  for (size_t i = 0; i < USAGE_LINE_COUNT; ++i) text += USAGE_LINES[i];
  write_error_text(platform, text);
}

void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  std::string text;
  append_formatted(text, outcome_row(outcome.message).text, path.shown,
                   {outcome.block_number});
  write_error_text(platform, text);
}

int report_failure(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  write_message(platform, outcome, path);
  return outcome_row(outcome.message).status;
}
