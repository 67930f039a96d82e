// The checks on the argument before any file is opened.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/path_encoding.h"
#include "text/target_path.h"

enum class AccessClass {
  usable = 0,
  missing = 1,  // the path does not exist, or is no valid path
  write_protected = 2,
  unreadable = 3,
};

// Folds a to z into A to Z in place, leaving every byte of a character of
// more than one byte alone.
void upper_case_path(char* path, const PathCharacters& characters);

AccessClass classify_access(platform::Platform& platform, const char* path);

// Refuses wildcards, any path that holds ".BAK" and paths that cannot be
// read and written. On success `target` holds the path in both forms.
Outcome check_target_path(platform::Platform& platform, const char* path,
                          TargetPath* target);
