// The name of the backup: the dictionary's name with the extension of its
// final path component replaced by "BAK", or ".BAK" appended when it has
// none.
#pragma once

#include <cstddef>

#include "text/path_encoding.h"
#include "text/target_path.h"

constexpr char BACKUP_EXT[] = "BAK";

// The extension of the name a backup is written under until it is whole,
// where the file system cannot make a file with no name: one a person
// tells from a backup, and one the next run on the dictionary knows as
// left by a run that was cut off. It fits MS-DOS's names of 8.3.
constexpr char PARTIAL_BACKUP_EXT[] = "KW$";

constexpr size_t NO_EXTENSION = static_cast<size_t>(-1);

// The backup name is at most four bytes longer than the path (".BAK"
// appended to a name without extension).
constexpr size_t BACKUP_NAME_CAPACITY = TARGET_PATH_CAPACITY + 4;

// The position of the first byte of the extension of the final path
// component, or NO_EXTENSION. The scan goes by whole characters, so ソ in
// Shift_JIS (0x83 0x5C) is no separator, and 辞 in UTF-8 (0xE8 0xBE 0x9E)
// does not take the dot after it; where the system has no double-byte
// characters, 0x83 is a character of its own and "\" after it a separator.
size_t find_extension(const char* name, PathSyntax syntax,
                      const PathCharacters& characters);

// Writes the backup name of `path`, read as `characters`, into `name`,
// which holds `capacity` bytes. 0, or -1 when it does not fit.
int make_backup_name(const char* path, const PathCharacters& characters,
                     const char* ext, PathSyntax syntax, char* name,
                     size_t capacity);
