/*
 * Builds what tests compare against and the inputs they feed in: text converted between UTF-8 and
 * Shift_JIS, filled-in templates, variant sample dictionaries, and an opened dictionary handle for
 * a single stage. Both text directions go through one iconv wrapper, and they differ in how they
 * treat failure. Expected text that cannot be encoded ends the test program, while text bound for
 * a failure message falls back to its raw bytes. The helpers keep no state between calls.
 */
#include "tests/support/test_support.h"

#include <iconv.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dictionary/records.h"
#include "path_checks/path_checks.h"
#include "text/text_format.h"

namespace {

// Converts between code sets with iconv; false when the text does not fit.
bool convert(const std::string& text, const char* to, const char* from,
             std::string* converted) {
  iconv_t converter = iconv_open(to, from);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    std::perror("iconv_open");
    std::abort();
  }
  // iconv takes a pointer to non-const input and advances it, so it works on a copy.
  std::string in = text;
  std::string out(in.size() * 2 + 16, '\0');
  char* in_next = in.data();
  size_t in_left = in.size();
  char* out_next = out.data();
  size_t out_left = out.size();
  // Success is the count of irreversible conversions, which may be above zero, so only -1 means
  // failure.
  bool whole = iconv(converter, &in_next, &in_left, &out_next, &out_left) !=
               static_cast<size_t>(-1);
  iconv_close(converter);
  // out_left is the unused room. After a failure this keeps the part converted so far, which
  // callers must not take for the whole text.
  out.resize(out.size() - out_left);
  *converted = out;
  return whole;
}

}  // namespace

std::string sjis(const std::string& utf8) {
  std::string converted;
  if (!convert(utf8, "CP932", "UTF-8", &converted)) {
    std::fprintf(stderr, "no Shift_JIS for: %s\n", utf8.c_str());
    std::abort();
  }
  return converted;
}

std::string readable_utf8(const std::string& sjis_text) {
  std::string converted;
  return convert(sjis_text, "UTF-8", "CP932", &converted) ? converted
                                                          : sjis_text;
}

uint64_t nth_operation(const fake::FakePlatform& probe,
                       const std::string& prefix, int nth) {
  // nth counts down only on a matching prefix, because && skips the decrement otherwise. With
  // operations open, read, read, the prefix "read" and nth 1, index 2 matches at zero and 3 is
  // returned.
  for (size_t i = 0; i < probe.operations.size(); ++i) {
    if (probe.operations[i].rfind(prefix, 0) == 0 && nth-- == 0) return i + 1;
  }
  return 0;
}

SampleDictionary other_sample() {
  SampleDictionary sample;
  sample.first_shift = 0x1357;
  return sample;
}

SampleDictionary sample_of_blocks(uint32_t count, uint32_t size) {
  SampleDictionary sample;
  sample.block_count = count;
  sample.block_size = size;
  return sample;
}

// The second entry starts INDEX_ENTRY_SIZE past index_start, and bytes must reach beyond it. The
// vector is taken by value, so the caller's stays as it was.
std::vector<unsigned char> naming_first_block_again(
    const SampleDictionary& sample, std::vector<unsigned char> bytes) {
  store_u32(bytes.data() + sample.index_start + INDEX_ENTRY_SIZE,
            block_offset(sample, 0));
  return bytes;
}

std::vector<unsigned char> naming_first_block_again(
    const SampleDictionary& sample) {
  return naming_first_block_again(sample, make_sample_dictionary(sample));
}

std::string as_string(const std::vector<unsigned char>& bytes) {
  return std::string(bytes.begin(), bytes.end());
}

std::string expected_version_line() {
  return "kanawarp " KANAWARP_VERSION "\n";
}

// The result is UTF-8, so it needs sjis() before being compared with Shift_JIS output.
std::string expected_usage_utf8() {
  const std::string dashes = "        " + std::string(62, '-') + "\n";
  // The version the build read from the program's revision keyword.
  return "KANAWARP.EXE ver." KANAWARP_VERSION
         " -- ATOK8辞書をチチンプイプイする  \n"
         "  Usage: KANAWARP <ATOK8用ユーザー辞書パス名>\n"
         "\n"
         "   注意: (1) ATOK8用ユーザ辞書は，ATOK8 に付属する ATOK8YOU.DIC "
         "をコ\n"
         "             ピーしたものを使ってください。\n"
         "         (2) チチンプイプイする前に，UT.EXE "
         "等を用いて単語登録を済ま\n"
         "             "
         "せておいてください。（登録時の読みは，下図を参照のこと）\n"
         "         (3) 一度，チチンプイプイした辞書を，再びチチンプイプイする\n"
         "             ことはできません。\n" +
         dashes +
         "        変換後読み  ン ヲ ァ ィ ゥ ェ ォ ャ ュ ョ ッ 。 「 」 、 ・ "
         "ー\n" +
         dashes +
         "        単独の読み  ◎ ◎ × × × × × × × × ◎ × ◎ ◎ × ◎ ×\n"
         "        読みの先頭  △ ◎ ○ ○ ○ ○ ○ ○ ○ ○ ◎ × ◎ ◎ × ◎ ○\n" +
         dashes +
         "        登録時読み  ヒ フ ヘ ホ マ ミ ム メ モ ヤ ユ ヨ ラ リ ル レ "
         "ロ\n" +
         dashes +
         "        * ◎ : 読みの第2字め以降に「｡ ｢ ｣ ､ ･」は使えない。\n"
         "          ○ : ◎の制限に加え，読みの第2字めに「ﾞ ﾟ ｧ ｨ ｩ ｪ ｫ ｬ ｭ ｮ "
         "ｰ」\n"
         "               が使えない。\n"
         "          △ : ◎の制限に加え，UT.EXE で他辞書へのマージができない。\n"
         "          × : この文字を読みの先頭にした単語登録はできない。\n";
}

std::string formatted(const char* text_template, const std::string& path,
                      uint32_t first, uint32_t second) {
  // Room for the template, one copy of the path, and 64 bytes for the digits of the numbers.
  std::string out(std::strlen(text_template) + path.size() + 64, '\0');
  TextBuffer text{out.data(), out.size()};
  append_formatted(text, text_template, path.c_str(), first, second);
  // Drops the unused zero bytes, which would otherwise make every comparison with real output
  // fail.
  out.resize(text.size);
  return out;
}

std::string upper_cased(std::string path) {
  // The encoding matters because the second byte of a Shift_JIS character can equal a lowercase
  // letter: テ is 0x83 0x65, and 0x65 is "e".
  upper_case_path(path.data(), native_path_encoding(path.c_str()));
  return path;
}

Outcome on_dictionary(
    platform::Platform& platform, const char* path,
    const std::function<Outcome(platform::FileHandle)>& stage) {
  platform::FileHandle dictionary = platform::NO_FILE;
  // When the open fails the stage never runs and there is no handle to close.
  if (platform.open_locked_file(path, &dictionary) != 0) {
    return fail_with(Message::cannot_open);
  }
  // The outcome is kept across the close, whose own result is dropped, so a failed close does not
  // change what the test sees.
  const Outcome outcome = stage(dictionary);
  (void)platform.close_file(dictionary);
  return outcome;
}
