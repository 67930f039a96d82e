/*
 * Builds a dictionary image in memory from a SampleDictionary, and the image expected after
 * patching. The whole buffer is first filled with a pattern computed from each byte's offset, then
 * the title, identification, index pointer, index entries and block shifts are written over it.
 * The index and the blocks take their positions from the same offset functions, so they agree. The
 * patched image is built by the same routine and then altered, so the two differ only in what is
 * changed there.
 */
#include "tools/sample_dictionary.h"

#include <algorithm>
#include <cstring>

#include "dictionary/records.h"
#include "text/texts.h"

namespace {

// 7 is odd, so any 256 consecutive offsets give 256 different values: 3, 10, 17 and so on.
unsigned char pattern_byte(uint64_t offset) {
  return static_cast<unsigned char>((offset * 7 + 3) & 0xFF);
}

// The title at the start of the header, for the eye only.
const char HEADER_TITLE[] = "kanawarp sample ATOK8 user dictionary";

}  // namespace

uint32_t first_block_offset(const SampleDictionary& sample) {
  uint64_t entries = uint64_t{sample.block_count} + (sample.end_marker ? 1 : 0);
  uint64_t index_end = sample.index_start + entries * INDEX_ENTRY_SIZE +
                       sample.gap_before_blocks;
  // Rounds up to a multiple of 0x100: 0x101 becomes 0x200, while 0x200 stays.
  return static_cast<uint32_t>((index_end + 0xFF) & ~uint64_t{0xFF});
}

uint32_t block_offset(const SampleDictionary& sample, uint32_t block_index) {
  return first_block_offset(sample) + block_index * sample.block_size;
}

uint16_t sample_shift(const SampleDictionary& sample, uint32_t block_index) {
  // Successive blocks differ in the high byte: 0x2A5E, 0x2B5E, 0x2C5E by default, wrapping at 16
  // bits.
  return static_cast<uint16_t>(sample.first_shift + block_index * 0x100);
}

std::vector<unsigned char> make_sample_dictionary(
    const SampleDictionary& sample) {
  uint64_t blocks_end = first_block_offset(sample) +
                        uint64_t{sample.block_count} * sample.block_size;
  uint64_t size =
      std::max<uint64_t>({blocks_end, sample.minimum_size,
                          HEADER_INDEX_OFFSET + 4, sample.index_start});
  std::vector<unsigned char> bytes(size);
  for (uint64_t i = 0; i < size; ++i) bytes[i] = pattern_byte(i);

  std::memcpy(bytes.data(), HEADER_TITLE, sizeof HEADER_TITLE - 1);
  unsigned char* id = bytes.data() + ID_OFFSET;
  if (sample.id == SampleId::marked) {
    make_marked_id(id);
  } else {
    std::memcpy(id, GENUINE_ID, ID_TEXT_SIZE);
    if (sample.id == SampleId::foreign) id[5] = 'X';  // "ATOK8X..."
  }
  store_u32(bytes.data() + HEADER_INDEX_OFFSET, sample.index_start);

  uint64_t entry = sample.index_start;
  for (uint32_t k = 0; k < sample.block_count; ++k, entry += INDEX_ENTRY_SIZE) {
    store_u32(bytes.data() + entry, block_offset(sample, k));
    // Bytes 4 to 9 keep their pattern; the end marker holds anything else.
    store_u16(bytes.data() + entry + INDEX_ENTRY_END_MARKER_POSITION,
              static_cast<uint16_t>(k & 0x7FFF));
  }
  // The loop left entry just past the last block's entry, or at index_start when there are no
  // blocks.
  if (sample.end_marker) {
    // The end marker alone ends the index, whatever the offset says.
    store_u32(bytes.data() + entry, 0xDEADBEEF);
    store_u16(bytes.data() + entry + INDEX_ENTRY_END_MARKER_POSITION,
              INDEX_END_MARKER);
  }
  for (uint32_t k = 0; k < sample.block_count; ++k) {
    store_u16(bytes.data() + block_offset(sample, k) + READING_SHIFT_POSITION,
              sample_shift(sample, k));
  }
  return bytes;
}

std::vector<unsigned char> patched_sample_dictionary(
    const SampleDictionary& sample) {
  std::vector<unsigned char> bytes = make_sample_dictionary(sample);
  make_marked_id(bytes.data() + ID_OFFSET);
  // Without blocks there is no shift to lower, and only the identification changes.
  if (sample.block_count > 0) {
    store_u16(bytes.data() + block_offset(sample, 0) + READING_SHIFT_POSITION,
              static_cast<uint16_t>(sample.first_shift - SHIFT_DELTA));
  }
  return bytes;
}
