#include "backup/backup_name.h"

#include "text/shift_jis.h"

namespace {

bool is_separator(unsigned char byte, PathSyntax syntax) {
  return byte == '/' || (syntax == PathSyntax::dos && byte == '\\');
}

}  // namespace

size_t find_extension(const std::string& name, PathSyntax syntax) {
  size_t last_dot = NO_EXTENSION;
  size_t last_separator = NO_EXTENSION;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(name[i]);
    if (is_shift_jis_lead_byte(byte)) {
      ++i;
    } else if (byte == '.') {
      last_dot = i;
    } else if (is_separator(byte, syntax)) {
      last_separator = i;
    }
  }
  if (last_dot == NO_EXTENSION) return NO_EXTENSION;
  // A dot before the last separator belongs to a directory name.
  if (last_separator != NO_EXTENSION && last_dot < last_separator) {
    return NO_EXTENSION;
  }
  return last_dot + 1;
}

std::string make_backup_name(const std::string& path, const char* ext,
                             PathSyntax syntax) {
  size_t extension = find_extension(path, syntax);
  if (extension == NO_EXTENSION) return path + "." + ext;
  return path.substr(0, extension) + ext;
}
