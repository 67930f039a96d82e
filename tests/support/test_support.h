// Helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "tests/support/fake_platform.h"
#include "text/outcome.h"
#include "tools/sample_dictionary.h"

// Names each case of a parameterized test by its field `name`, as
// INSTANTIATE_TEST_SUITE_P's last argument.
struct ByCaseName {
  template <typename Case>
  std::string operator()(const testing::TestParamInfo<Case>& info) const {
    return info.param.name;
  }
};

// The path encodings, short for the rows of a table of cases.
constexpr platform::PathEncoding SJIS = platform::PathEncoding::shift_jis;
constexpr platform::PathEncoding UTF8 = platform::PathEncoding::utf8;

// The Shift_JIS (code page 932) bytes of a UTF-8 text, so that expected
// output is written as it reads.
std::string sjis(const std::string& utf8);

// The UTF-8 reading of Shift_JIS bytes, for failure messages; the bytes as
// they are when they are no Shift_JIS.
std::string readable_utf8(const std::string& sjis_text);

// The number (from 1, as FakePlatform::fail_at counts) of the nth (from 0)
// operation that `probe` logged starting with `prefix`, or 0 if none.
uint64_t nth_operation(const fake::FakePlatform& probe,
                       const std::string& prefix, int nth = 0);

std::string as_string(const std::vector<unsigned char>& bytes);

// A second dictionary beside the default sample: its first block's shift
// differs, so that the bytes of a file tell which of the two it is.
SampleDictionary other_sample();

// A sample of `count` blocks of `size` bytes each: a long index, and a
// walk of many lines, in a small file.
SampleDictionary sample_of_blocks(uint32_t count, uint32_t size);

// The sample's bytes (as made, or patched) with the index's second entry
// naming the first block again: a block the walk reaches twice, or, in an
// index of one block, an end marker that points at a block.
std::vector<unsigned char> naming_first_block_again(
    const SampleDictionary& sample, std::vector<unsigned char> bytes);
std::vector<unsigned char> naming_first_block_again(
    const SampleDictionary& sample);

// A template of the texts file filled in, as the program fills it.
std::string formatted(const char* text_template, const std::string& path,
                      uint32_t first = 0, uint32_t second = 0);

// The path as the path checks upper-case it, read as this system reads it.
std::string upper_cased(std::string path);

// The usage text as the program must print it, built from the readings.
std::string expected_usage_utf8();

// What the program prints when asked for its version.
std::string expected_version_line();

// Runs a stage as the run does, on the run's one handle of `path`: opened
// for update and locked first, closed after the stage. The stage's
// outcome, or Message::cannot_open when the file cannot be opened so.
Outcome on_dictionary(
    platform::Platform& platform, const char* path,
    const std::function<Outcome(platform::FileHandle)>& stage);
