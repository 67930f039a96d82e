// The module's table of code page 932, made at build time, against the
// host's iconv, one byte and one pair at a time: a table that slipped by a
// line, or lost a character, shows here as the first place it differs.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstdint>
#include <string>

#include "platform/wasi/shift_jis_table.h"

namespace {

using platform::wasi::DOUBLE_BYTE_CHARACTERS;
using platform::wasi::NO_CHARACTER;
using platform::wasi::SINGLE_BYTE_CHARACTERS;

// The character iconv makes of `bytes` alone, or NO_CHARACTER when it
// refuses them or makes more or less than one character of them.
uint16_t iconv_character(iconv_t converter, const std::string& bytes) {
  (void)iconv(converter, nullptr, nullptr, nullptr, nullptr);
  char* in = const_cast<char*>(bytes.data());
  size_t in_left = bytes.size();
  char32_t out[4] = {};
  char* out_next = reinterpret_cast<char*>(out);
  size_t out_left = sizeof out;
  if (iconv(converter, &in, &in_left, &out_next, &out_left) ==
          static_cast<size_t>(-1) ||
      in_left != 0 ||
      iconv(converter, nullptr, nullptr, &out_next, &out_left) ==
          static_cast<size_t>(-1) ||
      sizeof out - out_left != sizeof(char32_t) || out[0] > 0xFFFF) {
    return NO_CHARACTER;
  }
  return static_cast<uint16_t>(out[0]);
}

class ShiftJisTable : public testing::Test {
 protected:
  void SetUp() override {
    converter_ = iconv_open("UTF-32LE", "CP932");
    ASSERT_NE(converter_, reinterpret_cast<iconv_t>(-1))
        << "the host's iconv has no code page 932";
  }
  void TearDown() override {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
  }
  iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
};

TEST_F(ShiftJisTable, EveryByteIsIconvsCharacter) {
  for (unsigned byte = 0; byte < 256; ++byte) {
    const std::string bytes(1, static_cast<char>(byte));
    ASSERT_EQ(SINGLE_BYTE_CHARACTERS[byte], iconv_character(converter_, bytes))
        << "byte " << byte;
  }
}

TEST_F(ShiftJisTable, EveryPairIsIconvsCharacter) {
  int mapped = 0;
  for (unsigned lead = 0; lead < 256; ++lead) {
    for (unsigned trail = 0x40; trail <= 0xFC; ++trail) {
      const int index = platform::wasi::double_byte_index(
          static_cast<unsigned char>(lead), static_cast<unsigned char>(trail));
      if (index < 0) continue;
      const std::string bytes{static_cast<char>(lead), static_cast<char>(trail)};
      const uint16_t expected = iconv_character(converter_, bytes);
      ASSERT_EQ(DOUBLE_BYTE_CHARACTERS[index], expected)
          << "bytes " << std::hex << lead << " " << trail;
      if (expected != NO_CHARACTER) ++mapped;
    }
  }
  // The table holds the program's texts: at least JIS X 0208's kanji,
  // kana and symbols (some 6,900), not only the empty entries.
  EXPECT_GT(mapped, 6800);
}

TEST(ShiftJisTableIndex, OnlyPairsOfCodePage932HaveAPlace) {
  EXPECT_EQ(platform::wasi::double_byte_index(0x81, 0x40), 0);
  EXPECT_EQ(platform::wasi::double_byte_index(0xFC, 0xFC),
            static_cast<int>(platform::wasi::LEAD_BYTE_COUNT *
                             platform::wasi::TRAIL_BYTE_COUNT) - 1);
  EXPECT_EQ(platform::wasi::double_byte_index(0xA0, 0x40), -1);
  EXPECT_EQ(platform::wasi::double_byte_index(0x81, 0x3F), -1);
  EXPECT_EQ(platform::wasi::double_byte_index(0x81, 0xFD), -1);
}

}  // namespace
