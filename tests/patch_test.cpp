// The mark and the patch: what the walk prints and writes, and what a
// failure on the way leaves behind.
#include "dictionary/patch.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "dictionary/records.h"
#include "dictionary/stream.h"
#include "tests/support/fake_platform.h"
#include "tests/support/literal_dictionary.h"
#include "tests/support/test_support.h"

namespace {

using fake::Bytes;
using fake::FailureKind;
using fake::FakePlatform;

const TargetPath PATH{"atok8you.dic", "ATOK8YOU.DIC"};

// The patch on the run's handle of the dictionary, closed after it.
Outcome patch(FakePlatform& fs) {
  return on_dictionary(fs, PATH.typed, [&](platform::FileHandle dictionary) {
    return patch_reading_shift(fs, PATH, dictionary);
  });
}

std::string hex8(uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(value));
  return text;
}

TEST(PatchedShift, LowersBy0x12AndWraps) {
  EXPECT_EQ(patched_shift(0x2A5E), 0x2A4C);
  EXPECT_EQ(patched_shift(0x0012), 0x0000);
  EXPECT_EQ(patched_shift(0x0011), 0xFFFF);
  EXPECT_EQ(patched_shift(0x0000), 0xFFEE);
}

TEST(PatchReadingShift, ChangesOnlyTheMarkAndTheFirstShift) {
  SampleDictionary sample;
  sample.block_count = 3;
  FakePlatform fs;
  fs.add_file("atok8you.dic", make_sample_dictionary(sample));
  EXPECT_TRUE(patch(fs).passed());
  EXPECT_EQ(fs.bytes_of("atok8you.dic"), patched_sample_dictionary(sample));
  // The record as written out: "ATOK8変換用ちん" and a zero byte.
  const Bytes marked_record = {0x41, 0x54, 0x4F, 0x4B, 0x38, 0x95, 0xCF, 0x8A,
                               0xB7, 0x97, 0x70, 0x82, 0xBF, 0x82, 0xF1, 0x00};
  const Bytes& patched = fs.bytes_of("atok8you.dic");
  EXPECT_EQ(
      Bytes(patched.begin() + ID_OFFSET, patched.begin() + ID_OFFSET + ID_SIZE),
      marked_record);
  EXPECT_EQ(fs.open_handle_count(), 0);
  // The mark and the shift were made durable before the run could say so.
  EXPECT_EQ(fs.crash().at("atok8you.dic"), patched_sample_dictionary(sample));
}

TEST(PatchReadingShift, EndMarkerAloneEndsTheIndex) {
  SampleDictionary sample;
  sample.block_count = 1;
  FakePlatform fs;
  // The end entry's offset points at the first block: it is still no block.
  fs.add_file("atok8you.dic", naming_first_block_again(sample));
  EXPECT_TRUE(patch(fs).passed());
  EXPECT_EQ(fs.standard_output,
            "INDEX START: 0x00000100\n"
            "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n");
}

// More than 65535 entries: numbers keep rising in full, the notice comes
// once, and only the very first shift changes.
TEST(PatchReadingShift, LongIndexPatchesOnlyItsFirstEntry) {
  const SampleDictionary sample = sample_of_blocks(65537 + 1, 6);
  FakePlatform fs;
  fs.add_file("atok8you.dic", make_sample_dictionary(sample));
  EXPECT_TRUE(patch(fs).passed());
  EXPECT_EQ(fs.bytes_of("atok8you.dic"), patched_sample_dictionary(sample));

  const std::string& out = fs.standard_output;
  const std::string notice = sjis("\n*** ブロックが拡張されています。");
  size_t first_notice = out.find(notice);
  ASSERT_NE(first_notice, std::string::npos);
  EXPECT_EQ(out.find(notice, first_notice + 1), std::string::npos);
  EXPECT_LT(first_notice, out.find("BLOCK #002 "));
  EXPECT_EQ(out.find("->"), out.rfind("->"));
  for (const char* number :
       {"BLOCK #999 ", "BLOCK #1000 ", "BLOCK #32768 ", "BLOCK #65536 ",
        "BLOCK #65537 ", "BLOCK #65538 "}) {
    EXPECT_NE(out.find(std::string("\n") + number), std::string::npos)
        << number;
  }
}

TEST(PatchReadingShift, OffsetsNearTheTopOfThe32BitRangeDoNotWrap) {
  SampleDictionary sample;
  sample.block_count = 1;
  Bytes bytes = make_sample_dictionary(sample);
  // Offset + 4 wraps to 2 in 32 bits, which would patch the header.
  store_u32(bytes.data() + sample.index_start, 0xFFFFFFFE);
  FakePlatform fs;
  fs.add_file("atok8you.dic", bytes);
  EXPECT_EQ(patch(fs).message, Message::shift_unreachable);
  make_marked_id(bytes.data() + ID_OFFSET);
  EXPECT_EQ(fs.bytes_of("atok8you.dic"), bytes);
}

// Each failure leaves the progress text made so far and the bytes written
// so far, and nothing else.
TEST(PatchReadingShift, FailuresLeaveWhatWasDoneAndNoMore) {
  // The header, the index and each block lie further apart than a read
  // window holds, so that each is reached by a seek and a read of its own;
  // the second entry comes from what the read of the first brought in.
  constexpr uint32_t FAR = 2 * READ_WINDOW_SIZE;
  SampleDictionary sample;
  sample.block_count = 2;
  sample.index_start = FAR;
  sample.gap_before_blocks = FAR;
  sample.block_size = FAR;
  const Bytes original = make_sample_dictionary(sample);
  Bytes marked = original;
  make_marked_id(marked.data() + ID_OFFSET);
  const Bytes patched = patched_sample_dictionary(sample);
  const std::string index_line = "INDEX START: 0x" + hex8(FAR) + "\n";
  const std::string block_1 =
      "BLOCK #001 : 0x" + hex8(block_offset(sample, 0)) + "  ";
  const std::string block_1_line =
      block_1 + "( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n";
  const std::string block_2 =
      sjis("\n*** ブロックが拡張されています。以下は変更しません。***\n") +
      "BLOCK #002 : 0x" + hex8(block_offset(sample, 1)) + "  ";

  struct Case {
    const char* operation;  // the nth operation of this name fails
    int nth;
    FailureKind kind;
    Message message;
    std::string output;
    const Bytes* left;
  };
  const Case cases[] = {
      {"seek_file", 0, FailureKind::error, Message::id_rewrite_failed, "",
       &original},
      {"write_file", 0, FailureKind::error, Message::id_rewrite_failed, "",
       &original},
      // Half of the record is written and the rest finished.
      {"write_file", 0, FailureKind::short_count, Message::none,
       index_line + block_1_line + block_2 + "( YOMI SHIFT : 0x2B5E )\n",
       &patched},
      {"sync_file", 0, FailureKind::error, Message::id_rewrite_failed, "",
       &marked},
      {"seek_file", 1, FailureKind::error, Message::header_unreadable, "",
       &marked},
      {"read_file", 0, FailureKind::error, Message::index_start_unreadable, "",
       &marked},
      // A short read is read on to the end of the record.
      {"read_file", 0, FailureKind::short_count, Message::none,
       index_line + block_1_line + block_2 + "( YOMI SHIFT : 0x2B5E )\n",
       &patched},
      {"seek_file", 2, FailureKind::error, Message::index_entry_unreachable,
       index_line, &marked},
      {"read_file", 1, FailureKind::error, Message::index_entry_unreadable,
       index_line, &marked},
      {"seek_file", 3, FailureKind::error, Message::shift_unreachable,
       index_line + block_1, &marked},
      {"read_file", 2, FailureKind::error, Message::shift_unreadable,
       index_line + block_1, &marked},
      {"seek_file", 4, FailureKind::error, Message::shift_write_failed,
       index_line + block_1_line, &marked},
      {"write_file", 1, FailureKind::error, Message::shift_write_failed,
       index_line + block_1_line, &marked},
      {"sync_file", 1, FailureKind::error, Message::shift_write_failed,
       index_line + block_1_line, &patched},
      // Blocks after the first are read even though they are not changed.
      {"read_file", 3, FailureKind::error, Message::shift_unreadable,
       index_line + block_1_line + block_2, &patched},
      // Every record was made durable before the close: the run has
      // nothing to lose there.
      {"close_file", 0, FailureKind::error, Message::none,
       index_line + block_1_line + block_2 + "( YOMI SHIFT : 0x2B5E )\n",
       &patched},
  };
  for (const Case& c : cases) {
    std::string name = std::string(c.operation) + " #" + std::to_string(c.nth) +
                       (c.kind == FailureKind::error ? " error" : " short");
    FakePlatform probe;
    probe.add_file("atok8you.dic", original);
    ASSERT_TRUE(patch(probe).passed());
    FakePlatform fs;
    fs.add_file("atok8you.dic", original);
    fs.fail_at = nth_operation(probe, c.operation, c.nth);
    ASSERT_NE(fs.fail_at, 0u) << name;
    fs.failure = c.kind;
    EXPECT_EQ(patch(fs).message, c.message) << name;
    EXPECT_EQ(fs.standard_output, c.output) << name;
    // The completion message comes only after a whole run.
    EXPECT_EQ(fs.standard_error.empty(), c.message != Message::none) << name;
    EXPECT_EQ(fs.bytes_of("atok8you.dic"), *c.left) << name;
    EXPECT_EQ(fs.open_handle_count(), 0) << name;
  }
}

// Without blocks the mark is the one record written, and its sync the one
// place its late failure shows.
TEST(PatchReadingShift, MarkSyncFailureWithoutBlocksBlamesTheMark) {
  SampleDictionary sample;
  sample.block_count = 0;
  FakePlatform fs;
  fs.add_file("atok8you.dic", make_sample_dictionary(sample));
  FakePlatform probe(fs);
  ASSERT_TRUE(patch(probe).passed());
  fs.fail_at = nth_operation(probe, "sync_file");
  ASSERT_EQ(nth_operation(probe, "sync_file", 1), 0u);
  EXPECT_EQ(patch(fs).message, Message::id_rewrite_failed);
  Bytes marked = make_sample_dictionary(sample);
  make_marked_id(marked.data() + ID_OFFSET);
  EXPECT_EQ(fs.crash().at("atok8you.dic"), make_sample_dictionary(sample));
  EXPECT_EQ(fs.bytes_of("atok8you.dic"), marked);
}

// A dictionary written out byte by byte: the index start read at 0x90, four
// bytes of it, the walk and the shift as its offsets say. Cut inside the
// index start, the file fails there; cut just after it, at the first entry.
TEST(PatchReadingShift, PatchesAWrittenOutDictionary) {
  const std::vector<literal::Cut> cuts = literal::cuts();
  // What the patch reports of each, in their order.
  const Message messages[] = {Message::none, Message::index_start_unreadable,
                              Message::index_entry_unreadable};
  ASSERT_EQ(cuts.size(), std::size(messages));
  for (size_t i = 0; i < cuts.size(); ++i) {
    const literal::Cut& c = cuts[i];
    FakePlatform fs;
    fs.add_file("atok8you.dic", c.file);
    EXPECT_EQ(patch(fs).message, messages[i]) << c.name;
    EXPECT_EQ(fs.standard_output, c.output) << c.name;
    EXPECT_EQ(fs.bytes_of("atok8you.dic"), c.left) << c.name;
    EXPECT_EQ(fs.open_handle_count(), 0) << c.name;
  }
}

}  // namespace
