// Tells a genuine, unpatched ATOK8 user dictionary from a patched or a
// foreign file, by its identification record.
#pragma once

#include <cstddef>

#include "dictionary/records.h"
#include "platform/platform.h"
#include "text/outcome.h"
#include "text/target_path.h"

enum class IdVerdict { genuine, marked, foreign };

// `count` is how many bytes of the record the read brought; the rest of the
// buffer is zero.
IdVerdict classify_id(const unsigned char record[ID_SIZE], size_t count);

// Takes the run's lock on the dictionary, waiting while another run holds
// it, so that runs on one dictionary go one after another; `lock` keeps it
// until the run ends. A lock that cannot be taken fails as an open does.
Outcome lock_dictionary(platform::Platform& platform, const TargetPath& path,
                        platform::FileHandle* lock);

// Opens the dictionary read-only, reads its identification record and closes
// it again. Passes only for a genuine dictionary.
Outcome identify_dictionary(platform::Platform& platform,
                            const TargetPath& path);
