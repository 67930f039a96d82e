// Signals that come to the built program while it backs up or waits for
// the dictionary's lock.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>
#include <set>
#include <sstream>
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
using Interrupt = EndToEnd;

// The status a Windows program ended by Control-C has, STATUS_CONTROL_C_EXIT
// (0xC000013A), as Wine passes it on: its low byte.
constexpr int WINE_CONTROL_C_STATUS = 0x3A;

// Whether `signal` waits for `process` to take it.
bool pending(pid_t process, int signal) {
  std::istringstream status(
      read_whole("/proc/" + std::to_string(process) + "/status"));
  const uint64_t bit = uint64_t{1} << (signal - 1);
  for (std::string line; std::getline(status, line);) {
    if ((line.rfind("SigPnd:", 0) == 0 || line.rfind("ShdPnd:", 0) == 0) &&
        (std::stoull(line.substr(7), nullptr, 16) & bit) != 0) {
      return true;
    }
  }
  return false;
}

// Signals while the backup of a large dictionary is being made, as the
// backup holds a quarter, a half, three quarters of it. A signal that ends
// a run (Control-C, say) stops it: it removes what it made, leaves the
// dictionary as it was, says nothing, and ends by that signal, so that a
// shell's loop over files stops too; a second signal, come while it gives
// the backup up, does not change which; an old backup stays as it was. A
// signal the caller
// set to be ignored (nohup, a background job) stays ignored: the run
// finishes the patch. Under Wine the signal is the console's Control-C, and
// the run ends with the status of a Windows program ended by it; Wine
// turns SIGINT into Control-C whatever the caller ignored, and ends a
// program at once on SIGTERM or SIGHUP, so those rows are POSIX only. The
// backup grows as A.KW$, or on Linux as an unnamed file.
TEST_F(Interrupt, SignalsDuringTheBackupEndTheRunAsTheFirstAsks) {
  struct InterruptCase {
    const char* name;
    uint64_t quarters;  // of the backup made when the signals come
    // In this order; after one that stops the run, the next comes once
    // the run has acted on it.
    std::vector<int> sent;
    std::vector<int> ignored;  // by the caller
    int ending_signal;         // 0: the run finishes the patch
    bool posix_only;
    bool old_backup;  // one lies beside the dictionary
  };
  const InterruptCase cases[] = {
      {"Control-C at a quarter", 1, {SIGINT}, {}, SIGINT, false, false},
      {"Control-C at a half", 2, {SIGINT}, {}, SIGINT, false, true},
      {"Control-C at three quarters", 3, {SIGINT}, {}, SIGINT, false, false},
      {"SIGTERM, then SIGINT", 2, {SIGTERM, SIGINT}, {}, SIGTERM, true, true},
      {"SIGHUP, then SIGQUIT", 2, {SIGHUP, SIGQUIT}, {}, SIGHUP, true, false},
      {"SIGHUP under nohup", 2, {SIGHUP}, {SIGHUP}, 0, true, true},
      // A shell without job control starts a background job so.
      {"background job", 2, {SIGINT, SIGQUIT}, {SIGINT, SIGQUIT}, 0, true,
       false},
      {"nohup, then SIGTERM", 2, {SIGHUP, SIGTERM}, {SIGHUP}, SIGTERM, true,
       false},
  };
  constexpr uint64_t SIZE = uint64_t{128} << 20;
  const SampleDictionary sample = sample_of_size(SIZE);
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(1000, 0x55);
  for (const InterruptCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posix_only && windows_program()) continue;
    write_file("A.DIC", original);
    remove_tree(path("A.BAK"));
    if (c.old_backup) write_file("A.BAK", old_backup);
    const std::set<std::string> left_alone =
        c.old_backup ? std::set<std::string>{"A.DIC", "A.BAK"}
                     : std::set<std::string>{"A.DIC"};
    ChildOptions options;
    options.ignored_signals = c.ignored;
    const pid_t child = start("A.DIC", 0, options);
    ASSERT_GT(child, 0);
    // Watched as a user watches it grow: the signals come once the backup
    // holds the part wanted, and not after the run has ended.
    bool reached = false;
    siginfo_t ended = {};
    while (!reached &&
           waitid(P_PID, static_cast<id_t>(child), &ended,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
           ended.si_pid == 0) {
      reached = backup_being_written(child, folder_, "A.KW$") >=
                SIZE * c.quarters / 4;
    }
    for (size_t i = 0; i < c.sent.size(); ++i) {
      kill(child, c.sent[i]);
      if (i + 1 == c.sent.size()) break;
      // The next comes once this one has been taken (an ignored one is
      // dropped as it is sent) and, when it stops the run, once the run has
      // noted it: it gives up what it made, the file with no name included.
      // The kernel's count of pending signals alone does not show that:
      // under qemu-user the emulator takes the signal at once and hands it
      // to the program later, and two signals then pending for it come in
      // the order of their numbers.
      const bool stops = std::find(c.ignored.begin(), c.ignored.end(),
                                   c.sent[i]) == c.ignored.end();
      auto still_writing = [&] {
        bool open = false;
        backup_being_written(child, folder_, "A.KW$", &open);
        return open;
      };
      const auto give_up_at =
          std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while ((pending(child, c.sent[i]) ||
              (stops && (folder_entries() != left_alone || still_writing()))) &&
             std::chrono::steady_clock::now() < give_up_at) {
      }
    }
    const RunResult result = finish(child, 0);
    ASSERT_TRUE(reached) << "the run ended first, with " << result.status;
    if (c.ending_signal == 0) {
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.standard_error,
                expected("\nA.DIC をチチンプイプイしました。\n"));
      EXPECT_TRUE(read_file("A.DIC") == patched_sample_dictionary(sample));
      EXPECT_TRUE(read_file("A.BAK") == original);
      continue;
    }
    EXPECT_EQ(result.standard_output + result.standard_error, "");
    if (windows_program()) {
      EXPECT_EQ(result.signal, 0);
      EXPECT_EQ(result.status, WINE_CONTROL_C_STATUS);
    } else {
      EXPECT_EQ(result.signal, c.ending_signal);
    }
    EXPECT_TRUE(read_file("A.DIC") == original);
    if (c.old_backup) {
      EXPECT_EQ(read_file("A.BAK"), old_backup);
      remove_tree(path("A.BAK"));
    }
    EXPECT_EQ(folder_entries(), std::set<std::string>{"A.DIC"});
  }
}

// A run waiting for another's lock on the dictionary, held for as long as
// the test lasts, ends its wait at once when a signal that ends runs
// comes, changing nothing, and ends by that signal. (The program under
// Wine locks byte ranges that Wine keeps to itself.)
TEST_F(Interrupt, SignalWhileWaitingForTheDictionaryEndsTheWait) {
  if (windows_program()) GTEST_SKIP() << "POSIX only";
  // Far less than a hung run is given: a wait that goes on after the
  // signal is a fault, however busy the machine.
  constexpr int PROMPTLY_SECONDS = 30;
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("A.DIC", original);
  const int held = open(path("A.DIC").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  for (int signal : {SIGINT, SIGHUP, SIGTERM, SIGQUIT}) {
    SCOPED_TRACE("signal " + std::to_string(signal));
    const pid_t child = start("A.DIC", 0, ChildOptions{});
    ASSERT_GT(child, 0);
    const bool waits = comes_to_wait_holding_open(child, path("A.DIC"));
    kill(child, signal);
    const RunResult result = finish(child, 0, PROMPTLY_SECONDS);
    ASSERT_TRUE(waits) << "the run never waited for the lock";
    EXPECT_EQ(result.signal, signal);
    EXPECT_EQ(result.standard_output +
                  without_emulator_note(result.standard_error),
              "");
    EXPECT_EQ(read_file("A.DIC"), original);
    struct stat status;
    EXPECT_NE(stat(path("A.BAK").c_str(), &status), 0);
  }
  close(held);
}

}  // namespace
