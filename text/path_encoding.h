// The encodings a path may be in, and how long each character of it is,
// for the scans of a path that must see whole characters: the upper-casing,
// the ".BAK" test and the search for the extension.
#pragma once

#include <cstddef>

#include "platform/platform.h"

using platform::PathEncoding;

// How the bytes of a path make characters: UTF-8, or a code page of one or
// two bytes whose lead bytes are `lead_bytes` (Shift_JIS's unless the
// system gives others). A bare encoding stands for itself with Shift_JIS's
// lead bytes.
struct PathCharacters {
  PathCharacters(
      PathEncoding encoding_,
      const platform::LeadBytes& lead_bytes_ = platform::SHIFT_JIS_LEAD_BYTES)
      : encoding(encoding_), lead_bytes(lead_bytes_) {}

  PathEncoding encoding;
  platform::LeadBytes lead_bytes;
};

// True when the NUL-terminated text is well-formed UTF-8: no stray
// continuation byte, no overlong form, no surrogate, nothing above
// U+10FFFF.
bool is_valid_utf8(const char* text);

// The bytes of the character that starts at `text`, at least 1 and never
// past the terminator. In a code page of two bytes a lead byte takes the
// byte after it when that can be a second byte of Shift_JIS, even a letter
// or a backslash (テ is 0x83 0x65, ソ is 0x83 0x5C); where the system gives
// no lead bytes, every byte is a character. A byte that starts no whole
// character counts as a character of its own.
size_t character_length(const char* text, const PathCharacters& characters);

// Makes each control character of the `size` bytes at `text` one "?", in
// place, and returns the size left: C0, DEL, and in UTF-8 the C1 range
// (two bytes each). A name a message shows then cannot move the cursor,
// clear the screen or retitle the window. No Shift_JIS character holds
// such a byte, so only the control characters change.
size_t mask_control_characters(char* text, size_t size,
                               PathEncoding encoding);

// How the system the program is built for hands over a path
// (platform::NameBytes tells each system's way).
inline PathEncoding native_path_encoding([[maybe_unused]] const char* typed) {
  switch (platform::NATIVE_NAME_BYTES) {
    case platform::NameBytes::utf8:
      return PathEncoding::utf8;
    case platform::NameBytes::code_page:
      return PathEncoding::shift_jis;
    case platform::NameBytes::utf8_else_shift_jis:
      break;
  }
  return is_valid_utf8(typed) ? PathEncoding::utf8 : PathEncoding::shift_jis;
}

// Which bytes separate path components: "/" on POSIX; "\" and "/" on
// MS-DOS and Windows.
enum class PathSyntax { posix, dos };

constexpr PathSyntax NATIVE_PATH_SYNTAX =
    platform::BACKSLASH_SEPARATES_NAMES ? PathSyntax::dos : PathSyntax::posix;

inline bool is_path_separator(unsigned char byte, PathSyntax syntax) {
  return byte == '/' || (syntax == PathSyntax::dos && byte == '\\');
}

// Where the final path component starts: after the last separator, or
// after a drive ("A:") on MS-DOS and Windows. The scan goes by whole
// characters, so ソ in Shift_JIS (0x83 0x5C) is no separator.
size_t final_part_start(const char* path, PathSyntax syntax,
                        const PathCharacters& characters);
