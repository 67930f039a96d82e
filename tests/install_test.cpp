// `cmake --install` of this build into a fresh prefix: the tree holds the
// program and its manual page and nothing else, and the installed program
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

#include "tests/test_support.h"

namespace {

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

mode_t permission_bits(const std::string& path) {
  struct stat status {};
  if (stat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

// Every entry under `root`, folders included, as paths relative to it.
void list_tree(const std::string& root, const std::string& relative,
               std::set<std::string>* entries) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = relative.empty() ? name : relative + "/" + name;
    entries->insert(path);
    struct stat status {};
    if (lstat((root + "/" + path).c_str(), &status) == 0 &&
        S_ISDIR(status.st_mode)) {
      list_tree(root, path, entries);
    }
  }
  closedir(dir);
}

void remove_tree(const std::string& path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    if (DIR* dir = opendir(path.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") remove_tree(path + "/" + name);
      }
      closedir(dir);
    }
    rmdir(path.c_str());
  } else {
    unlink(path.c_str());
  }
}

struct RunResult {
  int status = -1;
  std::string standard_output;
  std::string standard_error;
};

class InstallTree : public testing::Test {
 protected:
  void SetUp() override {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/kanawarp-install.XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr) << std::strerror(errno);
    folder_ = name.data();
    prefix_ = folder_ + "/prefix";
  }

  void TearDown() override { remove_tree(folder_); }

  // Runs a program with no standard input, its output caught in files.
  RunResult run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    const std::string out_path = folder_ + "/stdout";
    const std::string err_path = folder_ + "/stderr";
    pid_t child = fork();
    if (child == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 ||
          dup2(err, 2) < 0 || chdir(folder_.c_str()) != 0) {
        _exit(127);
      }
      execv(argv[0], argv.data());
      _exit(127);
    }
    RunResult result;
    int wait_status = 0;
    if (child < 0 || waitpid(child, &wait_status, 0) != child) {
      ADD_FAILURE() << "could not run " << words.front();
      return result;
    }
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status)
                                           : 128 + WTERMSIG(wait_status);
    result.standard_output = read_whole(out_path);
    result.standard_error = read_whole(err_path);
    return result;
  }

  void install() {
    RunResult installed = run(
        {KANAWARP_CMAKE, "--install", KANAWARP_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(installed.status, 0)
        << installed.standard_output << installed.standard_error;
  }

  std::string folder_;
  std::string prefix_;
};

TEST_F(InstallTree, HoldsTheProgramAndItsManualPageOnly) {
  ASSERT_NO_FATAL_FAILURE(install());
  std::set<std::string> entries;
  list_tree(prefix_, "", &entries);
  const std::set<std::string> expected = {
      "bin",       "bin/kanawarp",   "share",
      "share/man", "share/man/man1", "share/man/man1/kanawarp.1",
  };
  EXPECT_EQ(entries, expected);
  EXPECT_EQ(permission_bits(prefix_ + "/bin/kanawarp") & 0111, 0111u);
  EXPECT_EQ(permission_bits(prefix_ + "/share/man/man1/kanawarp.1"), 0644u);
  EXPECT_EQ(read_whole(prefix_ + "/share/man/man1/kanawarp.1"),
            read_whole(KANAWARP_MAN_PAGE));
}

TEST_F(InstallTree, InstalledProgramShowsItsUsage) {
  ASSERT_NO_FATAL_FAILURE(install());
  RunResult result = run({prefix_ + "/bin/kanawarp"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, sjis(expected_usage_utf8()));
}

}  // namespace
