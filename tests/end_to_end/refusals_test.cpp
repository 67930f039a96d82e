// Paths and standard streams the built program refuses, with one message
// and nothing touched.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using StandardStreams = EndToEnd;

struct RefusalCase {
  const char* name;
  const char* argument;
  const char* expected_error;  // UTF-8
  int expected_status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Each case runs in a folder holding a genuine ATOK8YOU.DIC (0644), a
// read-only READONLY.DIC (0444), a foreign FOREIGN.DIC, NEARLY.DIC whose
// record holds three of the mark's four bytes, a directory DIR.DIC,
// a read-only directory READONLY.DIR (0555) and a dictionary inside a
// directory OLD.BAK. Wine shows a file or directory without write bits with
// the read-only attribute.
const RefusalCase REFUSAL_CASES[] = {
    {"Wildcard", "atok8you.d?c", "\nワイルドカードは使用できません。\n", 1},
    {"WildcardBeforeBakName", "*.bak", "\nワイルドカードは使用できません。\n",
     1},
    {"BakName", "atok8you.bak", "\n*.BAK ファイルは指定できません。\n", 1},
    {"BakDirectory", "old.bak/atok8you.dic",
     "\n*.BAK ファイルは指定できません。\n", 1},
    // The last byte of 辞 in UTF-8 (0x9E) would start a Shift_JIS character.
    {"Utf8BakName", "辞.Bak", "\n*.BAK ファイルは指定できません。\n", 1},
    {"Missing", "missing.dic", "\nMISSING.DIC は無効なパス名です。\n", 1},
    {"ReadOnly", "readonly.dic", "\nREADONLY.DIC は書き込み禁止です。\n", 1},
    {"Directory", "dir.dic", "\nDIR.DIC をオープンできません。\n", 1},
    {"ReadOnlyDirectory", "readonly.dir",
     "\nREADONLY.DIR は書き込み禁止です。\n", 1},
    {"Foreign", "foreign.dic",
     "\nFOREIGN.DIC は，ATOK8YOU.DIC または，そのコピーではありません。\n",
     255},
    // Where the mark goes, ち and one more byte of ん: not the mark.
    {"ThreeBytesOfTheMark", "nearly.dic",
     "\nNEARLY.DIC は，ATOK8YOU.DIC または，そのコピーではありません。\n", 255},
};

class Refusals : public EndToEnd,
                 public testing::WithParamInterface<RefusalCase> {};

TEST_P(Refusals, RefuseWithOneMessageAndTouchNothing) {
  // Lower-case names, so that the program must open the path as typed and
  // show it upper-cased.
  SampleDictionary foreign;
  foreign.id = SampleId::foreign;
  write_file("atok8you.dic", make_sample_dictionary(SampleDictionary{}));
  write_file("readonly.dic", make_sample_dictionary(SampleDictionary{}), 0444);
  write_file("foreign.dic", make_sample_dictionary(foreign));
  Bytes nearly = make_sample_dictionary(SampleDictionary{});
  const unsigned char three_bytes_of_the_mark[] = {0x82, 0xBF, 0x82};
  std::memcpy(nearly.data() + ID_OFFSET + ID_MARK_POSITION,
              three_bytes_of_the_mark, sizeof three_bytes_of_the_mark);
  write_file("nearly.dic", nearly);
  ASSERT_EQ(mkdir(path("dir.dic").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("readonly.dir").c_str(), 0555), 0);
  ASSERT_EQ(mkdir(path("old.bak").c_str(), 0755), 0);
  write_file("old.bak/atok8you.dic",
             make_sample_dictionary(SampleDictionary{}));
  const std::set<std::string> before = folder_entries();

  RunResult result = run({GetParam().argument});
  EXPECT_EQ(result.status, GetParam().expected_status);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, expected(GetParam().expected_error));
  EXPECT_EQ(folder_entries(), before);
  EXPECT_EQ(read_file("atok8you.dic"),
            make_sample_dictionary(SampleDictionary{}));
  EXPECT_EQ(read_file("readonly.dic"),
            make_sample_dictionary(SampleDictionary{}));
}

INSTANTIATE_TEST_SUITE_P(Paths, Refusals, testing::ValuesIn(REFUSAL_CASES),
                         ByCaseName{});

// With standard output closed, the dictionary opened next would take its
// number: the progress lines must not land in the file. The index is long
// enough for them to be written while the dictionary is open. (Under Wine
// the Windows program gets no standard output handle then.)
TEST_F(StandardStreams, ClosedOutputIsNeverTheDictionary) {
  const SampleDictionary sample = sample_of_blocks(5000, 8);
  write_file("ATOK8YOU.DIC", make_sample_dictionary(sample));
  ChildOptions options;
  options.standard_output = StreamTarget::closed;
  RunResult result = run_with({"ATOK8YOU.DIC"}, options);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), patched_sample_dictionary(sample));
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), make_sample_dictionary(sample));
}

// A standard stream that is the old backup, a partial backup or the
// dictionary itself is refused before anything changes: the run would cut
// or replace the file under the stream, or read and patch it at once.
TEST_F(StandardStreams, ThatIsOneOfTheRunsFilesIsRefused) {
  // Wine gives a stream it inherits from Linux no volume of a drive, so
  // its file is told from no file by the program there.
  if (windows_program()) GTEST_SKIP() << "POSIX only";
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  const Bytes old(100, 0x55);
  struct Case {
    const char* name;
    const char* input_from;
    const char* output_to;
    const char* error_added_to;
  };
  const Case cases[] = {
      {"> A.BAK", "", "A.BAK", ""},
      {"> A.KW$", "", "A.KW$", ""},
      {"< A.DIC", "A.DIC", "", ""},
      // Its message would land in the dictionary: the status alone tells.
      {"2>> A.DIC", "", "", "A.DIC"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file("A.DIC", original);
    write_file("A.BAK", old);
    ChildOptions options;
    if (*c.input_from != '\0') options.standard_input = path(c.input_from);
    options.standard_output_to = c.output_to;
    options.standard_error_added_to = c.error_added_to;
    const RunResult result = run_with({"A.DIC"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              *c.error_added_to != '\0' ? "" : expected(NO_BACKUP_TEXT));
    EXPECT_EQ(read_file("A.DIC"), original);
    // The shell's ">" emptied the file before the run; the run left it so.
    EXPECT_EQ(read_file("A.BAK"),
              std::string(c.output_to) == "A.BAK" ? Bytes{} : old);
    std::set<std::string> names = {"A.DIC", "A.BAK"};
    if (std::string(c.output_to) == "A.KW$") {
      names.insert("A.KW$");
      EXPECT_EQ(read_file("A.KW$"), Bytes{});
    }
    EXPECT_EQ(folder_entries(), names);
  }
}

TEST_F(EndToEnd, FifoIsRefusedWithoutWaiting) {
  if (windows_program()) GTEST_SKIP() << "POSIX FIFO";
  ASSERT_EQ(mkfifo(path("atok8you.dic").c_str(), 0644), 0);
  RunResult result = run({"atok8you.dic"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をオープンできません。\n"));
}

}  // namespace
