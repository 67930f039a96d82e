#include "backup/backup_name.h"

#include <cstring>

#include "text/path_encoding.h"

size_t find_extension(const char* name, PathSyntax syntax,
                      const PathCharacters& characters) {
  // Only the final component's dot counts: one before it belongs to a
  // folder's name.
  size_t last_dot = NO_EXTENSION;
  for (size_t i = final_part_start(name, syntax, characters); name[i] != '\0';
       i += character_length(name + i, characters)) {
    if (name[i] == '.') last_dot = i;
  }
  return last_dot == NO_EXTENSION ? NO_EXTENSION : last_dot + 1;
}

int make_backup_name(const char* path, const PathCharacters& characters,
                     const char* ext, PathSyntax syntax, char* name,
                     size_t capacity) {
  const size_t extension = find_extension(path, syntax, characters);
  // The name is kept up to its extension, or whole with a "." after it.
  const size_t kept = extension == NO_EXTENSION ? std::strlen(path) : extension;
  const size_t dot = extension == NO_EXTENSION ? 1 : 0;
  const size_t ext_size = std::strlen(ext);
  if (kept + dot + ext_size + 1 > capacity) return -1;
  std::memcpy(name, path, kept);
  if (dot != 0) name[kept] = '.';
  std::memcpy(name + kept + dot, ext, ext_size + 1);
  return 0;
}
