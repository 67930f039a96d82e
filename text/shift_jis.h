// Shift_JIS byte classes, for scans of paths that must not split a
// double-byte character.
#pragma once

// A byte that starts a double-byte character; the byte after it is its
// second half, whatever its value (テ is 0x83 0x65, ソ is 0x83 0x5C).
inline bool is_shift_jis_lead_byte(unsigned char byte) {
  return (byte >= 0x81 && byte <= 0x9F) || (byte >= 0xE0 && byte <= 0xFC);
}
