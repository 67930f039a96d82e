// tools/pc98_floppy, the release's D88 and FDI copies of the 2HD floppy:
// every byte of both headers against the values written out here, the
// sectors where each format puts them, and each way it can fail: a
// non-zero status, a message, and no image left.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/real_files.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr size_t SECTOR = 1024;
constexpr size_t RAW_SIZE = 77 * 2 * 8 * SECTOR;  // 1261568

// Each sector starts with its own number, the rest a pattern that differs
// from one sector to the next.
Bytes raw_image(size_t size = RAW_SIZE) {
  Bytes raw(size);
  for (size_t i = 0; i < size; ++i) {
    const size_t sector = i / SECTOR;
    raw[i] = static_cast<unsigned char>(i % SECTOR == 0   ? sector
                                        : i % SECTOR == 1 ? sector >> 8
                                                          : i * 7 + sector);
  }
  return raw;
}

uint32_t u32(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (int k = 3; k >= 0; --k) {
    value = value << 8 | static_cast<unsigned char>(bytes[at + k]);
  }
  return value;
}

class Pc98Floppy : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_temporary_folder("floppy");
    streams_ = make_temporary_folder("floppy-streams");
    ASSERT_FALSE(folder_.empty());
    ASSERT_FALSE(streams_.empty());
  }
  void TearDown() override {
    remove_tree(folder_);
    remove_tree(streams_);
    if (!program_folder_.empty()) remove_tree(program_folder_);
  }

  void write_raw(const std::string& name, const Bytes& bytes) {
    std::ofstream out(folder_ + "/" + name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out);
  }

  ChildResult run(const std::vector<std::string>& arguments,
                  const ChildOptions& options = {}) {
    std::vector<std::string> words{program_};
    words.insert(words.end(), arguments.begin(), arguments.end());
    return run_child(words, folder_, streams_, options);
  }

  // The image the tool makes in `format` of the raw sectors `raw`, as
  // read back; the tool must say nothing.
  std::string converted(const std::string& format, const Bytes& raw) {
    write_raw("RAW.HDM", raw);
    const ChildResult result = run({format, "RAW.HDM", "OUT.IMG"});
    EXPECT_EQ(result.status, 0) << result.standard_error;
    EXPECT_EQ(result.standard_output + result.standard_error, "");
    return read_whole(folder_ + "/OUT.IMG");
  }

  bool exists(const std::string& name) const {
    struct stat status {};
    return lstat((folder_ + "/" + name).c_str(), &status) == 0;
  }

  std::string folder_;
  std::string streams_;
  // The tool run, and the folder of its copy when it is one.
  std::string program_ = KANAWARP_PC98_FLOPPY;
  std::string program_folder_;
};

TEST_F(Pc98Floppy, FdiIsItsHeaderAndTheRawSectors) {
  const Bytes raw = raw_image();
  const std::string image = converted("fdi", raw);
  ASSERT_EQ(image.size(), 4096 + RAW_SIZE);
  // Eight numbers: none, the type (90h: 2HD), the header's size, the
  // sectors' size, bytes a sector, sectors a track, heads, cylinders;
  // every other byte of the 4096 is reserved and zero.
  const uint32_t fields[] = {0, 0x90, 4096, 1261568, 1024, 8, 2, 77};
  for (size_t k = 0; k < 8; ++k) EXPECT_EQ(u32(image, 4 * k), fields[k]) << k;
  for (size_t at = 32; at < 4096; ++at) {
    ASSERT_EQ(image[at], '\0') << "reserved byte " << at;
  }
  EXPECT_TRUE(image.compare(4096, RAW_SIZE,
                            std::string(raw.begin(), raw.end())) == 0);
}

TEST_F(Pc98Floppy, D88HasEveryTrackAndSectorHeader) {
  const Bytes raw = raw_image();
  const std::string image = converted("d88", raw);
  // A header of 2B0h, then 154 tracks of 8 sectors, each 16 + 1024 bytes.
  constexpr size_t TRACK = 8 * (16 + 1024);
  ASSERT_EQ(image.size(), 0x2B0 + 154 * TRACK);
  // The name (17 bytes), 9 reserved, the write protection: all zero.
  for (size_t at = 0; at < 0x1B; ++at) EXPECT_EQ(image[at], '\0') << at;
  EXPECT_EQ(static_cast<unsigned char>(image[0x1B]), 0x20);  // 2HD
  EXPECT_EQ(u32(image, 0x1C), 0x2B0 + 154 * TRACK);
  // 164 track offsets: the 154 tracks, then none.
  for (size_t track = 0; track < 164; ++track) {
    EXPECT_EQ(u32(image, 0x20 + 4 * track),
              track < 154 ? 0x2B0 + track * TRACK : 0)
        << "track " << track;
  }
  for (size_t track = 0; track < 154; ++track) {
    for (size_t sector = 0; sector < 8; ++sector) {
      const size_t at = 0x2B0 + track * TRACK + sector * (16 + 1024);
      const std::string where =
          "track " + std::to_string(track) + " sector " +
          std::to_string(sector);
      // Cylinder, head, sector (from 1), size code 3 (1024 bytes), 8
      // sectors in the track, double density, not deleted, status 0, five
      // reserved, 1024 bytes of data.
      const unsigned char expected[16] = {
          static_cast<unsigned char>(track / 2),
          static_cast<unsigned char>(track % 2),
          static_cast<unsigned char>(sector + 1),
          3, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
      ASSERT_EQ(image.compare(at, 16,
                              std::string(expected, expected + 16)),
                0)
          << where;
      const size_t raw_at = (track * 8 + sector) * SECTOR;
      ASSERT_EQ(image.compare(at + 16, SECTOR,
                              std::string(raw.begin() + raw_at,
                                          raw.begin() + raw_at + SECTOR)),
                0)
          << where;
    }
  }
}

// Every failure ends with a status other than 0, says so on standard
// error, and leaves no image behind.
TEST_F(Pc98Floppy, FailuresLeaveNoImage) {
  write_raw("RAW.HDM", raw_image());
  write_raw("SHORT.HDM", raw_image(RAW_SIZE - 1));
  write_raw("LONG.HDM", raw_image(RAW_SIZE + 1));
  ASSERT_EQ(mkdir((folder_ + "/LOCKED").c_str(), 0555), 0);
  ASSERT_EQ(symlink("/dev/full", (folder_ + "/FULL").c_str()), 0);
  ChildOptions small_files;
  small_files.file_size_limit = 65536;  // a write past it fails
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    ChildOptions options;
    int status;
    const char* image;  // what must not be there after the run
  };
  const Case cases[] = {
      {"no arguments", {}, {}, 2, nullptr},
      {"one word short", {"fdi", "RAW.HDM"}, {}, 2, nullptr},
      {"one word more", {"fdi", "RAW.HDM", "OUT.FDI", "MORE"}, {}, 2,
       "OUT.FDI"},
      {"unknown format", {"hdm", "RAW.HDM", "OUT.IMG"}, {}, 2, "OUT.IMG"},
      {"no raw image", {"d88", "NONE.HDM", "OUT.D88"}, {}, 1, "OUT.D88"},
      {"raw image a byte short", {"d88", "SHORT.HDM", "OUT.D88"}, {}, 1,
       "OUT.D88"},
      {"raw image a byte long", {"fdi", "LONG.HDM", "OUT.FDI"}, {}, 1,
       "OUT.FDI"},
      {"no output folder", {"fdi", "RAW.HDM", "NONE/OUT.FDI"}, {}, 1,
       "NONE"},
      {"a write that fails", {"d88", "RAW.HDM", "OUT.D88"}, small_files, 1,
       "OUT.D88"},
      {"a device that is full", {"fdi", "RAW.HDM", "FULL"}, {}, 1, nullptr},
  };
  for (const Case& c : cases) {
    const ChildResult result = run(c.arguments, c.options);
    EXPECT_EQ(result.status, c.status) << c.name;
    EXPECT_EQ(result.standard_output, "") << c.name;
    EXPECT_NE(result.standard_error, "") << c.name;
    if (c.image != nullptr) {
      EXPECT_FALSE(exists(c.image)) << c.name;
    }
  }
  // A close that fails (a late write error) is told by its own reason.
  ChildOptions failing_close;
  failing_close.environment = {
      std::string("LD_PRELOAD=") + KANAWARP_INJECTED_FAULTS,
      "KANAWARP_FAULT=close_eio", "ASAN_OPTIONS=verify_asan_link_order=0"};
  const ChildResult closed = run({"fdi", "RAW.HDM", "OUT.FDI"}, failing_close);
  EXPECT_EQ(closed.status, 1);
  EXPECT_EQ(closed.standard_output, "");
  EXPECT_EQ(closed.standard_error,
            "OUT.FDI: " + std::string(std::strerror(EIO)) + "\n");
  EXPECT_FALSE(exists("OUT.FDI"));
  // When the write fails too, its reason is the one told.
  ChildOptions failing_both = failing_close;
  failing_both.file_size_limit = 65536;
  const ChildResult both = run({"d88", "RAW.HDM", "OUT.D88"}, failing_both);
  EXPECT_EQ(both.status, 1);
  EXPECT_EQ(both.standard_error,
            "OUT.D88: " + std::string(std::strerror(EFBIG)) + "\n");
  EXPECT_FALSE(exists("OUT.D88"));

  // The device is still there, the link to it too.
  struct stat status {};
  EXPECT_EQ(stat("/dev/full", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
  EXPECT_TRUE(exists("FULL"));

  // A folder this user may not write in (root may write in any, so it
  // runs the tool as nobody, on a copy nobody may reach).
  if (getuid() == 0) {
    const std::string why_not = copy_program_for_ordinary_user(
        KANAWARP_PC98_FLOPPY, &program_folder_, &program_);
    if (!why_not.empty()) GTEST_SKIP() << why_not;
  }
  ChildOptions ordinary;
  ordinary.as_ordinary_user = getuid() == 0;
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  const ChildResult locked =
      run({"fdi", "RAW.HDM", "LOCKED/OUT.FDI"}, ordinary);
  EXPECT_EQ(locked.status, 1);
  EXPECT_NE(locked.standard_error, "");
  EXPECT_FALSE(exists("LOCKED/OUT.FDI"));
}

}  // namespace
