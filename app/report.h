// The usage text, and the one way a failed run ends.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

void show_usage(platform::Platform& platform);

// The one way a failed run ends: its message, then the exit status that
// goes with it, for main to end the process with.
int report_failure(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path);
