// The program's job: mark the identification record, walk the block index
// and lower the first block's reading shift.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

uint16_t patched_shift(uint16_t shift);

// Writes the mark through the run's handle of the dictionary, walks the
// index to its end marker and prints one progress line per block. Each
// record written is made durable before the walk goes on. On success the
// completion message is printed; on failure what was already written stays
// in the file. The handle stays open either way: the run closes it.
Outcome patch_reading_shift(platform::Platform& platform,
                            const TargetPath& path,
                            platform::FileHandle dictionary);
