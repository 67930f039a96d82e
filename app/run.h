// The run sequence: every stage in its fixed order.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

// Runs the path checks, identification, backup and patch on the one
// argument. Stops at the first stage that fails and hands its outcome back.
Outcome run_patch(platform::Platform& platform, const char* path,
                  TargetPath* target);

// The whole program over a platform: returns the exit status, 0, 1 or -1.
int run_program(platform::Platform& platform, int argc,
                const char* const* argv);
