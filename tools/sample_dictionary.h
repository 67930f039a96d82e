// Makes ATOK8 user dictionaries of our own for the demo, the tests and the
// benchmark: a header with the identification record and the index pointer,
// a block index and the blocks. Every byte the patch must leave alone holds
// a pattern, so that a stray write shows.
#pragma once

#include <cstdint>
#include <vector>

enum class SampleId { genuine, marked, foreign };

struct SampleDictionary {
  SampleId id = SampleId::genuine;
  uint32_t block_count = 3;  // entries before the end marker
  bool end_marker = true;    // false: the index runs on into the blocks
  uint32_t index_start = 0x100;
  uint32_t gap_before_blocks = 0;  // pattern bytes between index and blocks
  uint32_t block_size = 0x400;     // at least 6: a block holds its shift at +4
  uint16_t first_shift = 0x2A5E;
  uint64_t minimum_size = 0;  // padded with pattern bytes up to this size
};

// The offset of the first block; blocks follow one another from there.
uint32_t first_block_offset(const SampleDictionary& sample);

uint32_t block_offset(const SampleDictionary& sample, uint32_t block_index);

// The reading shift that block `block_index` (from 0) is made with.
uint16_t sample_shift(const SampleDictionary& sample, uint32_t block_index);

std::vector<unsigned char> make_sample_dictionary(
    const SampleDictionary& sample);

// The bytes the same dictionary holds once it has been patched.
std::vector<unsigned char> patched_sample_dictionary(
    const SampleDictionary& sample);
