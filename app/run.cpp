#include "app/run.h"

#include "app/report.h"
#include "backup/backup.h"
#include "dictionary/identify.h"
#include "dictionary/patch.h"
#include "path_checks/path_checks.h"

Outcome run_patch(platform::Platform& platform, const char* path,
                  TargetPath* target) {
  Outcome outcome = check_target_path(platform, path, target);
  if (!outcome.passed()) return outcome;
  outcome = identify_dictionary(platform, *target);
  if (!outcome.passed()) return outcome;
  // The dictionary is closed from here until the patch reopens it.
  outcome = back_up_dictionary(platform, *target);
  if (!outcome.passed()) return outcome;
  return patch_reading_shift(platform, *target);
}

int run_program(platform::Platform& platform, int argc,
                const char* const* argv) {
  if (argc != 2) {
    show_usage(platform);
    return 0;
  }
  // Static: on some systems the stack has little room for a path this long.
  static TargetPath target;
  Outcome outcome = run_patch(platform, argv[1], &target);
  if (!outcome.passed()) return report_failure(platform, outcome, target);
  return 0;
}
