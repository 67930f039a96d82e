// Runs of the built program at once: on one dictionary, on dictionaries
// that share a backup name, and a run waiting while another changes what it
// waits for.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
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

// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using RunsAtOnce = EndToEnd;

// Large enough that the backup of one run still goes on while the others
// start.
SampleDictionary large_sample(uint16_t first_shift) {
  SampleDictionary sample;
  sample.first_shift = first_shift;
  sample.minimum_size = 4 << 20;
  return sample;
}

constexpr int RUNS_TOGETHER = 8;
constexpr int ROUNDS = 3;

std::string backup_name_of(const std::string& name) {
  return name.substr(0, name.rfind('.')) + ".BAK";
}

// Of runs started together on one dictionary, one patches it and every
// other waits for it, then finds the dictionary patched and ends without
// changing anything, its own backup included. The lock belongs to the
// file, so runs that reach it through a hard or a symbolic link take turns
// with it too. Returns the index of the run that patched it, or -1.
int check_runs_took_turns(const std::vector<std::string>& paths,
                          const std::vector<RunResult>& results) {
  int patched_by = -1;
  int patches = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE("run " + std::to_string(i) + " on " + paths[i]);
    if (results[i].status == 0) {
      ++patches;
      patched_by = static_cast<int>(i);
      EXPECT_EQ(results[i].standard_error,
                expected("\n" + paths[i] + " をチチンプイプイしました。\n"));
      continue;
    }
    EXPECT_EQ(results[i].status, 255);
    EXPECT_EQ(results[i].standard_output, "");
    EXPECT_EQ(results[i].standard_error,
              expected("\n" + paths[i] +
                       " は，すでにチチンプイプイされています。\n"));
  }
  EXPECT_EQ(patches, 1);
  return patched_by;
}

TEST_F(RunsAtOnce, OnOneDictionaryTakeTurns) {
  const SampleDictionary sample = large_sample(0x2A5E);
  const Bytes original = make_sample_dictionary(sample);
  const std::vector<std::vector<std::string>> name_sets = {
      {"ATOK8YOU.DIC"}, {"ATOK8YOU.DIC", "HARD.DIC", "SOFT.DIC"}};
  for (const std::vector<std::string>& names : name_sets) {
    for (int round = 0; round < ROUNDS; ++round) {
      SCOPED_TRACE(std::to_string(names.size()) + " names, round " +
                   std::to_string(round));
      for (const std::string& entry : folder_entries()) {
        remove_tree(path(entry));
      }
      write_file("ATOK8YOU.DIC", original);
      set_modification_time(path("ATOK8YOU.DIC"), 946684800 + round, 123456700);
      if (names.size() > 1) {
        ASSERT_EQ(link(path("ATOK8YOU.DIC").c_str(), path("HARD.DIC").c_str()),
                  0);
        ASSERT_EQ(symlink("ATOK8YOU.DIC", path("SOFT.DIC").c_str()), 0);
      }
      std::vector<std::string> paths;
      for (int i = 0; i < RUNS_TOGETHER; ++i) {
        paths.push_back(names[static_cast<size_t>(i) % names.size()]);
      }

      const std::vector<RunResult> results = run_together(paths);
      const int patched_by = check_runs_took_turns(paths, results);
      EXPECT_EQ(difference(read_file("ATOK8YOU.DIC"),
                           patched_sample_dictionary(sample)),
                "");
      if (patched_by < 0) continue;
      const std::string backup =
          backup_name_of(paths[static_cast<size_t>(patched_by)]);
      EXPECT_EQ(difference(read_file(backup), original), "");
      struct timespec backup_time = modification_time(path(backup));
      EXPECT_EQ(backup_time.tv_sec, 946684800 + round);
      EXPECT_EQ(backup_time.tv_nsec, 123456700);
      std::set<std::string> entries(names.begin(), names.end());
      entries.insert(backup);
      EXPECT_EQ(folder_entries(), entries);
    }
  }
}

// A.DIC and A.TXT both back up to A.BAK: runs on the two take turns at it,
// each dictionary is patched once, and A.BAK is a whole copy of one of
// them, with its time.
TEST_F(RunsAtOnce, OnDictionariesSharingABackupNameTakeTurnsAtIt) {
  const SampleDictionary samples[] = {large_sample(0x2A5E),
                                      large_sample(0x1357)};
  const std::string names[] = {"A.DIC", "A.TXT"};
  const long nanoseconds[] = {111111100, 222222200};
  for (int round = 0; round < ROUNDS; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    for (int d = 0; d < 2; ++d) {
      write_file(names[d], make_sample_dictionary(samples[d]));
      set_modification_time(path(names[d]), 946684800, nanoseconds[d]);
    }
    std::vector<std::string> paths;
    for (int i = 0; i < RUNS_TOGETHER; ++i) paths.push_back(names[i % 2]);

    const std::vector<RunResult> results = run_together(paths);
    for (int d = 0; d < 2; ++d) {
      SCOPED_TRACE(names[d]);
      std::vector<std::string> own_paths;
      std::vector<RunResult> own_results;
      for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] != names[d]) continue;
        own_paths.push_back(paths[i]);
        own_results.push_back(results[i]);
      }
      check_runs_took_turns(own_paths, own_results);
      EXPECT_EQ(difference(read_file(names[d]),
                           patched_sample_dictionary(samples[d])),
                "");
    }
    const Bytes backup = read_file("A.BAK");
    const long backup_nanoseconds = modification_time(path("A.BAK")).tv_nsec;
    const bool copy_of_one = (backup == make_sample_dictionary(samples[0]) &&
                              backup_nanoseconds == nanoseconds[0]) ||
                             (backup == make_sample_dictionary(samples[1]) &&
                              backup_nanoseconds == nanoseconds[1]);
    EXPECT_TRUE(copy_of_one) << "A.BAK holds " << backup.size()
                             << " bytes, stamped ." << backup_nanoseconds;
    EXPECT_EQ(folder_entries(),
              (std::set<std::string>{"A.BAK", "A.DIC", "A.TXT"}));
  }
}

// A run that waits for a backup which the run before it then gives up on
// and removes makes a backup of its own under that name, not one in a file
// about to vanish. The first run is stopped while it copies, holding the
// backup's lock, until the second has had time to wait for it.
TEST_F(RunsAtOnce, RunWaitingForABackupThatIsGivenUpMakesItsOwn) {
  if (windows_program()) {
    GTEST_SKIP() << "the backup grows as A.KW$: the Windows rows below";
  }
  SampleDictionary given_up;
  SampleDictionary waited_for;
  const pid_t giving_up = start_the_run_that_gives_up(&given_up, &waited_for);
  bool copying = false;
  const auto give_up_at =
      std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!copying && std::chrono::steady_clock::now() < give_up_at) {
    copying = backup_being_written(giving_up, folder_, "A.KW$") > 0;
    if (!copying) usleep(100);
  }
  kill(giving_up, SIGSTOP);
  copying = copying && backup_being_written(giving_up, folder_, "A.KW$") <
                           (uint64_t{12} << 20);
  if (!copying) {
    kill(giving_up, SIGCONT);
    finish(giving_up, 0);
    GTEST_SKIP() << "the copy was over before the run could be stopped in it";
  }
  const pid_t waiting = start("A.TXT", 1, ChildOptions{});
  usleep(300000);  // time to reach the lock
  kill(giving_up, SIGCONT);
  const RunResult gave_up = finish(giving_up, 0);
  const RunResult waited = finish(waiting, 1);

  expect_the_waiting_run_backed_up(gave_up, waited, given_up, waited_for);
}

// A run waits for the lock that a run before it holds (here the test),
// and meanwhile another program renames a file over the dictionary's name:
// once its turn comes, the run works on the file under the name, as a run
// started after the rename would, and leaves the file it first opened as
// it was.
TEST_F(RunsAtOnce, RunWaitingWhileTheDictionaryIsRenamedOverTakesTheNewFile) {
  if (windows_program()) GTEST_SKIP() << "POSIX only";
  const SampleDictionary first;
  const SampleDictionary second = other_sample();
  write_file("A.DIC", make_sample_dictionary(first));
  ASSERT_EQ(link(path("A.DIC").c_str(), path("FIRST.LNK").c_str()), 0);
  write_file("SECOND.NEW", make_sample_dictionary(second));
  const int held = open(path("A.DIC").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t child = start("A.DIC", 0, ChildOptions{});
  ASSERT_GT(child, 0);
  const bool waits = comes_to_wait_holding_open(child, path("A.DIC"));
  ASSERT_EQ(rename(path("SECOND.NEW").c_str(), path("A.DIC").c_str()), 0);
  close(held);
  const RunResult result = finish(child, 0);
  ASSERT_TRUE(waits) << "the run never waited for the lock";
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(second));
  EXPECT_EQ(read_file("A.BAK"), make_sample_dictionary(second));
  EXPECT_EQ(read_file("FIRST.LNK"), make_sample_dictionary(first));
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"A.BAK", "A.DIC", "FIRST.LNK"}));
}

}  // namespace
