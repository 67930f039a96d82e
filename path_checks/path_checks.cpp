#include "path_checks/path_checks.h"

#include <cstddef>
#include <cstring>

#include "text/path_encoding.h"

namespace {

bool starts_with(const char* text, const char* part) {
  for (; *part != '\0'; ++text, ++part) {
    if (*text != *part) return false;
  }
  return true;
}

// Whether `part` starts at one of the characters of `text`.
bool holds(const char* text, const char* part,
           const PathCharacters& characters) {
  for (; *text != '\0'; text += character_length(text, characters)) {
    if (starts_with(text, part)) return true;
  }
  return false;
}

// Whether the final path component names no file of its own: empty (the
// path ends in a separator), "." or "..". Some file systems (DOSBox-X's
// FAT driver among them) resolve "FILE\" or "FILE\." to FILE itself, and
// every name made beside such a path would lead into the dictionary.
bool names_no_file(const char* path, const PathCharacters& characters) {
  const char* last =
      path + final_part_start(path, NATIVE_PATH_SYNTAX, characters);
  const size_t dots = last[0] == '.' ? (last[1] == '.' ? 2 : 1) : 0;
  return last[dots] == '\0';
}

}  // namespace

void upper_case_path(char* path, const PathCharacters& characters) {
  for (char* p = path; *p != '\0';) {
    const size_t length = character_length(p, characters);
    if (length == 1 && *p >= 'a' && *p <= 'z') {
      *p = static_cast<char>(*p - 'a' + 'A');
    }
    p += length;  // no byte of a longer character is a letter
  }
}

AccessClass classify_access(platform::Platform& platform, const char* path) {
  using platform::AccessMode;
  if (platform.access_path(path, AccessMode::exists) != 0) {
    return AccessClass::missing;
  }
  if (platform.access_path(path, AccessMode::write) != 0) {
    return AccessClass::write_protected;
  }
  if (platform.access_path(path, AccessMode::read) != 0) {
    return AccessClass::unreadable;
  }
  return AccessClass::usable;
}

Outcome check_target_path(platform::Platform& platform, const char* path,
                          TargetPath* target) {
  target->typed = path;
  target->shown[0] = '\0';
  target->encoding = native_path_encoding(path);
  target->lead_bytes = platform.path_lead_bytes();
  // Neither "*" nor "?" can be a byte of a longer character, in Shift_JIS
  // or in UTF-8, so a plain byte scan finds them.
  if (std::strchr(path, '*') != nullptr || std::strchr(path, '?') != nullptr) {
    return fail_with(Message::wildcard_in_path);
  }
  const size_t length = std::strlen(path);
  // No system hands a program a longer argument; it could name no file.
  const bool too_long = length >= sizeof target->shown;
  const size_t kept = too_long ? sizeof target->shown - 1 : length;
  std::memcpy(target->shown, path, kept);
  target->shown[kept] = '\0';
  upper_case_path(target->shown, target->characters());
  if (too_long) return fail_with(Message::invalid_path);
  // Anywhere in the path, not only as the extension: a directory OLD.BAK on
  // the way is refused too.
  if (holds(target->shown, ".BAK", target->characters())) {
    return fail_with(Message::backup_name_given);
  }
  if (names_no_file(target->typed, target->characters())) {
    return fail_with(Message::invalid_path);
  }
  switch (classify_access(platform, target->typed)) {
    case AccessClass::missing:
      return fail_with(Message::invalid_path);
    case AccessClass::write_protected:
      return fail_with(Message::write_protected);
    case AccessClass::unreadable:
      return fail_with(Message::not_readable);
    case AccessClass::usable:
      break;
  }
  return Outcome{};
}
