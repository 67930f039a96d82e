// The dictionary stream's read cache: every read gives the file's bytes as
// they are, whatever the windows held, and every failure of the system
// still reaches the caller.
#include "dictionary/stream.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/run.h"
#include "dictionary/records.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_support.h"

namespace {

using fake::Bytes;
using fake::FakePlatform;

Bytes pattern(size_t size) {
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<unsigned char>((i * 131 + i / 256) & 0xFF);
  }
  return bytes;
}

Bytes slice(const Bytes& bytes, uint64_t offset, size_t size) {
  return Bytes(bytes.begin() + static_cast<ptrdiff_t>(offset),
               bytes.begin() + static_cast<ptrdiff_t>(offset + size));
}

class StreamTest : public testing::Test {
 protected:
  void open(Bytes bytes, platform::OpenMode mode = platform::OpenMode::read) {
    file_bytes = std::move(bytes);
    fs.add_file("d.dic", file_bytes);
    platform::FileHandle file = platform::NO_FILE;
    ASSERT_EQ(fs.open_file("d.dic", mode, &file), 0);
    attach_dictionary(fs, file, &stream);
  }
  void TearDown() override {
    if (stream.file != platform::NO_FILE) (void)fs.close_file(stream.file);
  }

  Bytes read_at(uint64_t offset, size_t size, int64_t* count) {
    Bytes bytes(size, 0);
    *count = read_dictionary_at(stream, offset, bytes.data(), size);
    if (*count >= 0) bytes.resize(static_cast<size_t>(*count));
    return bytes;
  }

  FakePlatform fs;
  Bytes file_bytes;
  DictionaryStream stream;
};

// Two interleaved runs of records, as the walk reads the index and the
// blocks, with records that straddle the windows' ends and a record larger
// than a window.
TEST_F(StreamTest, InterleavedRecordsReadAsTheFileHoldsThem) {
  open(pattern(5 * READ_WINDOW_SIZE));
  const uint64_t far = 2 * READ_WINDOW_SIZE + 7;
  for (uint64_t k = 0; k < 400; ++k) {
    int64_t count = 0;
    EXPECT_EQ(read_at(k * 12, 12, &count), slice(file_bytes, k * 12, 12));
    EXPECT_EQ(count, 12);
    EXPECT_EQ(read_at(far + k * 10, 2, &count),
              slice(file_bytes, far + k * 10, 2));
  }
  int64_t count = 0;
  EXPECT_EQ(read_at(3, READ_WINDOW_SIZE + 5, &count),
            slice(file_bytes, 3, READ_WINDOW_SIZE + 5));
}

TEST_F(StreamTest, EndOfFileAndSeekLimitAreTold) {
  open(pattern(100));
  int64_t count = 0;
  EXPECT_EQ(read_at(90, 10, &count), slice(file_bytes, 90, 10));
  // Held in part by the window just filled: the rest is looked for anew.
  EXPECT_EQ(read_at(95, 12, &count), slice(file_bytes, 95, 5));
  EXPECT_EQ(read_at(1000, 2, &count), Bytes{});
  EXPECT_EQ(count, 0);
  read_at(SEEK_LIMIT - 1, 2, &count);
  EXPECT_EQ(count, 0);
  read_at(SEEK_LIMIT, 2, &count);
  EXPECT_EQ(count, -1);
}

TEST_F(StreamTest, WrittenBytesAreReadBack) {
  open(pattern(3 * READ_WINDOW_SIZE), platform::OpenMode::update);
  int64_t count = 0;
  read_at(0, 12, &count);                     // fills a window
  read_at(2 * READ_WINDOW_SIZE, 12, &count);  // and the other
  const Bytes written = {0xAB, 0xCD, 0xEF};
  ASSERT_EQ(write_dictionary_at(stream, 10, written.data(), written.size()), 3);
  EXPECT_EQ(read_at(10, 3, &count), written);
  EXPECT_EQ(read_at(8, 6, &count), (Bytes{file_bytes[8], file_bytes[9], 0xAB,
                                          0xCD, 0xEF, file_bytes[13]}));
  EXPECT_EQ(read_at(2 * READ_WINDOW_SIZE, 12, &count),
            slice(file_bytes, 2 * READ_WINDOW_SIZE, 12));
}

// A record outside both windows is reached by a seek and a read of its
// own; each of them can fail.
TEST_F(StreamTest, FailuresOfTheSystemReachTheCaller) {
  struct Case {
    const char* operation;
    fake::FailureKind kind;
    int64_t expected_count;
  };
  const Case cases[] = {
      {"seek_file", fake::FailureKind::error, -1},
      {"read_file", fake::FailureKind::error, 0},
      {"read_file", fake::FailureKind::short_count, 12},  // read again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    FakePlatform fresh;
    fresh.add_file("d.dic", pattern(3 * READ_WINDOW_SIZE));
    DictionaryStream s;
    platform::FileHandle file = platform::NO_FILE;
    ASSERT_EQ(fresh.open_file("d.dic", platform::OpenMode::read, &file), 0);
    attach_dictionary(fresh, file, &s);
    unsigned char bytes[12];
    ASSERT_EQ(read_dictionary_at(s, 0, bytes, 12), 12);
    fresh.fail_at = fresh.operation_count + (c.operation[0] == 's' ? 1 : 2);
    fresh.failure = c.kind;
    EXPECT_EQ(read_dictionary_at(s, 2 * READ_WINDOW_SIZE, bytes, 12),
              c.expected_count);
    EXPECT_EQ(fresh.operations[fresh.fail_at - 1], c.operation);
    EXPECT_EQ(s.read_failed, c.kind == fake::FailureKind::error &&
                                 c.operation[0] == 'r');
    (void)fresh.close_file(file);
  }
}

// The index may name the first block again: the walk then reports the
// shift it has just written, not the one it read before.
TEST(StreamInRun, WalkSeesItsOwnWrite) {
  SampleDictionary sample;
  sample.block_count = 2;
  FakePlatform fs;
  fs.add_file("atok8you.dic", naming_first_block_again(sample));
  const char* args[] = {"kanawarp", "atok8you.dic"};
  EXPECT_EQ(run_program(fs, 2, args), 0);
  EXPECT_EQ(fs.standard_output,
            sjis("INDEX START: 0x00000100\n"
                 "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
                 "\n*** ブロックが拡張されています。以下は変更しません。***\n"
                 "BLOCK #002 : 0x00000200  ( YOMI SHIFT : 0x2A4C )\n"));
}

// A system may hand over fewer bytes than a record holds: the stream reads
// on, into the rest of its window, until the record is whole. Each read of
// the run is cut short in turn, to every length under the largest record,
// the identification; the file is larger than a window, so that a read on
// has more to give than the window holds.
TEST(StreamInRun, RecordsCutShortAnywhereAreReadWhole) {
  SampleDictionary sample;
  sample.minimum_size = 3 * READ_WINDOW_SIZE;
  FakePlatform tree;
  tree.add_file("atok8you.dic", make_sample_dictionary(sample));
  const char* args[] = {"kanawarp", "atok8you.dic"};
  FakePlatform probe(tree);
  ASSERT_EQ(run_program(probe, 2, args), 0);
  for (size_t n = 0; n < probe.operations.size(); ++n) {
    if (probe.operations[n] != "read_file") continue;
    for (size_t piece = 1; piece < ID_SIZE; ++piece) {
      SCOPED_TRACE("read " + std::to_string(n + 1) + " moves " +
                   std::to_string(piece) + " bytes");
      FakePlatform fs(tree);
      fs.fail_at = n + 1;
      fs.failure = fake::FailureKind::short_count;
      fs.short_read_size = piece;
      EXPECT_EQ(run_program(fs, 2, args), 0);
      EXPECT_EQ(fs.bytes_of("atok8you.dic"), patched_sample_dictionary(sample));
      EXPECT_EQ(fs.bytes_of("atok8you.BAK"), make_sample_dictionary(sample));
    }
  }
}

}  // namespace
