// The built program's patch: the line it shows for each block, the
// dictionary and its backup after it, a second run, and a failure
// part-way.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct PatchCase {
  const char* name;
  uint32_t block_count;
  uint16_t first_shift;
  const char* expected_output;  // UTF-8
  uint32_t gap_before_blocks = 0;
  bool first_block_twice = false;  // the second entry names the first block
  uint32_t index_start = 0x100;
};

void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

const PatchCase PATCH_CASES[] = {
    {"OneBlock", 1, 0x2A5E,
     "INDEX START: 0x00000100\n"
     "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"},
    {"ThreeBlocks", 3, 0x0011,
     "INDEX START: 0x00000100\n"
     "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x0011 -> 0xFFFF )\n"
     "\n*** ブロックが拡張されています。以下は変更しません。***\n"
     "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x0111 )\n"
     "BLOCK #003 : 0x00000A00  ( YOMI SHIFT : 0x0211 )\n"},
    {"EndMarkerFirst", 0, 0x2A5E, "INDEX START: 0x00000100\n"},
    // The second entry reads the shift the first one wrote, from a block
    // far from the header and the index.
    {"FirstBlockNamedTwice", 2, 0x2A5E,
     "INDEX START: 0x00000100\n"
     "BLOCK #001 : 0x00010200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
     "\n*** ブロックが拡張されています。以下は変更しません。***\n"
     "BLOCK #002 : 0x00010200  ( YOMI SHIFT : 0x2A4C )\n",
     0x10000, true},
    // The index over the header's first bytes: a seek to offset 0 is no
    // failure.
    {"IndexAtTheStartOfTheFile", 1, 0x2A5E,
     "INDEX START: 0x00000000\n"
     "BLOCK #001 : 0x00000100  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n",
     0, false, 0},
};

class Patches : public EndToEnd,
                public testing::WithParamInterface<PatchCase> {};

TEST_P(Patches, PatchTheDictionaryAndLeaveAFaithfulBackup) {
  SampleDictionary sample;
  sample.block_count = GetParam().block_count;
  sample.first_shift = GetParam().first_shift;
  sample.gap_before_blocks = GetParam().gap_before_blocks;
  sample.index_start = GetParam().index_start;
  Bytes original = make_sample_dictionary(sample);
  Bytes patched = patched_sample_dictionary(sample);
  if (GetParam().first_block_twice) {
    original = naming_first_block_again(sample, original);
    patched = naming_first_block_again(sample, patched);
  }
  write_file("atok8you.dic", original, 0640);
  set_modification_time(path("atok8you.dic"), 946684800, 123456700);

  RunResult result = run({"atok8you.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, expected(GetParam().expected_output));
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をチチンプイプイしました。\n"));

  EXPECT_EQ(read_file("atok8you.dic"), patched);
  EXPECT_EQ(read_file("atok8you.BAK"), original);
  struct timespec backup_time = modification_time(path("atok8you.BAK"));
  EXPECT_EQ(backup_time.tv_sec, 946684800);
  EXPECT_EQ(backup_time.tv_nsec, 123456700);
  if (!windows_program()) {
    EXPECT_EQ(permission_bits(path("atok8you.BAK")), 0640u);
  }
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"atok8you.dic", "atok8you.BAK"}));
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, Patches, testing::ValuesIn(PATCH_CASES),
                         ByCaseName{});

// A walk of thousands of blocks shows the line of every one of them, however
// the lines are handed over: many times what the output gathers at once.
TEST_F(EndToEnd, LongWalkShowsTheLineOfEveryBlock) {
  const SampleDictionary sample = sample_of_blocks(2000, 16);
  std::string output = "INDEX START: 0x00000100\n";
  for (uint32_t k = 0; k < sample.block_count; ++k) {
    char line[100];
    if (k == 0) {
      std::snprintf(line, sizeof line,
                    "BLOCK #001 : 0x%08X  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n",
                    static_cast<unsigned>(block_offset(sample, k)));
    } else {
      std::snprintf(line, sizeof line,
                    "BLOCK #%03u : 0x%08X  ( YOMI SHIFT : 0x%04X )\n", k + 1,
                    static_cast<unsigned>(block_offset(sample, k)),
                    static_cast<unsigned>(sample_shift(sample, k)));
    }
    output += line;
    if (k == 0) output += "\n*** ブロックが拡張されています。以下は変更しません。***\n";
  }
  ASSERT_GT(output.size(), size_t{64} << 10);
  write_file("A.DIC", make_sample_dictionary(sample));

  RunResult result = run({"A.DIC"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.standard_output == expected(output))
      << result.standard_output.size() << " bytes of standard output, "
      << expected(output).size() << " expected";
  EXPECT_EQ(result.standard_error,
            expected("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
}

TEST_F(EndToEnd, PatchedDictionaryIsRefusedOnTheSecondRun) {
  SampleDictionary sample;
  write_file("ATOK8YOU.DIC", make_sample_dictionary(sample));
  ASSERT_EQ(run({"ATOK8YOU.DIC"}).status, 0);
  const Bytes backup = read_file("ATOK8YOU.BAK");
  struct timespec backup_time = modification_time(path("ATOK8YOU.BAK"));

  RunResult result = run({"ATOK8YOU.DIC"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(
      result.standard_error,
      expected("\nATOK8YOU.DIC は，すでにチチンプイプイされています。\n"));
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), patched_sample_dictionary(sample));
  // The first run's backup is the only way back; it must not be replaced.
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), backup);
  EXPECT_EQ(modification_time(path("ATOK8YOU.BAK")).tv_nsec,
            backup_time.tv_nsec);
}

// A failure in the second block: the first is patched already, and the
// message follows the progress made, in order, on a shared stream.
TEST_F(EndToEnd, LateFailureKeepsItsPlaceAfterTheProgress) {
  SampleDictionary sample;
  sample.block_count = 2;
  Bytes bytes = make_sample_dictionary(sample);
  const uint32_t past_the_end = static_cast<uint32_t>(bytes.size());
  store_u32(bytes.data() + sample.index_start + INDEX_ENTRY_SIZE, past_the_end);
  write_file("ATOK8YOU.DIC", bytes);

  RunResult result = run({"ATOK8YOU.DIC"}, Streams::shared);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(
      result.standard_output,
      expected("INDEX START: 0x00000100\n"
               "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
               "\n*** ブロックが拡張されています。以下は変更しません。***\n"
               "BLOCK #002 : 0x00000A00  "
               "\nATOK8YOU.DIC の読みシフト値を正しく読み出せません。\n"));
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), bytes);
  make_marked_id(bytes.data() + ID_OFFSET);
  store_u16(bytes.data() + block_offset(sample, 0) + READING_SHIFT_POSITION,
            0x2A4C);
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), bytes);
}

}  // namespace
