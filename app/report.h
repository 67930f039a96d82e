// The usage text, and the one way a failed run ends.
#pragma once

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

// The usage text: on standard error after a wrong command, on standard
// output when asked for, so that it can be paged.
void show_usage(platform::Platform& platform, platform::OutputStream stream);

// The program's name and version, on standard output.
void show_version(platform::Platform& platform);

// Warns, on standard error, that the backup NAME.BAK is whole but has not
// the dictionary's last-write time, which its drive did not keep.
void warn_backup_time_not_kept(platform::Platform& platform,
                               const TargetPath& path);

// The one way a failed run ends: its message, then the exit status that
// goes with it, for main to end the process with.
int report_failure(platform::Platform& platform, const Outcome& outcome,
                   const TargetPath& path);
