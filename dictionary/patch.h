// The program's job: mark the identification record, walk the block index
// and lower the first block's reading shift.
#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

uint16_t patched_shift(uint16_t shift);

// Reopens the dictionary for update, writes the mark, walks the index to its
// end marker and prints one progress line per block. On success the
// dictionary is closed and the completion message printed; on failure what
// was already written stays in the file.
Outcome patch_reading_shift(platform::Platform& platform,
                            const TargetPath& path);
