// The name of the backup: the dictionary's name with the extension of its
// final path component replaced by "BAK", or ".BAK" appended when it has
// none.
#pragma once

#include <cstddef>
#include <string>

constexpr char BACKUP_EXT[] = "BAK";

// Which bytes separate path components: "/" on POSIX; "\" and "/" on
// MS-DOS and Windows.
enum class PathSyntax { posix, dos };

#ifdef _WIN32
constexpr PathSyntax NATIVE_PATH_SYNTAX = PathSyntax::dos;
#else
constexpr PathSyntax NATIVE_PATH_SYNTAX = PathSyntax::posix;
#endif

constexpr size_t NO_EXTENSION = std::string::npos;

// The position of the first byte of the extension of the final path
// component, or NO_EXTENSION. The scan skips the second byte of every
// double-byte character, so ソ (0x83 0x5C) is no separator.
size_t find_extension(const std::string& name, PathSyntax syntax);

std::string make_backup_name(const std::string& path, const char* ext,
                             PathSyntax syntax);
