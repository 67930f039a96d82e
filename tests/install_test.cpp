// `cmake --install` of this build into a fresh prefix: the tree holds the
// program and its manual pages and nothing else, and the installed program
// runs.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/real_files.h"
#include "tests/support/test_support.h"

namespace {

// Every entry under `root`, folders included, as paths relative to it.
void list_tree(const std::string& root, const std::string& relative,
               std::set<std::string>* entries) {
  // The empty relative path stands for the root itself, so names at the top get no leading slash:
  // with root "/p", the entry "man" in "share" is opened under "/p/share" and listed as
  // "share/man".
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(folder.c_str());
  // A folder that cannot be opened adds nothing, so a missing prefix shows up as an empty set.
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Following either of these would make the recursion run in circles or climb out of the root.
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    entries->insert(path);
    struct stat status {};
    // lstat does not follow links, so a symbolic link to a folder is listed but never entered.
    if (lstat((root + "/" + path).c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
      list_tree(root, path, entries);
    }
  }
  closedir(dir);
}

class InstallTree : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_temporary_folder("install");
    // Stops before an empty name would turn the prefix into "/prefix", at the root of the real
    // file system.
    ASSERT_FALSE(folder_.empty());
    prefix_ = folder_ + "/prefix";
    scratch_ = make_temporary_folder("install-streams");
    ASSERT_FALSE(scratch_.empty());
  }

  void TearDown() override {
    remove_tree(folder_);
    remove_tree(scratch_);
  }

  // Runs a program with no standard input, its output caught in files.
  ChildResult run(const std::vector<std::string>& words) {
    return run_child(words, folder_, scratch_);
  }

  // A failed ASSERT returns from this method alone, so tests call it inside
  // ASSERT_NO_FATAL_FAILURE to stop as well.
  void install() {
    ChildResult installed = run(
        {KANAWARP_CMAKE, "--install", KANAWARP_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(installed.status, 0)
        << installed.standard_output << installed.standard_error;
  }

  std::string folder_;
  // Only named in SetUp, not created there, so what the tree holds comes from the install.
  std::string prefix_;
  std::string scratch_;
};

TEST_F(InstallTree, HoldsTheProgramAndItsManualPagesOnly) {
  ASSERT_NO_FATAL_FAILURE(install());
  std::set<std::string> entries;
  list_tree(prefix_, "", &entries);
  const std::set<std::string> expected = {
      "bin",          "bin/kanawarp",      "share",
      "share/man",    "share/man/man1",    "share/man/man1/kanawarp.1",
      "share/man/ja", "share/man/ja/man1", "share/man/ja/man1/kanawarp.1",
  };
  // Equality of the sets catches an extra entry as well as a missing one.
  EXPECT_EQ(entries, expected);
  // Owner, group and others must all be able to execute it: 0755 passes, 0744 leaves only 0100 and
  // fails.
  EXPECT_EQ(permission_bits(prefix_ + "/bin/kanawarp") & 0111, 0111u);
  for (const char* page : {"man1/kanawarp.1", "ja/man1/kanawarp.1"}) {
    const std::string installed = prefix_ + "/share/man/" + page;
    EXPECT_EQ(permission_bits(installed), 0644u) << page;
    EXPECT_EQ(read_whole(installed),
              read_whole(std::string(KANAWARP_MAN_DIR) + "/" + page));
  }
}

TEST_F(InstallTree, InstalledProgramShowsItsUsage) {
  ASSERT_NO_FATAL_FAILURE(install());
  ChildResult result = run({prefix_ + "/bin/kanawarp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, "");
  // The usage text is expected in Shift_JIS, on standard error, even though the status is 0.
  EXPECT_EQ(result.standard_error, sjis(expected_usage_utf8()));
}

}  // namespace
