// The records of an ATOK8 user dictionary that kanawarp reads or writes;
// every other byte of the file passes through untouched. Integers on disk
// are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

// The identification record: "ATOK8変換用辞書", or "ATOK8変換用ちん" and a
// zero byte once the file has been patched.
constexpr uint32_t ID_OFFSET = 0x40;
constexpr size_t ID_SIZE = 16;
constexpr size_t ID_TEXT_SIZE = 15;  // byte 15 is a terminator position
constexpr size_t ID_MARK_POSITION = 11;
constexpr size_t ID_MARK_SIZE = 4;

// The offset of the block index, as a 32-bit value.
constexpr uint32_t HEADER_INDEX_OFFSET = 0x90;
constexpr size_t INDEX_START_SIZE = 4;

// One entry of the block index. The index has no count: it runs to the
// first entry whose end marker is 0xFFFF.
constexpr size_t INDEX_ENTRY_SIZE = 12;
constexpr size_t INDEX_ENTRY_END_MARKER_POSITION = 10;
constexpr uint16_t INDEX_END_MARKER = 0xFFFF;

// The reading shift is a 16-bit word at byte 4 of a block.
constexpr uint32_t READING_SHIFT_POSITION = 4;
constexpr size_t READING_SHIFT_SIZE = 2;
constexpr uint16_t SHIFT_DELTA = 0x12;

struct IndexEntry {
  uint32_t block_offset;
  uint16_t end_marker;
};

inline uint16_t load_u16(const unsigned char* bytes) {
  return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

inline uint32_t load_u32(const unsigned char* bytes) {
  return static_cast<uint32_t>(load_u16(bytes)) |
         (static_cast<uint32_t>(load_u16(bytes + 2)) << 16);
}

inline void store_u16(unsigned char* bytes, uint16_t value) {
  bytes[0] = static_cast<unsigned char>(value & 0xFF);
  bytes[1] = static_cast<unsigned char>(value >> 8);
}

inline void store_u32(unsigned char* bytes, uint32_t value) {
  store_u16(bytes, static_cast<uint16_t>(value & 0xFFFF));
  store_u16(bytes + 2, static_cast<uint16_t>(value >> 16));
}

inline IndexEntry decode_index_entry(const unsigned char* bytes) {
  return IndexEntry{load_u32(bytes),
                    load_u16(bytes + INDEX_ENTRY_END_MARKER_POSITION)};
}

// The identification record as it is after the patch.
void make_marked_id(unsigned char record[ID_SIZE]);
