// Everything kanawarp says on standard error.
#pragma once

#include "app/outcome.h"
#include "app/target_path.h"
#include "platform/platform.h"

void show_usage(platform::Platform& platform);

// Writes the message of an outcome to standard error, with the path as
// every message shows it.
void write_message(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path);

// The one way a failed run ends: its message, then the exit status that
// goes with it, for main to end the process with.
int report_failure(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path);
