// Tells a genuine, unpatched ATOK8 user dictionary from a patched or a
// foreign file, by its identification record.
#pragma once

#include <cstddef>

#include "dictionary/records.h"
#include "platform/platform.h"
#include "text/outcome.h"

enum class IdVerdict { genuine, marked, foreign };

// `count` is how many bytes of the record the read brought; the rest of the
// buffer is zero.
IdVerdict classify_id(const unsigned char record[ID_SIZE], size_t count);

// Reads the identification record through the run's handle. Passes only
// for a genuine dictionary.
Outcome identify_dictionary(platform::Platform& platform,
                            platform::FileHandle dictionary);
