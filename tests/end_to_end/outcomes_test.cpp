// Runs of the built program that must end with one outcome, whatever they
// meet, and change nothing the outcome does not name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Runs that must end, whatever they meet, with one outcome and nothing
// changed that the outcome does not name. Each case prepares the folder
// (which holds a genuine A.DIC unless it says otherwise) and the run's
// streams and user; a run that hangs is killed at the harness's time limit
// and fails its case.
class Outcomes;

struct EndsCase {
  const char* name;
  void (*prepare)(Outcomes& test);
  int expected_status;
  const char* expected_output;  // UTF-8, as caught
  const char* expected_error;
  bool patched;  // A.DIC patched and A.BAK made; otherwise nothing changed
  bool posix_only = true;
  bool as_ordinary_user = false;
  // A name the run takes away (a partial backup a killed run left), or
  // nullptr.
  const char* removed = nullptr;
};

void PrintTo(const EndsCase& c, std::ostream* out) { *out << c.name; }

// Lines of some 50 bytes each: more than the 64 KiB a pipe holds.
constexpr uint32_t LONG_WALK_BLOCKS = 3000;
const char NO_BACKUP[] = "バックアップファイルが作成できません。\n";

class Outcomes : public EndToEnd, public testing::WithParamInterface<EndsCase> {
 public:
  static std::vector<EndsCase> cases();

 protected:
  void TearDown() override {
    for (pid_t helper : helpers_) {
      kill(helper, SIGKILL);
      waitpid(helper, nullptr, 0);
    }
    remove_tree(program_folder_);
    EndToEnd::TearDown();
  }

  // A run as the user nobody gets a copy of the program (see
  // copy_program_for_ordinary_user). Returns "" or why it cannot.
  std::string copy_program_for_ordinary_user() {
    std::string copy;
    const std::string why_not = ::copy_program_for_ordinary_user(
        program_under_test(), &program_folder_, &copy);
    if (why_not.empty()) program_ = copy;
    return why_not;
  }

  void write_dictionary() {
    write_file("A.DIC", make_sample_dictionary(sample_), 0666);
  }

  // A copy of a program, under `name`, running until the test ends: the
  // system refuses to open it for writing (ETXTBSY).
  void run_program_named(const std::string& name) {
    write_file(name, to_bytes(read_whole("/bin/sleep")), 0755);
    const std::string full = path(name);
    const pid_t program = fork();
    if (program == 0) {
      execl(full.c_str(), name.c_str(), "600", static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(program, 0);
    helpers_.push_back(program);
    for (int tries = 0; tries < 500; ++tries) {
      const int fd = open(full.c_str(), O_WRONLY);
      if (fd < 0 && errno == ETXTBSY) return;
      if (fd >= 0) close(fd);
      usleep(10000);
    }
    FAIL() << name << " never ran";
  }

  // A process waiting to read the FIFO `name`, blocked in its open until a
  // writer comes.
  void wait_on_fifo(const std::string& name) {
    const std::string full = path(name);
    ASSERT_EQ(mkfifo(full.c_str(), 0666), 0);
    reader_ = fork();
    if (reader_ == 0) {
      const int fd = open(full.c_str(), O_RDONLY);
      _exit(fd >= 0 ? 0 : 127);
    }
    ASSERT_GT(reader_, 0);
    helpers_.push_back(reader_);
    const std::string state_file = "/proc/" + std::to_string(reader_) + "/stat";
    for (int tries = 0; tries < 500; ++tries) {
      const std::string state = read_whole(state_file);
      const size_t end_of_name = state.rfind(')');
      if (end_of_name != std::string::npos && end_of_name + 2 < state.size() &&
          state[end_of_name + 2] == 'S') {
        return;
      }
      usleep(10000);
    }
    FAIL() << "the reader never waited on " << name;
  }

  static Bytes to_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
  }

  ChildOptions options_;
  std::string program_folder_;
  SampleDictionary sample_;  // the dictionary write_dictionary writes
  pid_t reader_ = -1;
  std::vector<pid_t> helpers_;
};

std::vector<EndsCase> Outcomes::cases() {
  return {
      // A backup's name that is a symbolic link is never followed: the link
      // and whatever it points to stay as they are. (Windows refuses a
      // reparse point there the same way, but Wine 8 shows the links of the
      // file system as the files they point to, and makes none itself.)
      {"BackupIsADanglingLink",
       [](Outcomes& t) {
         t.write_dictionary();
         ASSERT_EQ(symlink("nowhere", t.path("A.BAK").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      {"BackupIsALinkLoop",
       [](Outcomes& t) {
         t.write_dictionary();
         ASSERT_EQ(symlink("A.BAK", t.path("A.BAK").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      {"BackupIsALinkToAFile",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("OTHER.DAT", Bytes(100, 0x55));
         ASSERT_EQ(symlink("OTHER.DAT", t.path("A.BAK").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      // Nor is an old backup that is no regular file taken on: a folder
      // keeps what it holds, and a FIFO is never opened, so its reader
      // waits on.
      {"BackupIsAFolder",
       [](Outcomes& t) {
         t.write_dictionary();
         ASSERT_EQ(mkdir(t.path("A.BAK").c_str(), 0755), 0);
         t.write_file("A.BAK/KEEP.DAT", Bytes(100, 0x55));
       },
       1, "", NO_BACKUP, false, false},
      {"BackupIsAFifoWithAReaderWaiting",
       [](Outcomes& t) {
         t.write_dictionary();
         t.wait_on_fifo("A.BAK");
       },
       1, "", NO_BACKUP, false},
      // A stream that takes nothing loses its texts, not the patch: the run
      // has nowhere to report that.
      {"OutputOnAFullDevice",
       [](Outcomes& t) {
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::full;
       },
       0, "", A_PATCHED, true, false},
      {"ErrorOnAFullDevice",
       [](Outcomes& t) {
         t.write_dictionary();
         t.options_.standard_error = StreamTarget::full;
       },
       0, SAMPLE_OUTPUT, "", true, false},
      {"OutputOpenedReadOnly",
       [](Outcomes& t) {
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::read_only;
       },
       0, "", A_PATCHED, true, false},
      {"ErrorOpenedReadOnly",
       [](Outcomes& t) {
         t.write_dictionary();
         t.options_.standard_error = StreamTarget::read_only;
       },
       0, SAMPLE_OUTPUT, "", true, false},
      // A stream closed when the program starts would hand its number to
      // the next file opened: the dictionary or its lock, which would then
      // take the texts. What was closed gets nothing.
      {"ErrorClosed",
       [](Outcomes& t) {
         t.write_dictionary();
         t.options_.standard_error = StreamTarget::closed;
       },
       0, SAMPLE_OUTPUT, "", true},
      {"InputClosed",
       [](Outcomes& t) {
         t.write_dictionary();
         t.options_.standard_input_closed = true;
       },
       0, SAMPLE_OUTPUT, A_PATCHED, true},
      // Nor does a pipe whose reader has gone, before the run or after the
      // first bytes of a walk longer than a pipe holds: the run is not
      // ended by SIGPIPE, and says it is done on standard error.
      {"OutputToAPipeWhoseReaderHasGone",
       [](Outcomes& t) {
         t.sample_.block_count = LONG_WALK_BLOCKS;
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::pipe_without_reader;
       },
       0, "", A_PATCHED, true, false},
      {"OutputToAPipeWhoseReaderGoesAfterTheFirstBytes",
       [](Outcomes& t) {
         t.sample_.block_count = LONG_WALK_BLOCKS;
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::pipe_reader_leaving;
       },
       0, "", A_PATCHED, true, false},
      // Opened for writing, the FIFO would let its reader go.
      {"FifoWithAReaderWaiting", [](Outcomes& t) { t.wait_on_fifo("A.DIC"); }, 1,
       "", "\nA.DIC をオープンできません。\n", false},
      {"DictionaryIsARunningProgram",
       [](Outcomes& t) { t.run_program_named("A.DIC"); }, 1, "",
       "\nA.DIC をオープンできません。\n", false},
      // The new backup takes the old one's name, which the running program
      // no longer needs.
      {"OldBackupIsARunningProgram",
       [](Outcomes& t) {
         t.write_dictionary();
         t.run_program_named("A.BAK");
       },
       0, SAMPLE_OUTPUT, A_PATCHED, true},
      // Another user's old backup in a folder anyone may write is not this
      // user's to replace.
      {"OldBackupOfAnotherUser",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("A.BAK", Bytes(100, 0x55), 0644);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0777), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      // What a killed run left under the partial backup's name goes; a
      // folder there is no run's, and stays with what it holds.
      {"PartialBackupLeftByAKilledRun",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("A.KW$", Bytes(3000, 0x33), 0666);
       },
       0, SAMPLE_OUTPUT, A_PATCHED, true, false, false, "A.KW$"},
      {"PartialBackupNameIsAFolder",
       [](Outcomes& t) {
         t.write_dictionary();
         ASSERT_EQ(mkdir(t.path("A.KW$").c_str(), 0755), 0);
         t.write_file("A.KW$/KEEP.DAT", Bytes(100, 0x55));
       },
       1, "", NO_BACKUP, false, false},
      {"PartialBackupNameIsALink",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("OTHER.DAT", Bytes(100, 0x55));
         ASSERT_EQ(symlink("OTHER.DAT", t.path("A.KW$").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      // A partial backup this user may not take away is no left-over of
      // this user's runs: another user's, in a folder anyone may write, or
      // one in a folder this user may not change. The backup fails at once.
      {"PartialBackupOfAnotherUser",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("A.KW$", Bytes(3000, 0x33), 0644);
         ASSERT_EQ(chmod(t.folder_.c_str(), 01777), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      {"PartialBackupInAFolderThisUserMayNotChange",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("A.KW$", Bytes(3000, 0x33), 0666);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0755), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      // The backup's folder entry cannot be made durable where the folder
      // cannot be opened: the backup is refused before anything in it
      // changes, the old one included.
      {"FolderThatMayBeWrittenButNotRead",
       [](Outcomes& t) {
         t.write_dictionary();
         t.write_file("A.BAK", Bytes(100, 0x55), 0666);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0333), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      {"FileThatMayNotBeRead",
       [](Outcomes& t) {
         t.write_file("A.DIC", make_sample_dictionary(SampleDictionary{}),
                      0222);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0711), 0);
       },
       1, "", "\nA.DIC は読み出し不可です。\n", false, true, true},
  };
}

TEST_P(Outcomes, WithOneOutcomeAndNothingElseChanged) {
  const EndsCase& c = GetParam();
  if (c.posix_only && windows_program()) GTEST_SKIP() << "POSIX only";
  if (c.as_ordinary_user && geteuid() != 0) {
    GTEST_SKIP() << "only root can run the program as another user";
  }
  if (c.as_ordinary_user) {
    const std::string why_not = copy_program_for_ordinary_user();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
  }
  options_.as_ordinary_user = c.as_ordinary_user;
  c.prepare(*this);
  if (HasFatalFailure()) return;
  std::map<std::string, std::string> expected_files = folder_snapshot();
  if (c.removed != nullptr) expected_files.erase(c.removed);
  if (c.patched) {
    expected_files["A.DIC"] =
        file_summary(as_string(patched_sample_dictionary(sample_)));
    expected_files["A.BAK"] =
        file_summary(as_string(make_sample_dictionary(sample_)));
  }

  const RunResult result = run_with({"A.DIC"}, options_);
  EXPECT_EQ(result.status, c.expected_status);
  EXPECT_EQ(result.standard_output, expected(c.expected_output));
  EXPECT_EQ(result.standard_error, expected(c.expected_error));
  EXPECT_EQ(folder_snapshot(), expected_files);
  if (reader_ > 0) {
    EXPECT_EQ(waitpid(reader_, nullptr, WNOHANG), 0)
        << "the FIFO's reader was let go";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, Outcomes, testing::ValuesIn(Outcomes::cases()),
                         ByCaseName{});

}  // namespace
