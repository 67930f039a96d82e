// kanawarp.exe under Wine: paths with drive letters and backslashes, and
// names under any code page.
#include <gtest/gtest.h>
#include <sys/stat.h>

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

std::string upper_case_ascii(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// On Windows "\" separates the components of a path as "/" does, and a
// drive letter may lead it, before an absolute path or one relative to the
// drive's current folder. Wine's drive Z: is the root of the file system.
TEST_F(EndToEnd, WindowsPathsWithBackslashesAndDriveLetters) {
  if (!windows_program()) GTEST_SKIP() << "Windows paths";
  std::string folder = "Z:" + folder_;
  for (char& c : folder) {
    if (c == '/') c = '\\';
  }
  if (upper_case_ascii(folder).find(".BAK") != std::string::npos) {
    GTEST_SKIP() << "the temporary folder's name holds .BAK";
  }
  struct WindowsPathCase {
    std::string typed;
    std::string dictionary;  // the same files, as the test names them
    std::string backup;
  };
  const WindowsPathCase cases[] = {
      {"old.dir\\mydict", "old.dir/mydict", "old.dir/mydict.BAK"},
      {"Z:atok8you.dic", "atok8you.dic", "atok8you.BAK"},
      {folder + "\\old.dir\\user.dic", "old.dir/user.dic", "old.dir/user.BAK"},
  };
  ASSERT_EQ(mkdir(path("old.dir").c_str(), 0755), 0);
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  for (const WindowsPathCase& c : cases) {
    SCOPED_TRACE(c.typed);
    write_file(c.dictionary, original);
    RunResult result = run({c.typed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, expected("\n" + upper_case_ascii(c.typed) +
                                              " をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file(c.dictionary), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file(c.backup), original);
  }
}

// Wine in C.UTF-8 has code page 1252 for its ANSI code page, as an English
// or a European Windows; the names reach the program in UTF-16 all the same.
ChildOptions under_code_page_1252() {
  ChildOptions options;
  options.environment = {"LC_ALL=C.UTF-8"};
  return options;
}

// A kana name in a folder in Hangul, and a Greek one, are patched and backed
// up under code page 1252, which has neither. Redirected into files, the
// message is Shift_JIS, one "?" for each character code page 932 lacks (it
// has no Hangul, and of Greek no έ).
TEST_F(EndToEnd, WindowsTakesAnyNameUnderAnyCodePage) {
  if (!windows_program()) GTEST_SKIP() << "Windows code pages";
  struct Case {
    const char* typed;
    const char* dictionary;
    const char* backup;
    const char* shown;
  };
  const Case cases[] = {
      {"한글\\テスト.dic", "한글/テスト.dic", "한글/テスト.BAK",
       "??\\テスト.DIC"},
      {"Ωμέγα.dic", "Ωμέγα.dic", "Ωμέγα.BAK", "Ωμ?γα.DIC"},
  };
  ASSERT_EQ(mkdir(path("한글").c_str(), 0755), 0);
  const SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    write_file(c.dictionary, original);
    const RunResult result = run_with({c.typed}, under_code_page_1252());
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, expected("\n" + std::string(c.shown) +
                                              " をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file(c.dictionary), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file(c.backup), original);
  }
}

// Under code page 1252 é is 0xE9, which Shift_JIS would read as a lead byte
// and take the "\\" after it with it: the dictionary A (no extension) in
// the folder x.é would have been backed up over the user's own x.BAK beside
// the folder, and the user's x.KW$ taken away as a left-over. Read as its
// own characters, the name keeps the backup in the folder.
TEST_F(EndToEnd, WindowsNameIsNeverSplitAsShiftJis) {
  if (!windows_program()) GTEST_SKIP() << "Windows code pages";
  ASSERT_EQ(mkdir(path("x.é").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("Dict.Résumé").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("x.é/A", original);
  write_file("Dict.Résumé/ATOK8YOU", original);
  const Bytes own = {'o', 'w', 'n'};
  for (const char* name : {"x.BAK", "x.KW$", "Dict.BAK"}) {
    write_file(name, own);
  }
  RunResult result = run_with({"x.é\\A"}, under_code_page_1252());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\nX.?\\A をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("x.é/A.BAK"), original);
  result = run_with({"Dict.Résumé\\ATOK8YOU"}, under_code_page_1252());
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(read_file("Dict.Résumé/ATOK8YOU.BAK"), original);
  for (const char* name : {"x.BAK", "x.KW$", "Dict.BAK"}) {
    EXPECT_EQ(read_file(name), own) << name;
  }
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"x.é", "Dict.Résumé", "x.BAK", "x.KW$",
                                   "Dict.BAK"}));
}

// The backup's names are made from the name Windows opens: it drops the
// trailing dots and spaces of the last part, so "A.DIC." is A.DIC, backed
// up as A.BAK, and "B.KW$." is B.KW$, whose backup would be written under
// its own name: refused as B.KW$ is. The messages show the name as typed.
TEST_F(EndToEnd, WindowsNamesAreThoseWindowsOpens) {
  if (!windows_program()) GTEST_SKIP() << "Windows names";
  const SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  struct Case {
    const char* typed;
    const char* dictionary;
    const char* backup;
  };
  for (const Case& c :
       {Case{"A.DIC.", "A.DIC", "A.BAK"}, Case{"C.DIC . .", "C.DIC", "C.BAK"},
        Case{"old.dir\\D.", "old.dir/D", "old.dir/D.BAK"}}) {
    SCOPED_TRACE(c.typed);
    if (std::string(c.typed).find("old.dir") != std::string::npos) {
      ASSERT_EQ(mkdir(path("old.dir").c_str(), 0755), 0);
    }
    write_file(c.dictionary, original);
    const RunResult result = run({c.typed});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error, expected("\n" + upper_case_ascii(c.typed) +
                                              " をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file(c.dictionary), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file(c.backup), original);
  }
  const std::set<std::string> before = folder_entries();
  write_file("B.KW$", original);
  for (const char* typed : {"B.KW$", "B.KW$."}) {
    SCOPED_TRACE(typed);
    const RunResult result = run({typed});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              expected("バックアップファイルが作成できません。\n"));
    EXPECT_EQ(read_file("B.KW$"), original);
  }
  std::set<std::string> after = before;
  after.insert("B.KW$");
  EXPECT_EQ(folder_entries(), after);
}

// A path longer than MAX_PATH (260 characters) is reached, as the program
// hands every call the long-path prefix itself; one typed with that prefix
// ("\\\\?\\") holds a "?" and is refused as a wildcard.
TEST_F(EndToEnd, WindowsPathsPastMaxPathArePatched) {
  if (!windows_program()) GTEST_SKIP() << "Windows paths";
  std::string folder;
  std::string typed;
  for (int i = 0; i < 12; ++i) {
    const std::string part =
        "folder" + std::to_string(10 + i) + "_abcdefghijklmnopqrstuvwxyz";
    folder += (folder.empty() ? "" : "/") + part;
    typed += part + "\\";
    ASSERT_EQ(mkdir(path(folder).c_str(), 0755), 0);
  }
  typed += "atok8you.dic";
  ASSERT_GT(typed.size(), 260u);
  const SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  write_file(folder + "/atok8you.dic", original);
  RunResult result = run({typed});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error, expected("\n" + upper_case_ascii(typed) +
                                            " をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file(folder + "/atok8you.dic"),
            patched_sample_dictionary(sample));
  EXPECT_EQ(read_file(folder + "/atok8you.BAK"), original);

  std::string full = "\\\\?\\Z:" + folder_ + "/" + folder + "/atok8you.dic";
  for (char& c : full) {
    if (c == '/') c = '\\';
  }
  result = run({full});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\nワイルドカードは使用できません。\n"));
}

}  // namespace
