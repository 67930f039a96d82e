#include "path_checks/path_checks.h"

#include <cstddef>
#include <cstring>

#include "text/shift_jis.h"

namespace {

bool starts_with(const char* text, const char* part) {
  for (; *part != '\0'; ++text, ++part) {
    if (*text != *part) return false;
  }
  return true;
}

bool holds(const char* text, const char* part) {
  for (; *text != '\0'; ++text) {
    if (starts_with(text, part)) return true;
  }
  return false;
}

}  // namespace

void upper_case_path(char* path) {
  for (char* p = path; *p != '\0'; ++p) {
    unsigned char byte = static_cast<unsigned char>(*p);
    if (is_shift_jis_lead_byte(byte)) {
      if (p[1] == '\0') break;
      ++p;  // the second half of the character is no letter
    } else if (byte >= 'a' && byte <= 'z') {
      *p = static_cast<char>(byte - 'a' + 'A');
    }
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
  // Neither "*" nor "?" can be the second byte of a double-byte character,
  // so a plain byte scan finds them.
  if (std::strchr(path, '*') != nullptr || std::strchr(path, '?') != nullptr) {
    return fail_with(Message::wildcard_in_path);
  }
  const size_t length = std::strlen(path);
  // No system hands a program a longer argument; it could name no file.
  const bool too_long = length >= sizeof target->shown;
  const size_t kept = too_long ? sizeof target->shown - 1 : length;
  std::memcpy(target->shown, path, kept);
  target->shown[kept] = '\0';
  upper_case_path(target->shown);
  if (too_long) return fail_with(Message::invalid_path);
  // Anywhere in the path, not only as the extension: a directory OLD.BAK on
  // the way is refused too.
  if (holds(target->shown, ".BAK"))
    return fail_with(Message::backup_name_given);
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
