// Code page 932 in Unicode, as the host's iconv has it, for the module's
// texts and for a name that is no UTF-8: the table is made at build time
// (make_shift_jis_table.sh), since wasi-libc converts nothing into or out
// of code page 932.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::wasi {

constexpr uint16_t NO_CHARACTER = 0xFFFF;

// Lead bytes 0x81 to 0x9F and 0xE0 to 0xFC; second bytes 0x40 to 0xFC.
constexpr size_t LEAD_BYTE_COUNT = 60;
constexpr size_t TRAIL_BYTE_COUNT = 189;

extern const uint16_t SINGLE_BYTE_CHARACTERS[256];
extern const uint16_t DOUBLE_BYTE_CHARACTERS[LEAD_BYTE_COUNT *
                                             TRAIL_BYTE_COUNT];

// The table's place of a pair of bytes, or -1 for one that is no pair.
inline int double_byte_index(unsigned char lead, unsigned char trail) {
  int row = -1;
  if (lead >= 0x81 && lead <= 0x9F) row = lead - 0x81;
  if (lead >= 0xE0 && lead <= 0xFC) row = lead - 0xE0 + 31;
  if (row < 0 || trail < 0x40 || trail > 0xFC) return -1;
  return row * static_cast<int>(TRAIL_BYTE_COUNT) + (trail - 0x40);
}

}  // namespace platform::wasi
