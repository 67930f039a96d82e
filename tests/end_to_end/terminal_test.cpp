// The built program's texts on a terminal and a console, in the codeset of
// the locale, and without iconv.
#include <gtest/gtest.h>
#include <iconv.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

// What a terminal shows of what it was sent: control sequences (cursor
// moves, colours) and carriage returns dropped.
std::string shown_on_terminal(const std::string& sent) {
  std::string shown;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\r') continue;
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      i += 2;
      while (i < sent.size() && (sent[i] < 0x40 || sent[i] > 0x7E)) ++i;
      continue;
    }
    shown.push_back(sent[i]);
  }
  return shown;
}

// On a console the texts must read right whatever code page the console is
// set to, so the program hands them over as characters; Shift_JIS bytes
// written as they are would show as other characters on a console set to
// code page 437. Wine makes a terminal the program's console, in the code
// page of the locale (437 for C.UTF-8, 932 for ja_JP.UTF-8), and shows its
// characters on the terminal in UTF-8.
TEST_F(EndToEnd, ConsoleShowsTheTextsAsCharactersInAnyCodePage) {
  if (!windows_program()) GTEST_SKIP() << "the Windows console";
  SampleDictionary sample;
  for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(locale);
    write_file("ATOK8YOU.DIC", make_sample_dictionary(sample));
    remove_tree(path("ATOK8YOU.BAK"));
    RunResult result = run_on_terminal({"ATOK8YOU.DIC"}, locale);
    if (IsSkipped()) return;
    EXPECT_EQ(result.status, 0);
    const std::string shown = shown_on_terminal(result.standard_output);
    EXPECT_NE(shown.find("ブロックが拡張されています。以下は変更しません。"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("ATOK8YOU.DIC をチチンプイプイしました。"),
              std::string::npos)
        << shown;
    EXPECT_EQ(read_file("ATOK8YOU.DIC"), patched_sample_dictionary(sample));
  }
}

// On the console the message shows the name as typed, whatever the code
// pages (Wine in C.UTF-8: 1252 for ANSI, 437 for the console): the Hangul
// and the έ that code page 932 lacks included.
TEST_F(EndToEnd, ConsoleShowsTheNameAsTyped) {
  if (!windows_program()) GTEST_SKIP() << "the Windows console";
  ASSERT_EQ(mkdir(path("한글").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const char* name : {"한글/テスト.dic", "Ωμέγα.dic"}) {
    write_file(name, original);
  }
  struct Case {
    const char* typed;
    const char* shown;
  };
  for (const Case& c : {Case{"한글\\テスト.dic", "한글\\テスト.DIC"},
                        Case{"Ωμέγα.dic", "Ωμέγα.DIC"}}) {
    SCOPED_TRACE(c.typed);
    const RunResult result = run_on_terminal({c.typed}, "C.UTF-8");
    EXPECT_EQ(result.status, 0);
    const std::string shown = shown_on_terminal(result.standard_output);
    EXPECT_NE(shown.find(std::string(c.shown) + " をチチンプイプイしました。"),
              std::string::npos)
        << shown;
  }
  EXPECT_EQ(read_file("한글/テスト.BAK"), original);
  EXPECT_EQ(read_file("Ωμέγα.BAK"), original);
}

struct TerminalCase {
  const char* name;
  std::vector<std::string> arguments;
  // Which streams are on the terminal, in which locale.
  OnTerminal on_terminal;
  const char* locale;
  int expected_status;
  // As each stream receives it; with both on the terminal, all of it is
  // in expected_output.
  std::string expected_output;
  std::string expected_error;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

// The folder holds 辞書.dic (UTF-8), a dictionary of two blocks. In a UTF-8
// locale the terminal gets every text in UTF-8 and a UTF-8 name as typed,
// as the pipe beside it does; in the C locale both get Shift_JIS bytes.
const TerminalCase TERMINAL_CASES[] = {
    {"UsageInUtf8",
     {},
     OnTerminal::standard_error,
     "C.UTF-8",
     0,
     "",
     expected_usage_utf8()},
    {"UsageInC",
     {},
     OnTerminal::standard_error,
     "C",
     0,
     "",
     sjis(expected_usage_utf8())},
    {"Utf8NameInUtf8",
     {"辞😀.dic"},
     OnTerminal::standard_error,
     "C.UTF-8",
     1,
     "",
     "\n辞😀.DIC は無効なパス名です。\n"},
    {"Utf8NameInC",
     {"辞😀.dic"},
     OnTerminal::standard_error,
     "C",
     1,
     "",
     sjis("\n辞?.DIC は無効なパス名です。\n")},
    // A name that is no UTF-8 is Shift_JIS, converted as the texts are; a
    // byte that stands for no character shows as "?".
    {"ShiftJisNameInUtf8",
     {sjis("テスト") + "\xFF.dic"},
     OnTerminal::standard_error,
     "C.UTF-8",
     1,
     "",
     "\nテスト?.DIC は無効なパス名です。\n"},
    {"OutputOnTheTerminalInUtf8",
     {"辞書.dic"},
     OnTerminal::standard_output,
     "C.UTF-8",
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"ErrorOnTheTerminalInUtf8",
     {"辞書.dic"},
     OnTerminal::standard_error,
     "C.UTF-8",
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // A UTF-8 locale that is named but not installed: the terminal is UTF-8
    // all the same.
    {"ErrorOnTheTerminalInAUtf8LocaleNotInstalled",
     {"辞書.dic"},
     OnTerminal::standard_error,
     "xx_XX.UTF-8",
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"OutputOnTheTerminalInC",
     {"辞書.dic"},
     OnTerminal::standard_output,
     "C",
     0,
     sjis(PATCH_OUTPUT),
     sjis(PATCH_DONE)},
    {"ErrorOnTheTerminalInC",
     {"辞書.dic"},
     OnTerminal::standard_error,
     "C",
     0,
     sjis(PATCH_OUTPUT),
     sjis(PATCH_DONE)},
    // Standard output reaches the terminal before standard error.
    {"BothOnTheTerminalInUtf8",
     {"辞書.dic"},
     OnTerminal::both,
     "C.UTF-8",
     0,
     std::string(PATCH_OUTPUT) + PATCH_DONE,
     ""},
};

class OnATerminal : public EndToEnd,
                    public testing::WithParamInterface<TerminalCase> {};

TEST_P(OnATerminal, EveryStreamGetsTheLocalesCodeset) {
  if (windows_program()) GTEST_SKIP() << "POSIX terminals";
  // A UTF-8 terminal, or a name that is no ASCII, takes a conversion.
  bool converts = std::strcmp(GetParam().locale, "C") != 0;
  for (const std::string& argument : GetParam().arguments) {
    for (unsigned char byte : argument) converts = converts || byte >= 0x80;
  }
  if (converts && !converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  SampleDictionary sample;
  sample.block_count = 2;
  write_file("辞書.dic", make_sample_dictionary(sample));
  const TerminalCase& c = GetParam();
  RunResult result = run_on_terminal(c.arguments, c.locale, c.on_terminal);
  if (IsSkipped()) return;
  EXPECT_EQ(result.status, c.expected_status);
  std::string& on_terminal = c.on_terminal == OnTerminal::standard_error
                                 ? result.standard_error
                                 : result.standard_output;
  on_terminal = shown_on_terminal(on_terminal);
  EXPECT_EQ(result.standard_output, c.expected_output);
  EXPECT_EQ(result.standard_error, c.expected_error);
  if (c.expected_status == 0 && !c.arguments.empty()) {
    EXPECT_EQ(read_file("辞書.dic"), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file("辞書.BAK"), make_sample_dictionary(sample));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, OnATerminal,
                         testing::ValuesIn(TERMINAL_CASES), ByCaseName{});

// Where the C library has no conversion for code page 932, nothing is
// converted: every stream gets the texts in Shift_JIS, a UTF-8 terminal
// included, with the path as it was typed.
TEST_F(EndToEnd, WithoutIconvNothingIsConverted) {
  if (converts_code_page_932()) GTEST_SKIP() << "iconv converts here";
  SampleDictionary sample;
  sample.block_count = 2;
  write_file("辞書.dic", make_sample_dictionary(sample));
  RunResult result = run({"辞書.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            "\n辞書.DIC" + sjis(" をチチンプイプイしました。\n"));
  remove_tree(path("辞書.BAK"));
  write_file("辞書.dic", make_sample_dictionary(sample));
  result = run_on_terminal({"辞書.dic"}, "C.UTF-8", OnTerminal::standard_error);
  if (IsSkipped()) return;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, sjis(PATCH_OUTPUT));
  EXPECT_EQ(shown_on_terminal(result.standard_error),
            "\n辞書.DIC" + sjis(" をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("辞書.dic"), patched_sample_dictionary(sample));
}

}  // namespace
