// The run sequence: every stage in its fixed order.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

// The lock a run holds on the dictionary until it ends.
struct RunLocks {
  platform::FileHandle dictionary = platform::NO_FILE;
};

// Runs the path checks, identification, backup and patch on the one
// argument. Stops at the first stage that fails and hands its outcome back;
// the locks taken so far are left in `locks` for the caller to release.
Outcome run_patch(platform::Platform& platform, const char* path,
                  TargetPath* target, RunLocks* locks);

// The whole program over a platform: returns the exit status, 0, 1 or -1,
// unless an interrupt ends the process as the system ends one.
int run_program(platform::Platform& platform, int argc,
                const char* const* argv);
