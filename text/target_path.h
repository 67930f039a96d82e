// The one argument, in the two forms the stages need.
#pragma once

#include <string>

struct TargetPath {
  // As typed: every file is opened by this name, and the backup name is made
  // from it, since on a file system that tells upper from lower case the
  // upper-cased name may be another file or none.
  std::string typed;
  // Upper-cased: the ".BAK" test and every message use this form.
  std::string shown;
};
