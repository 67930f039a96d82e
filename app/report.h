// Everything kanawarp says on standard error.
#pragma once

#include "app/outcome.h"
#include "app/target_path.h"
#include "platform/platform.h"

void show_usage(platform::Platform& platform);

// Writes the message of the outcome, with the path as every message shows
// it, and returns the exit status that goes with it.
int report_outcome(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path);
