// The built program's arguments: how many it takes, and the options it
// answers.
#include <gtest/gtest.h>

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

// No argument asks for the usage text; two or more are a mistake a script
// must see (a wildcard the shell expanded, a stray word), and patch
// nothing, even where each names the dictionary.
TEST_F(EndToEnd, WrongArgumentCountShowsUsageAndChangesNothing) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("ATOK8YOU.DIC", original);
  struct CountCase {
    std::vector<std::string> arguments;
    int expected_status;
  };
  const CountCase cases[] = {
      {{}, 0},
      {{"ATOK8YOU.DIC", "ATOK8YOU.DIC"}, 1},
      {{"--", "ATOK8YOU.DIC"}, 1},
      {{"ATOK8YOU.DIC", "B.DIC", "C.DIC"}, 1},
  };
  for (const CountCase& c : cases) {
    SCOPED_TRACE(c.arguments.size());
    RunResult result = run(c.arguments);
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, expected(expected_usage_utf8()));
  }
  EXPECT_EQ(folder_entries(), std::set<std::string>{"ATOK8YOU.DIC"});
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), original);
}

// The options people type on Linux and Windows, and "/?" on Windows, answer
// on standard output, so that the usage text can be paged; a dictionary of
// such a name is still reached by a path that is not exactly the option.
TEST_F(EndToEnd, OptionsAnswerOnStandardOutputAndChangeNothing) {
  write_file("--help", make_sample_dictionary(SampleDictionary{}));
  struct OptionCase {
    const char* argument;
    std::string expected_output;
    std::string expected_error;
    int expected_status;
  };
  const std::string usage = expected(expected_usage_utf8());
  const OptionCase cases[] = {
      {"--help", usage, "", 0},
      {"-h", usage, "", 0},
      {"--version", on_stream(expected_version_line()), "", 0},
      {"/?", windows_program() ? usage : "",
       windows_program() ? ""
                         : expected("\nワイルドカードは使用できません。\n"),
       windows_program() ? 0 : 1},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.argument);
    RunResult result = run({c.argument});
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.standard_output, c.expected_output);
    EXPECT_EQ(result.standard_error, c.expected_error);
  }
  EXPECT_EQ(folder_entries(), std::set<std::string>{"--help"});

  RunResult result = run({"./--help"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\n./--HELP をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("--help"), patched_sample_dictionary(SampleDictionary{}));
  EXPECT_EQ(read_file("--help.BAK"),
            make_sample_dictionary(SampleDictionary{}));
}

}  // namespace
