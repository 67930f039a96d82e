#include "app/report.h"

#include <cstddef>

#include "backup/backup_name.h"
#include "text/messages.h"
#include "text/text_format.h"
#include "text/texts.h"

namespace {

// The usage text is some 1.4 KB.
constexpr size_t USAGE_CAPACITY = 2048;

}  // namespace

void show_usage(platform::Platform& platform, platform::OutputStream stream) {
  // Static keeps these 2 KB off the stack; the TextBuffer over them is new in each call.
  static char storage[USAGE_CAPACITY];
  TextBuffer text{storage, sizeof storage};
  append_formatted(text, TITLE_PREFIX, version_text());
  append_text(text, TITLE_SUBTITLE);
  append_text(text, "\n");
  for (size_t i = 0; i < USAGE_LINE_COUNT; ++i) {
    append_text(text, USAGE_LINES[i]);
  }
  platform.write_output(stream, platform::OutputText{text.bytes, text.size});
}

void show_version(platform::Platform& platform) {
  char storage[16];
  TextBuffer text{storage, sizeof storage};
  append_formatted(text, VERSION_LINE, version_text());
  platform.write_output(platform::OutputStream::standard_output,
                        platform::OutputText{text.bytes, text.size});
}

void warn_backup_time_not_kept(platform::Platform& platform,
                               const TargetPath& path) {
  // Named as messages show paths: the backup's name of the upper-cased
  // path, which fits as the backup's own name did.
  static char shown_backup[BACKUP_NAME_CAPACITY];
  if (make_backup_name(path.shown, path.characters(), BACKUP_EXT,
                       NATIVE_PATH_SYNTAX, shown_backup,
                       sizeof shown_backup) != 0) {
    return;
  }
  write_warning(platform, BACKUP_TIME_WARNING, shown_backup, path.encoding);
}

int report_failure(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path) {
  // An interrupted run says nothing: the system ends it its own way.
  if (outcome.message != Message::interrupted && !outcome.unsaid) {
    write_message(platform, outcome, path);
  }
  return outcome_row(outcome.message).status;
}
