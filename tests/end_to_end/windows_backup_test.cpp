// kanawarp.exe under Wine: its backup as NAME.KW$, a dictionary another
// program holds, the lock past the data and the console's events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using LeftOverPartialBackup = EndToEnd;
using Interrupt = EndToEnd;
using RunsAtOnce = EndToEnd;

// Another Windows program that holds a file (open for writing, or a lock on
// some of its bytes) while its standard input lasts, and makes the file
// HELD.TXT once it does. cmd's ">>" keeps the file open for writing while
// `more` waits for standard input, and the file of its "2>", opened after
// it, shows when that is so.
class HeldByAnother {
 public:
  static std::vector<std::string> cmd_writing(std::vector<std::string> runner,
                                              const std::string& name) {
    for (std::string word : {std::string("cmd"), std::string("/c"),
                             "more >> " + name + " 2> HELD.TXT"}) {
      runner.push_back(word);
    }
    return runner;
  }

  // Starts `words` in `folder` and waits until they hold; false when they
  // never did.
  bool hold(std::vector<std::string> words, const std::string& folder) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    int input[2] = {-1, -1};
    if (pipe(input) != 0) return false;
    holder_ = fork();
    if (holder_ == 0) {
      const int nowhere = open("/dev/null", O_WRONLY);
      if (nowhere < 0 || dup2(input[0], 0) < 0 || dup2(nowhere, 1) < 0 ||
          dup2(nowhere, 2) < 0 || chdir(folder.c_str()) != 0) {
        _exit(127);
      }
      close(input[1]);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    close(input[0]);
    input_ = input[1];
    if (holder_ < 0) return false;
    const std::string held_file = folder + "/HELD.TXT";
    const auto give_up_at =
        std::chrono::steady_clock::now() + std::chrono::seconds(30);
    struct stat status {};
    while (std::chrono::steady_clock::now() < give_up_at) {
      if (stat(held_file.c_str(), &status) == 0) return true;
      if (waitpid(holder_, nullptr, WNOHANG) == holder_) {
        holder_ = -1;
        return false;
      }
      usleep(10000);
    }
    return false;
  }

  // `more` ends, and with it the hold.
  void release() {
    if (input_ >= 0) close(input_);
    input_ = -1;
    if (holder_ > 0) waitpid(holder_, nullptr, 0);
    holder_ = -1;
  }

  ~HeldByAnother() { release(); }

 private:
  pid_t holder_ = -1;
  int input_ = -1;
};

// Another program that holds the dictionary open for writing (the input
// method, say), or holds it open letting others only read it, keeps a
// Windows run out, and the run changes nothing, an old backup included: its
// lock must not open the door to a writer, and a reader that would keep the
// patch out is met before the backup is made.
TEST_F(EndToEnd, DictionaryHeldOpenByAnotherProgramIsRefusedOnWindows) {
  if (!windows_program()) GTEST_SKIP() << "Windows share modes";
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  const Bytes old_backup(100, 0x55);
  struct HolderCase {
    const char* name;
    std::vector<std::string> words;
  };
  std::vector<std::string> reader = runner_words();
  for (const std::string& word : {windows_helper(), std::string("read"),
                                  std::string("ATOK8YOU.DIC"),
                                  std::string("HELD.TXT")}) {
    reader.push_back(word);
  }
  const HolderCase cases[] = {
      {"a writer", HeldByAnother::cmd_writing(runner_words(), "ATOK8YOU.DIC")},
      // It would keep the patch out: it is met before the backup is made.
      {"a reader that lets others only read", reader},
  };
  for (const HolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.words == reader && windows_helper().empty()) continue;
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file("ATOK8YOU.DIC", original);
    write_file("ATOK8YOU.BAK", old_backup);

    HeldByAnother holder;
    const bool held = holder.hold(c.words, folder_);
    RunResult result;
    if (held) result = run({"ATOK8YOU.DIC"});
    holder.release();
    ASSERT_TRUE(held) << "the holder never opened the dictionary";
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              expected("\nATOK8YOU.DIC をオープンできません。\n"));
    EXPECT_EQ(read_file("ATOK8YOU.DIC"), original);
    EXPECT_EQ(read_file("ATOK8YOU.BAK"), old_backup);
    EXPECT_EQ(folder_entries(),
              (std::set<std::string>{"ATOK8YOU.BAK", "ATOK8YOU.DIC",
                                     "HELD.TXT"}));
  }
}

// Under Windows the backup is written as NAME.KW$ beside the dictionary and
// takes the name NAME.BAK, over any old one, only once whole.

// Whether the file `full` comes to hold `size` bytes or more before `child`
// ends: watched as a user watches it grow.
bool grows_to(const std::string& full, uint64_t size, pid_t child) {
  siginfo_t ended = {};
  while (waitid(P_PID, static_cast<id_t>(child), &ended,
                WEXITED | WNOHANG | WNOWAIT) == 0 &&
         ended.si_pid == 0) {
    struct stat status {};
    if (stat(full.c_str(), &status) == 0 &&
        static_cast<uint64_t>(status.st_size) >= size) {
      return true;
    }
  }
  return false;
}

// Whether `child` still runs once `seconds` have passed.
bool still_runs_after(pid_t child, int seconds) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < until) {
    siginfo_t ended = {};
    if (waitid(P_PID, static_cast<id_t>(child), &ended,
               WEXITED | WNOHANG | WNOWAIT) != 0 ||
        ended.si_pid != 0) {
      return false;
    }
    usleep(20000);
  }
  return true;
}

// The times the dictionary and an old backup are given, apart to the
// nanosecond, so that a backup shows whose time it has.
constexpr struct timespec DICTIONARY_TIME = {946684800, 123456700};
constexpr struct timespec OLD_BACKUP_TIME = {915148800, 987654300};
const Bytes OLD_BACKUP(100000, 0x55);

// A dictionary the copy of which takes long enough to be cut short, or
// stopped, part-way.
constexpr uint64_t LONG_COPY = uint64_t{128} << 20;

void write_dated(const std::string& file, const Bytes& bytes,
                 const struct timespec& time) {
  ::write_file(file, bytes);
  set_modification_time(file, time.tv_sec, time.tv_nsec);
}

bool has_time(const std::string& file, const struct timespec& time) {
  return same_time(modification_time(file), time);
}

// A run that fails, or is interrupted, while it copies leaves the old
// A.BAK as it was, bytes and time, and nothing under the name of its own.
// Wine hands the program the interrupt as the console's Control-C, and
// does not report the status a program so ended has: the files judge.
TEST_F(EndToEnd, WindowsRunThatFailsWhileCopyingKeepsTheOldBackup) {
  if (!windows_program()) GTEST_SKIP() << "the Windows backup's own name";
  const SampleDictionary sample = sample_of_size(LONG_COPY);
  const Bytes original = make_sample_dictionary(sample);
  struct FailureCase {
    const char* name;
    uint64_t file_size_limit;  // the copy cut short at it
    uint64_t quarters;         // or Control-C once it holds that much
    bool old_backup;
  };
  const FailureCase cases[] = {
      {"cut short, no old backup", LONG_COPY / 2, 0, false},
      {"cut short over an old backup", LONG_COPY / 2, 0, true},
      {"Control-C at a quarter", 0, 1, true},
      {"Control-C at three quarters", 0, 3, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_dated(path("A.DIC"), original, DICTIONARY_TIME);
    if (c.old_backup) write_dated(path("A.BAK"), OLD_BACKUP, OLD_BACKUP_TIME);
    ChildOptions options;
    options.file_size_limit = c.file_size_limit;
    const pid_t child = start("A.DIC", 0, options);
    ASSERT_GT(child, 0);
    bool reached = true;
    if (c.quarters > 0) {
      reached = grows_to(path("A.KW$"), LONG_COPY * c.quarters / 4, child);
      kill(child, SIGINT);
    }
    const RunResult result = finish(child, 0);
    ASSERT_TRUE(reached) << "the run ended first, with " << result.status;
    if (c.quarters > 0) {
      EXPECT_EQ(result.standard_output + result.standard_error, "");
    } else {
      expect_backup_refused(result);
    }
    EXPECT_TRUE(read_file("A.DIC") == original);
    EXPECT_TRUE(has_time(path("A.DIC"), DICTIONARY_TIME));
    if (c.old_backup) {
      EXPECT_EQ(read_file("A.BAK"), OLD_BACKUP);
      EXPECT_TRUE(has_time(path("A.BAK"), OLD_BACKUP_TIME));
      EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.BAK", "A.DIC"}));
    } else {
      EXPECT_EQ(folder_entries(), std::set<std::string>{"A.DIC"});
    }
  }
}

// A run killed while it copies (nothing it could catch) leaves the old
// A.BAK as it was and its copy under the name of its own; the next run
// takes that away and puts a whole backup in place.
TEST_F(EndToEnd, WindowsRunKilledWhileCopyingLeavesTheOldBackup) {
  if (!windows_program()) GTEST_SKIP() << "the Windows backup's own name";
  const SampleDictionary sample = sample_of_size(LONG_COPY);
  const Bytes original = make_sample_dictionary(sample);
  write_dated(path("A.DIC"), original, DICTIONARY_TIME);
  write_dated(path("A.BAK"), OLD_BACKUP, OLD_BACKUP_TIME);

  const pid_t child = start("A.DIC", 0, ChildOptions{});
  ASSERT_GT(child, 0);
  const bool reached = grows_to(path("A.KW$"), LONG_COPY / 2, child);
  kill(child, SIGKILL);
  const RunResult killed = finish(child, 0);
  ASSERT_TRUE(reached) << "the run ended first, with " << killed.status;
  EXPECT_TRUE(read_file("A.DIC") == original);
  EXPECT_EQ(read_file("A.BAK"), OLD_BACKUP);
  EXPECT_TRUE(has_time(path("A.BAK"), OLD_BACKUP_TIME));
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"A.BAK", "A.DIC", "A.KW$"}));

  const RunResult next = run({"A.DIC"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.standard_error,
            expected("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(difference(read_file("A.BAK"), original), "");
  EXPECT_TRUE(has_time(path("A.BAK"), DICTIONARY_TIME));
  EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.BAK", "A.DIC"}));
}

// What a run that was cut off left as A.KW$ is taken away by the next run
// on the dictionary, which then makes its backup whole over the old one;
// a file there that is no such left-over (read-only, a folder, the
// dictionary itself under another name) refuses the backup and is left as
// it is, and so is everything else.
TEST_F(LeftOverPartialBackup, OfAWindowsRunCutOffIsTakenAway) {
  if (!windows_program()) GTEST_SKIP() << "the Windows backup's own name";
  enum class LeftOver { cut_copy, empty, read_only, folder, dictionary };
  struct LeftOverCase {
    const char* name;
    LeftOver left_over;
    bool taken_away;
  };
  const LeftOverCase cases[] = {
      {"a cut copy", LeftOver::cut_copy, true},
      {"an empty file", LeftOver::empty, true},
      {"a read-only file", LeftOver::read_only, false},
      {"a folder", LeftOver::folder, false},
      {"the dictionary itself", LeftOver::dictionary, false},
  };
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  for (const LeftOverCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_dated(path("A.DIC"), original, DICTIONARY_TIME);
    write_file("A.BAK", Bytes(100, 0x66));
    switch (c.left_over) {
      case LeftOver::cut_copy:
        write_file("A.KW$", Bytes(3000, 0x55));
        break;
      case LeftOver::empty:
        write_file("A.KW$", Bytes());
        break;
      case LeftOver::read_only:
        write_file("A.KW$", Bytes(3000, 0x55), 0444);
        break;
      case LeftOver::folder:
        ASSERT_EQ(mkdir(path("A.KW$").c_str(), 0755), 0);
        write_file("A.KW$/KEEP.DAT", Bytes(100, 0x55));
        break;
      case LeftOver::dictionary:
        ASSERT_EQ(link(path("A.DIC").c_str(), path("A.KW$").c_str()), 0);
        break;
    }
    const std::map<std::string, std::string> before = folder_snapshot();

    const RunResult result = run({"A.DIC"});
    if (c.taken_away) {
      expect_a_dic_patched_beside_its_backup(result, sample);
      EXPECT_TRUE(has_time(path("A.BAK"), DICTIONARY_TIME));
    } else {
      expect_backup_refused(result);
      EXPECT_EQ(folder_snapshot(), before);
    }
  }
}

// A.KW$ held open for writing by another program is no left-over: the run
// waits for it, and takes it away once it is let go; or, interrupted while
// it waits, ends changing nothing.
TEST_F(RunsAtOnce, WindowsPartialBackupInUseIsWaitedFor) {
  if (!windows_program()) GTEST_SKIP() << "Windows share modes";
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  for (bool interrupted : {false, true}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "let go");
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file("A.DIC", original);
    write_file("A.BAK", Bytes(100, 0x66));
    HeldByAnother holder;
    ASSERT_TRUE(holder.hold(HeldByAnother::cmd_writing(runner_words(), "A.KW$"),
                            folder_))
        << "cmd never opened A.KW$";
    const pid_t child = start("A.DIC", 0, ChildOptions{});
    ASSERT_GT(child, 0);
    const bool waited = still_runs_after(child, 2);
    if (interrupted) {
      kill(child, SIGINT);
    } else {
      holder.release();
    }
    const RunResult result = finish(child, 0);
    holder.release();
    EXPECT_TRUE(waited) << "the run did not wait, and ended with "
                        << result.status;
    if (interrupted) {
      EXPECT_EQ(result.standard_output + result.standard_error, "");
      EXPECT_EQ(read_file("A.DIC"), original);
      EXPECT_EQ(read_file("A.BAK"), Bytes(100, 0x66));
      EXPECT_EQ(folder_entries(),
                (std::set<std::string>{"A.BAK", "A.DIC", "A.KW$", "HELD.TXT"}));
    } else {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
      EXPECT_EQ(read_file("A.BAK"), original);
      EXPECT_EQ(folder_entries(),
                (std::set<std::string>{"A.BAK", "A.DIC", "HELD.TXT"}));
    }
  }
}

// A run on A.TXT that meets the backup file of a run on A.DIC (both back
// up to A.BAK) waits for it; when that run gives up and removes it, the
// waiting one makes a backup of its own, whole, as A.BAK. The first run is
// stopped while it copies until the second has had time to wait.
TEST_F(RunsAtOnce, WindowsRunWaitingForAPartialBackupThatIsGivenUpMakesItsOwn) {
  if (!windows_program()) GTEST_SKIP() << "the Windows backup's own name";
  SampleDictionary given_up;
  SampleDictionary waited_for;
  const pid_t giving_up = start_the_run_that_gives_up(&given_up, &waited_for);
  ASSERT_GT(giving_up, 0);
  const bool copying = grows_to(path("A.KW$"), 1, giving_up);
  kill(giving_up, SIGSTOP);
  struct stat status {};
  if (!copying || stat(path("A.KW$").c_str(), &status) != 0) {
    kill(giving_up, SIGCONT);
    finish(giving_up, 0);
    GTEST_SKIP() << "the copy was over before the run could be stopped in it";
  }
  const pid_t waiting = start("A.TXT", 1, ChildOptions{});
  const bool waited = still_runs_after(waiting, 2);
  kill(giving_up, SIGCONT);
  const RunResult gave_up = finish(giving_up, 0);
  const RunResult waited_result = finish(waiting, 1);

  EXPECT_TRUE(waited);
  expect_the_waiting_run_backed_up(gave_up, waited_result, given_up,
                                   waited_for);
}

// The program's name as a Windows process reaches it (Wine's drive Z: is
// the root of the file system).
std::string windows_name(const std::string& unix_path) {
  std::string name = "Z:" + unix_path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

// Control-C and Control-Break sent by another process of the program's
// console, once the backup holds half the dictionary: the run stops as on a
// signal, keeps the old A.BAK, removes its own A.KW$, leaves the
// dictionary as it was, prints nothing, and ends with the status of a
// program ended by Control-C, as a Windows parent sees it.
TEST_F(Interrupt, WindowsConsoleEventsStopTheRun) {
  if (!windows_program()) GTEST_SKIP() << "the Windows console";
  if (windows_helper().empty()) GTEST_SKIP() << "no Windows helper";
  const SampleDictionary sample = sample_of_size(LONG_COPY);
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(1000, 0x55);
  const std::string program = environment("KANAWARP_PROGRAM");
  for (const char* event : {"c", "break"}) {
    SCOPED_TRACE(event);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file("A.DIC", original);
    write_file("A.BAK", old_backup);
    program_ = windows_helper();
    const RunResult result =
        run({"break", event, "A.KW$", std::to_string(LONG_COPY / 2),
             windows_name(program), "A.DIC"});
    program_.clear();
    // Wine 8 sends Control-C but not Control-Break (GenerateConsoleCtrlEvent
    // answers ERROR_INVALID_HANDLE); a system that sends it runs the row.
    if (result.status == 2 && std::string(event) == "break") {
      GTEST_SKIP() << "the system sends no Control-Break";
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, "exit 0xC000013A");
    EXPECT_TRUE(read_file("A.DIC") == original);
    EXPECT_EQ(read_file("A.BAK"), old_backup);
    EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.BAK", "A.DIC"}));
  }
}

// The run's lock on the dictionary is the one byte at 2^62, past any data:
// another process that locks the bytes before it, or those after it, is no
// lock of another run, and the run goes on; one that locks that byte is,
// and the run waits for it, until it is let go or an interrupt ends the
// wait (at once, with nothing printed or changed). (A lock on the
// dictionary's bytes would also fail every read of them on Windows; Wine
// does not hold reads to locks, so the run can go on there.)
TEST_F(RunsAtOnce, WindowsLockIsOneBytePastAnyData) {
  if (!windows_program()) GTEST_SKIP() << "Windows byte-range locks";
  if (windows_helper().empty()) GTEST_SKIP() << "no Windows helper";
  constexpr uint64_t LOCK_BYTE = uint64_t{1} << 62;
  struct LockCase {
    const char* name;
    uint64_t first;
    uint64_t count;
    bool waits;
    bool interrupted = false;
  };
  const LockCase cases[] = {
      {"every byte before it", 0, LOCK_BYTE, false},
      {"the bytes after it", LOCK_BYTE + 1, LOCK_BYTE, false},
      {"that byte", LOCK_BYTE, 1, true},
      {"that byte, and Control-C", LOCK_BYTE, 1, true, true},
  };
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  for (const LockCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file("A.DIC", original);
    std::vector<std::string> words = runner_words();
    for (const std::string& word :
         {windows_helper(), std::string("lock"), std::string("A.DIC"),
          std::to_string(c.first), std::to_string(c.count),
          std::string("HELD.TXT")}) {
      words.push_back(word);
    }
    HeldByAnother holder;
    ASSERT_TRUE(holder.hold(words, folder_)) << "the helper took no lock";
    const pid_t child = start("A.DIC", 0, ChildOptions{});
    ASSERT_GT(child, 0);
    const bool waited = still_runs_after(child, 2);
    bool ended_while_held = false;
    if (c.interrupted) {
      kill(child, SIGINT);
      ended_while_held = !still_runs_after(child, 5);
    }
    holder.release();
    const RunResult result = finish(child, 0);
    EXPECT_EQ(waited, c.waits);
    if (c.interrupted) {
      EXPECT_TRUE(ended_while_held) << "the wait went on after Control-C";
      EXPECT_EQ(result.standard_output + result.standard_error, "");
      EXPECT_EQ(read_file("A.DIC"), original);
      EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.DIC", "HELD.TXT"}));
      continue;
    }
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error,
              expected("\nA.DIC をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file("A.BAK"), original);
  }
}

}  // namespace
