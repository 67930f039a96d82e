#include "app/run.h"

#include <cstring>

#include "app/report.h"
#include "backup/backup.h"
#include "dictionary/identify.h"
#include "dictionary/patch.h"
#include "path_checks/path_checks.h"
#include "text/texts.h"

namespace {

// Opens the dictionary for reading and writing and takes the run's lock
// on it, waiting while another run holds it, so that runs on one
// dictionary go one after another. `dictionary` is the run's one handle of
// the file from then on, which every stage works through, until the run
// ends. A file that cannot be opened so, or locked, fails as an open does.
Outcome open_locked_dictionary(platform::Platform& platform,
                               const TargetPath& path,
                               platform::FileHandle* dictionary) {
  // A wait for another run's lock ends when the user interrupts it.
  if (platform.open_locked_file(path.typed, dictionary) != 0) {
    return fail_with(platform.interrupted() ? Message::interrupted
                                            : Message::cannot_open);
  }
  return Outcome{};
}

enum class Request { patch, help, version };

bool same_text(const char* a, const char* b) {
  const size_t size = std::strlen(a);
  return size == std::strlen(b) && std::memcmp(a, b, size) == 0;
}

// One argument is the dictionary's path, unless it is exactly one of the
// options the system's people type to ask what the program is. A
// dictionary of such a name is still reached as ./--help.
Request request_of(const char* argument, platform::OptionSpellings spellings) {
  if (spellings.dashes) {
    if (same_text(argument, HELP_OPTION) ||
        same_text(argument, SHORT_HELP_OPTION)) {
      return Request::help;
    }
    if (same_text(argument, VERSION_OPTION)) return Request::version;
  }
  if (spellings.slash_question && same_text(argument, SLASH_HELP_OPTION)) {
    return Request::help;
  }
  return Request::patch;
}

void close_dictionary_file(platform::Platform& platform, RunFiles* files) {
  if (files->dictionary == platform::NO_FILE) return;
  // Every record the patch wrote was made durable already, so a failed
  // close loses nothing.
  (void)platform.close_file(files->dictionary);
  files->dictionary = platform::NO_FILE;
}

}  // namespace

Outcome run_patch(platform::Platform& platform, const char* path,
                  TargetPath* target, RunFiles* files) {
  Outcome outcome = check_target_path(platform, path, target);
  if (!outcome.passed()) return outcome;
  // Always the dictionary's lock first and the partial backup's (taken
  // while the backup is made) second: two runs that each held one and
  // waited for the other would wait for ever.
  outcome = open_locked_dictionary(platform, *target, &files->dictionary);
  if (!outcome.passed()) return outcome;
  // From here on the dictionary is reached only through that one handle:
  // the file identified is the file copied and the file patched, whatever
  // its name comes to stand for meanwhile.
  outcome = identify_dictionary(platform, files->dictionary);
  if (!outcome.passed()) return outcome;
  // Identification read the whole record: a file cut shorter since, by
  // another program, is not copied over a good old backup.
  bool time_kept = true;
  outcome = back_up_dictionary(platform, *target, files->dictionary,
                               &time_kept, ID_OFFSET + ID_SIZE);
  if (!outcome.passed()) return outcome;
  // Said at once, before the patch: the backup serves, with the time of
  // the copy.
  if (!time_kept) warn_backup_time_not_kept(platform, *target);
  return patch_reading_shift(platform, *target, files->dictionary);
}

int run_program(platform::Platform& platform, int argc,
                const char* const* argv) {
  // No argument is how a DOS user asks for the usage; more than one is a
  // mistake (a wildcard the shell expanded, a stray word) that a script
  // must be able to tell from a patch.
  if (argc != 2) {
    show_usage(platform, platform::OutputStream::standard_error);
    return argc < 2 ? 0 : 1;
  }
  switch (request_of(argv[1], platform.option_spellings())) {
    case Request::help:
      show_usage(platform, platform::OutputStream::standard_output);
      return 0;
    case Request::version:
      show_version(platform);
      return 0;
    case Request::patch:
      break;
  }
  // Static: on some systems the stack has little room for a path this long.
  static TargetPath target;
  RunFiles files;
  Outcome outcome = run_patch(platform, argv[1], &target, &files);
  // An interrupted run prints nothing: a stage that failed while an
  // interrupt was noted (a lock's wait cut short, an identification that
  // followed it) ends as interrupted, not with that stage's message. Once
  // a message begins, it is the run's end: an interrupt then waits, and
  // the run ends as the message says.
  if (!outcome.passed() && !platform.interrupts_held() &&
      !platform.hold_interrupts()) {
    outcome = fail_with(Message::interrupted);
  }
  const int status =
      outcome.passed() ? 0 : report_failure(platform, outcome, target);
  // Held, with its lock, to the very end of the run, its message included.
  close_dictionary_file(platform, &files);
  // With the lock released and the output out, an interrupt ends the
  // process as it ends any program on this system (on Linux by the same
  // signal, so that a calling shell stops too).
  if (platform.interrupted()) {
    platform.flush_output();
    platform.end_interrupted();
  }
  return status;
}
