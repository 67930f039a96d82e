// The built program on a dictionary written out byte by byte
// (tests/support/literal_dictionary.h): both streams, the exit status and the
// bytes of the dictionary and its backup, against bytes written out too.
// Run with the end-to-end tests, under the same environment
// (tests/support/program_runs.h).
#include "tests/support/literal_dictionary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"

namespace {

using literal::Bytes;

std::string as_text(const Bytes& bytes) {
  // Built from the range, not from a C string, so the zero bytes in the dictionary do not end the
  // text.
  return std::string(bytes.begin(), bytes.end());
}

TEST(LiteralDictionary, IsPatchedWhereItsOffsetsSay) {
  const std::vector<literal::Cut> cuts = literal::cuts();
  // What the run ends with on each, in their order.
  struct Ending {
    int status;
    const char* error_utf8;
  };
  const Ending endings[] = {
      {0, "\nATOK8YOU.DIC をチチンプイプイしました。\n"},
      {255, "\nATOK8YOU.DIC のインデックス部情報を正しく読み出せません。\n"},
      {255, "\nATOK8YOU.DIC の第1ブロック部情報を正しく読み出せません。\n"},
  };
  ASSERT_EQ(cuts.size(), std::size(endings));
  for (size_t i = 0; i < cuts.size(); ++i) {
    const literal::Cut& c = cuts[i];
    const std::string folder = make_temporary_folder("literal");
    const std::string streams = make_temporary_folder("literal-streams");
    ASSERT_FALSE(folder.empty());
    ASSERT_FALSE(streams.empty());
    write_file(folder + "/ATOK8YOU.DIC", c.file);
    ASSERT_FALSE(HasFatalFailure()) << c.name;
    const ChildResult result =
        run_child(program_words({"ATOK8YOU.DIC"}), folder, streams);
    EXPECT_EQ(result.status, endings[i].status) << c.name;
    EXPECT_EQ(result.standard_output, on_stream(c.output)) << c.name;
    EXPECT_EQ(result.standard_error, on_stream(sjis(endings[i].error_utf8)))
        << c.name << ": " << readable_utf8(result.standard_error);
    EXPECT_EQ(read_whole(folder + "/ATOK8YOU.DIC"), as_text(c.left))
        << c.name;
    EXPECT_EQ(read_whole(folder + "/ATOK8YOU.BAK"), as_text(c.file))
        << c.name;
    remove_tree(folder);
    remove_tree(streams);
  }
}

}  // namespace
