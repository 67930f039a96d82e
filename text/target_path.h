// The one argument, in the two forms the stages need.
#pragma once

#include <cstddef>

#include "platform/system.h"
#include "text/path_encoding.h"

// Room for the longest argument the system hands a program, and its
// terminator.
constexpr size_t TARGET_PATH_CAPACITY = platform::ARGUMENT_CAPACITY;

struct TargetPath {
  // As typed: every file is opened by this name, and the backup name is made
  // from it, since on a file system that tells upper from lower case the
  // upper-cased name may be another file or none. It is the argument itself.
  const char* typed;
  // Upper-cased: the ".BAK" test and every message use this form.
  char shown[TARGET_PATH_CAPACITY];
  // How both forms read: every scan of the path goes by its characters,
  // in a code page of two bytes by the lead bytes the system gives.
  PathEncoding encoding = PathEncoding::shift_jis;
  platform::LeadBytes lead_bytes = platform::SHIFT_JIS_LEAD_BYTES;

  PathCharacters characters() const { return {encoding, lead_bytes}; }
};
