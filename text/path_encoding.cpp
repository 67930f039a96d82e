#include "text/path_encoding.h"

namespace {

// The second byte of a double-byte character. Neither "/" nor "." nor the
// terminator is one, so a lead byte before them stands alone.
bool is_shift_jis_trail_byte(unsigned char byte) {
  return (byte >= 0x40 && byte <= 0x7E) || (byte >= 0x80 && byte <= 0xFC);
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 character at `text`, or 0 when none
// starts there. The second byte's range rules out overlong forms,
// surrogates and code points above U+10FFFF.
size_t utf8_length(const unsigned char* text) {
  const unsigned char lead = text[0];
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char second_min = 0x80;
  unsigned char second_max = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return 0;
  }
  if (text[1] < second_min || text[1] > second_max) return 0;
  // The terminator is no continuation byte, so the scan stops at it.
  for (size_t i = 2; i < length; ++i) {
    if (!is_continuation(text[i])) return 0;
  }
  return length;
}

}  // namespace

bool is_valid_utf8(const char* text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    const size_t length = utf8_length(p);
    if (length == 0) return false;
    p += length;
  }
  return true;
}

size_t character_length(const char* text, const PathCharacters& characters) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (characters.encoding == PathEncoding::utf8) {
    const size_t length = utf8_length(p);
    return length == 0 ? 1 : length;
  }
  return characters.lead_bytes.holds(p[0]) && is_shift_jis_trail_byte(p[1]) ? 2
                                                                            : 1;
}

size_t mask_control_characters(char* text, size_t size,
                               PathEncoding encoding) {
  auto* p = reinterpret_cast<unsigned char*>(text);
  size_t kept = 0;
  for (size_t i = 0; i < size; ++i) {
    const unsigned char byte = p[i];
    if (byte < 0x20 || byte == 0x7F) {
      p[kept++] = '?';
    } else if (encoding == PathEncoding::utf8 && byte == 0xC2 &&
               i + 1 < size && p[i + 1] >= 0x80 && p[i + 1] <= 0x9F) {
      p[kept++] = '?';
      ++i;
    } else {
      p[kept++] = byte;
    }
  }
  return kept;
}

size_t final_part_start(const char* path, PathSyntax syntax,
                        const PathCharacters& characters) {
  size_t start = 0;
  if (syntax == PathSyntax::dos && path[0] != '\0' && path[1] == ':') {
    start = 2;
  }
  for (size_t i = start; path[i] != '\0';
       i += character_length(path + i, characters)) {
    if (is_path_separator(static_cast<unsigned char>(path[i]), syntax)) {
      start = i + 1;
    }
  }
  return start;
}
