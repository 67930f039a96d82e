// Names as the built program opens and shows them: double-byte Shift_JIS,
// UTF-8, characters Shift_JIS lacks, and control characters.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

// A file name as this system keeps it and takes it on the command line. The
// POSIX build takes names as bytes, so they are Shift_JIS; Wine keeps them
// in UTF-8 and hands them to the program in UTF-16.
std::string file_name(const std::string& utf8) {
  return windows_program() ? utf8 : sjis(utf8);
}

struct NameCase {
  const char* typed;  // UTF-8, as are the two below
  const char* shown;
  const char* backup;
};

// The second byte of テ (0x83 0x65) is the letter e: it must stay as it is,
// both in the name opened and in the name shown. The second byte of ソ
// (0x83 0x5C) is "\": it must not end the final path component, which
// would leave the name without extension.
const NameCase DOUBLE_BYTE_CASES[] = {
    {"テスト.dic", "テスト.DIC", "テスト.BAK"},
    {"x.ソ", "X.ソ", "x.BAK"},
    // Lead bytes from 0xE0 up: 濛 is 0xE0 0x61, 珉 0xFB 0x61, whose second
    // byte is the letter a.
    {"濛.dic", "濛.DIC", "濛.BAK"},
    {"珉x.dic", "珉X.DIC", "珉x.BAK"},
    // Half-width katakana are single bytes (ｱ is 0xB1, ﾃ 0xC3), and no
    // UTF-8 either, though 0xC3 0xBD would be ý: the name is Shift_JIS.
    {"ｱｲ.dic", "ｱｲ.DIC", "ｱｲ.BAK"},
    {"ﾃｽﾄa.dic", "ﾃｽﾄA.DIC", "ﾃｽﾄa.BAK"},
};

TEST_F(EndToEnd, DoubleByteNamesAreNotFolded) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const NameCase& c : DOUBLE_BYTE_CASES) {
    SCOPED_TRACE(c.typed);
    expect_patched_as(file_name(c.typed), c.shown, file_name(c.backup),
                      original);
  }
}

// Names as a UTF-8 system keeps them. Read as Shift_JIS, the last byte of
// 辞 (0xE8 0xBE 0x9E) and of ト (0xE3 0x83 0x88) would start a double-byte
// character and take the byte after it, a dot, a letter or a "/", with it.
// Under Wine the names reach the program in code page 932, where the same
// results follow.
const NameCase UTF8_NAME_CASES[] = {
    {"辞.dic", "辞.DIC", "辞.BAK"},
    {"テスト.dic", "テスト.DIC", "テスト.BAK"},
    {"辞a", "辞A", "辞a.BAK"},
    {"old.辞/mydict", "OLD.辞/MYDICT", "old.辞/mydict.BAK"},
};

TEST_F(EndToEnd, Utf8NamesAreScannedAsWholeCharacters) {
  if (!converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  ASSERT_EQ(mkdir(path("old.辞").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const NameCase& c : UTF8_NAME_CASES) {
    SCOPED_TRACE(c.typed);
    expect_patched_as(c.typed, c.shown, c.backup, original);
  }
}

// In the C locale every text stays Shift_JIS; a UTF-8 name is converted for
// the message, one "?" for each character that code page 932 lacks.
// Windows hands the name over in UTF-16, and its messages are the same.
TEST_F(EndToEnd, CharactersWithoutShiftJisShowAsQuestionMarksInAPipe) {
  if (!converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("한글.dic", original);
  RunResult result = run({"한글.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\n??.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("한글.BAK"), original);

  result = run({"辞😀.dic"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\n辞?.DIC は無効なパス名です。\n"));
}

// A path that is no UTF-8 as a whole (a UTF-8 folder, a file name in
// another code) is scanned as Shift_JIS. The last byte of 辞 (0x9E) is a
// lead byte there, but "/" and "." are no second bytes: they still end the
// folder name and start an extension. Were they taken into the character,
// the backup of old.辞/x would be old.BAK, outside the dictionary's folder,
// and 辞.bak/x would not be refused.
TEST_F(EndToEnd, SeparatorAfterALeadByteStillCountsInAShiftJisScan) {
  if (windows_program()) GTEST_SKIP() << "names that are no UTF-8 on Linux";
  const std::string unknown_byte = "\xFF";
  ASSERT_EQ(mkdir(path("old.辞").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("辞.bak").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("old.辞/x" + unknown_byte, original);
  write_file("辞.bak/x" + unknown_byte, original);

  RunResult result = run({"old.辞/x" + unknown_byte});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error, "\nOLD.辞/X" + unknown_byte +
                                       sjis(" をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("old.辞/x" + unknown_byte + ".BAK"), original);

  result = run({"辞.bak/x" + unknown_byte});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            sjis("\n*.BAK ファイルは指定できません。\n"));
  EXPECT_EQ(read_file("辞.bak/x" + unknown_byte), original);
  EXPECT_EQ(folder_entries(), (std::set<std::string>{"old.辞", "辞.bak"}));
}

// Names with control characters in them, which a terminal would take as
// commands: in every message that shows the name, each control character
// is one "?", and nothing else of the name changes.
struct ControlName {
  const char* label;
  std::string typed;  // the bytes the program is given
  const char* shown;  // UTF-8, as the messages show it
};

const ControlName CONTROL_NAMES[] = {
    {"Escape", "a\x1B[2Jb.dic", "A?[2JB.DIC"},
    {"CarriageReturn", "a\rb.dic", "A?B.DIC"},
    {"Bell", "a\ab.dic", "A?B.DIC"},
    {"Delete", "a\x7F" "b.dic", "A?B.DIC"},
    // U+009B, CSI, in UTF-8: two bytes for one "?".
    {"C1InUtf8", "a\xC2\x9B" "2Jb.dic", "A?2JB.DIC"},
    // The second byte of テ (0x83 0x65) is a letter that stays as it is.
    {"EscapeAndBellInShiftJis", file_name("テ\x1B]0;x\x07.dic"),
     "テ?]0;X?.DIC"},
};

// A kind of message, and what the name names to lead to it.
enum class NameNames { nothing, file, folder };

struct EchoingMessage {
  const char* label;
  NameNames names;
  SampleId id;  // the file's identification record
  mode_t mode;
  int status;
  const char* text;  // UTF-8, the name where "%s" is
  bool posix_only;   // Windows keeps no such name
};

const EchoingMessage ECHOING_MESSAGES[] = {
    {"InvalidPath", NameNames::nothing, SampleId::genuine, 0, 1,
     "\n%s は無効なパス名です。\n", false},
    {"WriteProtected", NameNames::file, SampleId::genuine, 0444, 1,
     "\n%s は書き込み禁止です。\n", true},
    {"CannotOpen", NameNames::folder, SampleId::genuine, 0755, 1,
     "\n%s をオープンできません。\n", true},
    {"NotADictionary", NameNames::file, SampleId::foreign, 0644, 255,
     "\n%s は，ATOK8YOU.DIC または，そのコピーではありません。\n", true},
    {"AlreadyPatched", NameNames::file, SampleId::marked, 0644, 255,
     "\n%s は，すでにチチンプイプイされています。\n", true},
    {"Patched", NameNames::file, SampleId::genuine, 0644, 0,
     "\n%s をチチンプイプイしました。\n", true},
};

class ControlCharactersInNames
    : public EndToEnd,
      public testing::WithParamInterface<EchoingMessage> {};

void PrintTo(const EchoingMessage& c, std::ostream* out) { *out << c.label; }

TEST_P(ControlCharactersInNames, ShowAsQuestionMarks) {
  const EchoingMessage& message = GetParam();
  if (message.posix_only && windows_program()) {
    GTEST_SKIP() << "Windows keeps no name with control characters";
  }
  if (!converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  const std::string text = message.text;
  const size_t at = text.find("%s");
  // A Windows program takes Wine's locale, whatever the row says.
  const std::vector<const char*> locales =
      windows_program() ? std::vector<const char*>{""}
                        : std::vector<const char*>{"C.UTF-8", "C"};
  for (const ControlName& name : CONTROL_NAMES) {
    for (const char* locale : locales) {
      SCOPED_TRACE(std::string(name.label) + " in the locale \"" + locale +
                   "\"");
      SampleDictionary sample;
      sample.id = message.id;
      const Bytes original = make_sample_dictionary(sample);
      if (message.names == NameNames::file) {
        write_file(name.typed, original, message.mode);
      } else if (message.names == NameNames::folder) {
        ASSERT_EQ(mkdir(path(name.typed).c_str(), message.mode), 0);
      }
      ChildOptions options;
      options.locale = locale;
      const RunResult result = run_with({name.typed}, options);
      const std::string shown =
          text.substr(0, at) + name.shown + text.substr(at + 2);
      // UTF-8 as it is, or the program's own bytes.
      const auto in_the_locale = [&](const std::string& utf8) {
        return std::strcmp(locale, "C.UTF-8") == 0 ? utf8 : expected(utf8);
      };
      EXPECT_EQ(result.status, message.status);
      EXPECT_EQ(result.standard_output,
                in_the_locale(message.status == 0 ? SAMPLE_OUTPUT : ""));
      EXPECT_EQ(result.standard_error, in_the_locale(shown));
      if (message.status == 0) {
        const std::string typed = name.typed;
        EXPECT_EQ(read_file(typed.substr(0, typed.size() - 3) + "BAK"),
                  original);
        EXPECT_EQ(read_file(typed), patched_sample_dictionary(sample));
      }
      remove_tree(folder_);
      ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ControlCharactersInNames, testing::ValuesIn(ECHOING_MESSAGES),
    [](const testing::TestParamInfo<EchoingMessage>& param) {
      return std::string(param.param.label);
    });

}  // namespace
