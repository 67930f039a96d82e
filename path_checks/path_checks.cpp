#include "path_checks/path_checks.h"

#include <cstring>

#include "text/shift_jis.h"

std::string upper_case_path(const std::string& path) {
  std::string upper = path;
  for (size_t i = 0; i < upper.size(); ++i) {
    unsigned char byte = static_cast<unsigned char>(upper[i]);
    if (is_shift_jis_lead_byte(byte)) {
      ++i;  // the second half of the character is no letter
    } else if (byte >= 'a' && byte <= 'z') {
      upper[i] = static_cast<char>(byte - 'a' + 'A');
    }
  }
  return upper;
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
  // Neither "*" nor "?" can be the second byte of a double-byte character,
  // so a plain byte scan finds them.
  if (std::strpbrk(path, "*?") != nullptr) {
    return fail_with(Message::wildcard_in_path);
  }
  target->typed = path;
  target->shown = upper_case_path(target->typed);
  // Anywhere in the path, not only as the extension: a directory OLD.BAK on
  // the way is refused too.
  if (target->shown.find(".BAK") != std::string::npos) {
    return fail_with(Message::backup_name_given);
  }
  switch (classify_access(platform, target->typed.c_str())) {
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
