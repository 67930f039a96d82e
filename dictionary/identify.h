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

// Opens the dictionary for reading and writing and takes the run's lock
// on it, waiting while another run holds it, so that runs on one
// dictionary go one after another. `dictionary` is the run's one handle of
// the file from then on, which every stage works through, until the run
// ends. A file that cannot be opened so, or locked, fails as an open does.
Outcome open_locked_dictionary(platform::Platform& platform,
                               const TargetPath& path,
                               platform::FileHandle* dictionary);

// Reads the identification record through the run's handle. Passes only
// for a genuine dictionary.
Outcome identify_dictionary(platform::Platform& platform,
                            platform::FileHandle dictionary);
