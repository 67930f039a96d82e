// The name of the backup: the dictionary's name with the extension of its
// final path component replaced by "BAK", or ".BAK" appended when it has
// none.
#pragma once

#include <cstddef>

#include "text/target_path.h"

constexpr char BACKUP_EXT[] = "BAK";

// Which bytes separate path components: "/" on POSIX; "\" and "/" on
// MS-DOS and Windows.
enum class PathSyntax { posix, dos };

#if defined(_WIN32) || defined(KANAWARP_MSDOS)
constexpr PathSyntax NATIVE_PATH_SYNTAX = PathSyntax::dos;
#else
constexpr PathSyntax NATIVE_PATH_SYNTAX = PathSyntax::posix;
#endif

constexpr size_t NO_EXTENSION = static_cast<size_t>(-1);

// The backup name is at most four bytes longer than the path (".BAK"
// appended to a name without extension).
constexpr size_t BACKUP_NAME_CAPACITY = TARGET_PATH_CAPACITY + 4;

// The position of the first byte of the extension of the final path
// component, or NO_EXTENSION. The scan skips the second byte of every
// double-byte character, so ソ (0x83 0x5C) is no separator.
size_t find_extension(const char* name, PathSyntax syntax);

// Writes the backup name of `path` into `name`, which holds `capacity`
// bytes. 0, or -1 when it does not fit.
int make_backup_name(const char* path, const char* ext, PathSyntax syntax,
                     char* name, size_t capacity);
