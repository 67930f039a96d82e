// A prepared text keeps the layout of the last text it made: whatever the
// numbers that follow, wider or narrower, it must give what the template
// gives filled in afresh.
#include "text/text_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "text/path_encoding.h"
#include "text/texts.h"

namespace {

std::string formatted(const char* text_template, uint32_t first,
                      uint32_t second, size_t capacity = 256) {
  std::vector<char> storage(capacity + 1);  // never empty: data() is a buffer
  TextBuffer out{storage.data(), capacity};
  append_formatted(out, text_template, nullptr, first, second);
  return std::string(out.bytes, out.size);
}

std::string prepared_text(PreparedText& prepared, uint32_t first,
                          uint32_t second, uint32_t third = 0,
                          size_t capacity = 256) {
  std::vector<char> storage(capacity + 1);  // never empty: data() is a buffer
  TextBuffer out{storage.data(), capacity};
  append_prepared(out, prepared, first, second, third);
  return std::string(out.bytes, out.size);
}

TEST(PreparedText, GivesWhatTheTemplateGivesForNumbersOfEveryWidth) {
  using Values = std::vector<std::pair<uint32_t, uint32_t>>;
  // Up and down across the widths, each on one prepared text in turn.
  const Values block_numbers = {
      {1, 0x200},      {999, 0x10},        {1000, 0xFFFFFFFF}, {999, 0},
      {10000, 0x1234}, {4294967295u, 0x5}, {0, 0x6},           {12, 0x7}};
  const Values widths = {{0, 0},         {9, 0xF},     {10, 0x10},
                         {0, 0},         {99, 0x1},    {123, 0x123},
                         {12345, 0xABCDE}, {4294967295u, 0xFFFFFFFF},
                         {7, 0}};
  const struct {
    const char* text_template;
    const Values* values;
  } cases[] = {
      {BLOCK_TEXT, &block_numbers},
      {SHIFT_TEXT, &block_numbers},  // only the first number is used
      {"[%d|%X]", &widths},          // no width: as many digits as needed
      {"%02d%04X", &widths},         // numbers side by side
      {UNCHANGED_TEXT, &widths},     // no number at all
      // No stencil for these: filled in afresh.
      {"%s=%d", &widths},
      {"%d %d %d %d", &widths},
      {"a text longer than any stencil holds, with a number at its end: %d",
       &widths},
  };
  for (const auto& c : cases) {
    PreparedText prepared = prepare_text(c.text_template);
    for (const auto& [first, second] : *c.values) {
      EXPECT_EQ(prepared_text(prepared, first, second),
                formatted(c.text_template, first, second))
          << c.text_template << " " << first << " " << second;
    }
  }
}

// The walk fills in the line of an unchanged block, three texts, at once.
TEST(PreparedText, TakesAThirdNumber) {
  const std::string joined =
      std::string(BLOCK_TEXT) + SHIFT_TEXT + UNCHANGED_TEXT;
  PreparedText prepared = prepare_text(joined.c_str());
  for (uint32_t block : {2u, 999u, 1000u, 65536u, 10u}) {
    const uint32_t offset = block * 0x10;
    const uint32_t shift = 0xFFFF - block;
    EXPECT_EQ(prepared_text(prepared, block, offset, shift),
              formatted(BLOCK_TEXT, block, offset) +
                  formatted(SHIFT_TEXT, shift, 0) +
                  formatted(UNCHANGED_TEXT, 0, 0))
        << block;
  }
}

TEST(PreparedText, IsCutOffWhereTheBufferEndsAsAnyText) {
  PreparedText prepared = prepare_text(BLOCK_TEXT);
  for (size_t capacity : {0, 1, 8, 24, 25, 26}) {
    EXPECT_EQ(prepared_text(prepared, 1234, 0xABC, 0, capacity),
              formatted(BLOCK_TEXT, 1234, 0xABC, capacity))
        << capacity;
  }
}

// A path's control characters are masked by its own encoding: C1 is a
// pair of bytes in UTF-8 only, and in Shift_JIS the same bytes are
// characters (ﾂ, and a double-byte one whose lead byte is 0x85).
struct MaskCase {
  const char* name;
  std::string path;
  PathEncoding encoding;
  std::string shown;
};

TEST(MaskControlCharacters, MakesEachOneQuestionMarkByThePathsEncoding) {
  const MaskCase cases[] = {
      {"escape sequence", "A\x1B[2J", PathEncoding::utf8, "A?[2J"},
      {"every C0, and DEL", std::string("\x01\t\r\n\x1F\x7F", 6),
       PathEncoding::utf8, "??????"},
      {"CSI in UTF-8", "A\xC2\x9B" "2J", PathEncoding::utf8, "A?2J"},
      {"the first and last of C1", "\xC2\x80\xC2\x9F", PathEncoding::utf8,
       "??"},
      {"no-break space is no control", "\xC2\xA0", PathEncoding::utf8,
       "\xC2\xA0"},
      {"the same bytes in Shift_JIS", "\xC2\x85\x40\xC2\x9B",
       PathEncoding::shift_jis, "\xC2\x85\x40\xC2\x9B"},
      {"テ then DEL", "\x83\x65\x7F", PathEncoding::shift_jis, "\x83\x65?"},
      {"a lead byte before an escape", "\x81\x1B", PathEncoding::shift_jis,
       "\x81?"},
  };
  for (const MaskCase& c : cases) {
    std::string path = c.path;
    const size_t size =
        mask_control_characters(path.data(), path.size(), c.encoding);
    EXPECT_EQ(path.substr(0, size), c.shown) << c.name;
  }
}

}  // namespace
