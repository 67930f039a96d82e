// The run sequence: every stage in its fixed order.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

// The run's one handle of the dictionary, which holds its lock, from the
// first open to the end of the run.
struct RunFiles {
  platform::FileHandle dictionary = platform::NO_FILE;
};

// Runs the path checks, identification, backup and patch on the one
// argument. Stops at the first stage that fails and hands its outcome back;
// the dictionary, once open, is left in `files` for the caller to close.
Outcome run_patch(platform::Platform& platform, const char* path,
                  TargetPath* target, RunFiles* files);

// The whole program over a platform: returns the exit status, 0, 1 or -1,
// unless an interrupt ends the process as the system ends one.
int run_program(platform::Platform& platform, int argc,
                const char* const* argv);
