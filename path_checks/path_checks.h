// The checks on the argument before any file is opened.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

enum class AccessClass {
  usable = 0,
  missing = 1,  // the path does not exist, or is no valid path
  write_protected = 2,
  unreadable = 3,
};

// Folds a to z into A to Z in place, leaving both bytes of every
// double-byte character alone.
void upper_case_path(char* path);

AccessClass classify_access(platform::Platform& platform, const char* path);

// Refuses wildcards, any path that holds ".BAK" and paths that cannot be
// read and written. On success `target` holds the path in both forms.
Outcome check_target_path(platform::Platform& platform, const char* path,
                          TargetPath* target);
