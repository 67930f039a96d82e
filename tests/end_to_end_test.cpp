// The built program on real files (the fixture: tests/support/program_runs.h).
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "dictionary/records.h"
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

struct PatchCase {
  const char* name;
  uint32_t block_count;
  uint16_t first_shift;
  const char* expected_output;  // UTF-8
  uint32_t gap_before_blocks = 0;
  bool first_block_twice = false;  // the second entry names the first block
  uint32_t index_start = 0x100;
};

void PrintTo(const PatchCase& c, std::ostream* out) { *out << c.name; }

const PatchCase PATCH_CASES[] = {
    {"OneBlock", 1, 0x2A5E,
     "INDEX START: 0x00000100\n"
     "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"},
    {"ThreeBlocks", 3, 0x0011,
     "INDEX START: 0x00000100\n"
     "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x0011 -> 0xFFFF )\n"
     "\n*** ブロックが拡張されています。以下は変更しません。***\n"
     "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x0111 )\n"
     "BLOCK #003 : 0x00000A00  ( YOMI SHIFT : 0x0211 )\n"},
    {"EndMarkerFirst", 0, 0x2A5E, "INDEX START: 0x00000100\n"},
    // The second entry reads the shift the first one wrote, from a block
    // far from the header and the index.
    {"FirstBlockNamedTwice", 2, 0x2A5E,
     "INDEX START: 0x00000100\n"
     "BLOCK #001 : 0x00010200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
     "\n*** ブロックが拡張されています。以下は変更しません。***\n"
     "BLOCK #002 : 0x00010200  ( YOMI SHIFT : 0x2A4C )\n",
     0x10000, true},
    // The index over the header's first bytes: a seek to offset 0 is no
    // failure.
    {"IndexAtTheStartOfTheFile", 1, 0x2A5E,
     "INDEX START: 0x00000000\n"
     "BLOCK #001 : 0x00000100  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n",
     0, false, 0},
};

class Patches : public EndToEnd,
                public testing::WithParamInterface<PatchCase> {};

TEST_P(Patches, PatchTheDictionaryAndLeaveAFaithfulBackup) {
  SampleDictionary sample;
  sample.block_count = GetParam().block_count;
  sample.first_shift = GetParam().first_shift;
  sample.gap_before_blocks = GetParam().gap_before_blocks;
  sample.index_start = GetParam().index_start;
  Bytes original = make_sample_dictionary(sample);
  Bytes patched = patched_sample_dictionary(sample);
  if (GetParam().first_block_twice) {
    for (Bytes* bytes : {&original, &patched}) {
      store_u32(bytes->data() + sample.index_start + INDEX_ENTRY_SIZE,
                first_block_offset(sample));
    }
  }
  write_file("atok8you.dic", original, 0640);
  set_modification_time(path("atok8you.dic"), 946684800, 123456700);

  RunResult result = run({"atok8you.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, expected(GetParam().expected_output));
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をチチンプイプイしました。\n"));

  EXPECT_EQ(read_file("atok8you.dic"), patched);
  EXPECT_EQ(read_file("atok8you.BAK"), original);
  struct timespec backup_time = modification_time(path("atok8you.BAK"));
  EXPECT_EQ(backup_time.tv_sec, 946684800);
  EXPECT_EQ(backup_time.tv_nsec, 123456700);
  if (!windows_program()) {
    EXPECT_EQ(permission_bits(path("atok8you.BAK")), 0640u);
  }
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"atok8you.dic", "atok8you.BAK"}));
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, Patches, testing::ValuesIn(PATCH_CASES),
                         [](const testing::TestParamInfo<PatchCase>& param) {
                           return std::string(param.param.name);
                         });

// A walk of thousands of blocks shows the line of every one of them, however
// the lines are handed over: many times what the output gathers at once.
TEST_F(EndToEnd, LongWalkShowsTheLineOfEveryBlock) {
  SampleDictionary sample;
  sample.block_count = 2000;
  sample.block_size = 16;
  std::string output = "INDEX START: 0x00000100\n";
  for (uint32_t k = 0; k < sample.block_count; ++k) {
    char line[100];
    if (k == 0) {
      std::snprintf(line, sizeof line,
                    "BLOCK #001 : 0x%08X  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n",
                    static_cast<unsigned>(block_offset(sample, k)));
    } else {
      std::snprintf(line, sizeof line,
                    "BLOCK #%03u : 0x%08X  ( YOMI SHIFT : 0x%04X )\n", k + 1,
                    static_cast<unsigned>(block_offset(sample, k)),
                    static_cast<unsigned>(sample_shift(sample, k)));
    }
    output += line;
    if (k == 0) output += "\n*** ブロックが拡張されています。以下は変更しません。***\n";
  }
  ASSERT_GT(output.size(), size_t{64} << 10);
  write_file("A.DIC", make_sample_dictionary(sample));

  RunResult result = run({"A.DIC"});
  EXPECT_EQ(result.status, 0);
  EXPECT_TRUE(result.standard_output == expected(output))
      << result.standard_output.size() << " bytes of standard output, "
      << expected(output).size() << " expected";
  EXPECT_EQ(result.standard_error,
            expected("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
}

TEST_F(EndToEnd, PatchedDictionaryIsRefusedOnTheSecondRun) {
  SampleDictionary sample;
  write_file("ATOK8YOU.DIC", make_sample_dictionary(sample));
  ASSERT_EQ(run({"ATOK8YOU.DIC"}).status, 0);
  const Bytes backup = read_file("ATOK8YOU.BAK");
  struct timespec backup_time = modification_time(path("ATOK8YOU.BAK"));

  RunResult result = run({"ATOK8YOU.DIC"});
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(
      result.standard_error,
      expected("\nATOK8YOU.DIC は，すでにチチンプイプイされています。\n"));
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), patched_sample_dictionary(sample));
  // The first run's backup is the only way back; it must not be replaced.
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), backup);
  EXPECT_EQ(modification_time(path("ATOK8YOU.BAK")).tv_nsec,
            backup_time.tv_nsec);
}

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
TEST_F(EndToEnd, SignalsDuringTheBackupEndTheRunAsTheFirstAsks) {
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
  SampleDictionary sample;
  sample.minimum_size = SIZE;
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
TEST_F(EndToEnd, SignalWhileWaitingForTheDictionaryEndsTheWait) {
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
    bool waits = false;
    for (int tries = 0; tries < 2000 && !waits; ++tries) {
      waits = waits_holding_open(child, path("A.DIC"));
      if (!waits) usleep(5000);
    }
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

// A run waits for the lock that a run before it holds (here the test),
// and meanwhile another program renames a file over the dictionary's name:
// once its turn comes, the run works on the file under the name, as a run
// started after the rename would, and leaves the file it first opened as
// it was.
TEST_F(EndToEnd, RunWaitingWhileTheDictionaryIsRenamedOverTakesTheNewFile) {
  if (windows_program()) GTEST_SKIP() << "POSIX only";
  SampleDictionary first;
  SampleDictionary second;
  second.first_shift = 0x1357;
  write_file("A.DIC", make_sample_dictionary(first));
  ASSERT_EQ(link(path("A.DIC").c_str(), path("FIRST.LNK").c_str()), 0);
  write_file("SECOND.NEW", make_sample_dictionary(second));
  const int held = open(path("A.DIC").c_str(), O_RDWR);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  const pid_t child = start("A.DIC", 0, ChildOptions{});
  ASSERT_GT(child, 0);
  bool waits = false;
  for (int tries = 0; tries < 2000 && !waits; ++tries) {
    waits = waits_holding_open(child, path("A.DIC"));
    if (!waits) usleep(5000);
  }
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

TEST_F(EndToEnd, RunsStartedTogetherOnOneDictionaryTakeTurns) {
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
TEST_F(EndToEnd, DictionariesSharingABackupNameTakeTurnsAtIt) {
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
TEST_F(EndToEnd, RunWaitingForABackupThatIsGivenUpMakesItsOwn) {
  if (windows_program()) {
    GTEST_SKIP() << "the backup grows as A.KW$: the Windows rows below";
  }
  SampleDictionary given_up;
  SampleDictionary waited_for;
  write_dictionaries_sharing_a_backup_name(&given_up, &waited_for);
  ChildOptions cut_short;
  cut_short.file_size_limit = 12 << 20;

  const pid_t giving_up = start("A.DIC", 0, cut_short);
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
  usleep(windows_program() ? 1500000 : 300000);  // time to reach the lock
  kill(giving_up, SIGCONT);
  const RunResult gave_up = finish(giving_up, 0);
  const RunResult waited = finish(waiting, 1);

  expect_the_waiting_run_backed_up(gave_up, waited, given_up, waited_for);
}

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
                         [](const testing::TestParamInfo<RefusalCase>& param) {
                           return std::string(param.param.name);
                         });

// With standard output closed, the dictionary opened next would take its
// number: the progress lines must not land in the file. The index is long
// enough for them to be written while the dictionary is open. (Under Wine
// the Windows program gets no standard output handle then.)
TEST_F(EndToEnd, ClosedStandardOutputIsNeverTheDictionary) {
  SampleDictionary sample;
  sample.block_count = 5000;
  sample.block_size = 8;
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

// A failure in the second block: the first is patched already, and the
// message follows the progress made, in order, on a shared stream.
TEST_F(EndToEnd, LateFailureKeepsItsPlaceAfterTheProgress) {
  SampleDictionary sample;
  sample.block_count = 2;
  Bytes bytes = make_sample_dictionary(sample);
  const uint32_t past_the_end = static_cast<uint32_t>(bytes.size());
  store_u32(bytes.data() + sample.index_start + INDEX_ENTRY_SIZE, past_the_end);
  write_file("ATOK8YOU.DIC", bytes);

  RunResult result = run({"ATOK8YOU.DIC"}, Streams::shared);
  EXPECT_EQ(result.status, 255);
  EXPECT_EQ(
      result.standard_output,
      expected("INDEX START: 0x00000100\n"
               "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
               "\n*** ブロックが拡張されています。以下は変更しません。***\n"
               "BLOCK #002 : 0x00000A00  "
               "\nATOK8YOU.DIC の読みシフト値を正しく読み出せません。\n"));
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), bytes);
  make_marked_id(bytes.data() + ID_OFFSET);
  store_u16(bytes.data() + block_offset(sample, 0) + READING_SHIFT_POSITION,
            0x2A4C);
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), bytes);
}

TEST_F(EndToEnd, BackupNameKeepsTheDirectoryAndChangesOnlyTheExtension) {
  ASSERT_EQ(mkdir(path("old.dir").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("old.dir/mydict", original);
  write_file("user.dictionary", original);

  EXPECT_EQ(run({"old.dir/mydict"}).status, 0);
  EXPECT_EQ(read_file("old.dir/mydict.BAK"), original);
  EXPECT_EQ(run({"user.dictionary"}).status, 0);
  EXPECT_EQ(read_file("user.BAK"), original);
}

// The new backup replaces the old one whole, as a file of its own with
// the dictionary's permission bits.
TEST_F(EndToEnd, OldBackupIsReplacedByANewFileWithTheDictionarysMode) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("ATOK8YOU.DIC", original, 0640);
  write_file("ATOK8YOU.BAK", Bytes(100000, 0x55), 0606);

  EXPECT_EQ(run({"ATOK8YOU.DIC"}).status, 0);
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), original);
  if (!windows_program()) {
    EXPECT_EQ(permission_bits(path("ATOK8YOU.BAK")), 0640u);
  }
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"ATOK8YOU.BAK", "ATOK8YOU.DIC"}));
}

TEST_F(EndToEnd, ReadOnlyOldBackupFailsTheBackupAndKeepsTheDictionary) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("ATOK8YOU.DIC", original);
  write_file("ATOK8YOU.BAK", Bytes(10, 0x55), 0444);

  RunResult result = run({"ATOK8YOU.DIC"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error,
            expected("バックアップファイルが作成できません。\n"));
  EXPECT_EQ(read_file("ATOK8YOU.DIC"), original);
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), Bytes(10, 0x55));
}

// A copy cut short by a limit on the size of files (RLIMIT_FSIZE, as
// ulimit -f sets it) leaves nothing that looks like a backup, and an old
// one as it was. The limit's signal, SIGXFSZ, does not end the run, whether
// the run was started with it ignored or with its default action.
TEST_F(EndToEnd, BackupCutShortIsRemoved) {
  if (windows_program()) {
    GTEST_SKIP() << "an old backup is kept: the Windows rows below";
  }
  SampleDictionary sample;
  sample.minimum_size = 400000;
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(1000, 0x55);
  constexpr uint64_t LIMIT = 196608;  // some of the copy fits, not all
  for (bool signal_as_set : {false, true}) {
    for (bool with_old_backup : {false, true}) {
      SCOPED_TRACE(std::string(signal_as_set
                                   ? "SIGXFSZ as the program sets it, "
                                   : "SIGXFSZ ignored, ") +
                   (with_old_backup ? "over an old backup" : "no old backup"));
      if (signal_as_set && windows_program()) continue;
      remove_tree(path("ATOK8YOU.BAK"));
      write_file("ATOK8YOU.DIC", original);
      set_modification_time(path("ATOK8YOU.DIC"), 946684800, 123456700);
      if (with_old_backup) write_file("ATOK8YOU.BAK", old_backup);
      ChildOptions options;
      options.file_size_limit = LIMIT;
      options.file_size_signal_as_set = signal_as_set;

      RunResult result = run_with({"ATOK8YOU.DIC"}, options);

      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error,
                expected("バックアップファイルが作成できません。\n"));
      EXPECT_EQ(read_file("ATOK8YOU.DIC"), original);
      EXPECT_EQ(modification_time(path("ATOK8YOU.DIC")).tv_nsec, 123456700);
      if (with_old_backup) {
        EXPECT_EQ(read_file("ATOK8YOU.BAK"), old_backup);
        EXPECT_EQ(folder_entries(),
                  (std::set<std::string>{"ATOK8YOU.BAK", "ATOK8YOU.DIC"}));
      } else {
        EXPECT_EQ(folder_entries(), std::set<std::string>{"ATOK8YOU.DIC"});
      }
    }
  }
}

// A dictionary with the extension of the partial backup would be its own
// partial backup: the backup fails, and nothing changes.
TEST_F(EndToEnd, DictionaryWithThePartialBackupsExtensionFailsTheBackup) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const char* name : {"A.KW$", "b.kw$"}) {
    SCOPED_TRACE(name);
    write_file(name, original);
    RunResult result = run({name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error,
              expected("バックアップファイルが作成できません。\n"));
    EXPECT_EQ(read_file(name), original);
    EXPECT_EQ(folder_entries(), std::set<std::string>{name});
    remove_tree(path(name));
  }
}

// An extension that only looks like the partial backup's is any other.
TEST_F(EndToEnd, ExtensionsNearThePartialBackupsArePatched) {
  SampleDictionary sample;
  for (const char* name : {"A.KEY", "A.XW$"}) {
    SCOPED_TRACE(name);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file(name, make_sample_dictionary(sample));
    RunResult result = run({name});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_error,
              expected("\n" + std::string(name) + " をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file(name), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file("A.BAK"), make_sample_dictionary(sample));
    EXPECT_EQ(folder_entries(), (std::set<std::string>{name, "A.BAK"}));
  }
}

// A backup name that is the dictionary itself under another name must not
// be emptied: that would empty the dictionary. (Windows has hard and
// symbolic links too; Wine shows the links of the file system as such.)
TEST_F(EndToEnd, BackupNameLinkedToTheDictionaryFailsTheBackup) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (bool symbolic : {false, true}) {
    SCOPED_TRACE(symbolic ? "symbolic link" : "hard link");
    remove_tree(path("ATOK8YOU.BAK"));
    write_file("ATOK8YOU.DIC", original);
    int linked =
        symbolic
            ? symlink("ATOK8YOU.DIC", path("ATOK8YOU.BAK").c_str())
            : link(path("ATOK8YOU.DIC").c_str(), path("ATOK8YOU.BAK").c_str());
    ASSERT_EQ(linked, 0);

    RunResult result = run({"ATOK8YOU.DIC"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.standard_error,
              expected("バックアップファイルが作成できません。\n"));
    EXPECT_EQ(read_file("ATOK8YOU.DIC"), original);
  }
}

// A name beside the dictionary that is a link of any kind is refused, and
// nothing is removed, the file it leads to least of all: a link to a file
// in another folder, to one in the same folder, or to nothing. (Wine shows
// a link of the file system as the file it leads to, or as nothing; the
// program tells the first by the full name of the file it reaches, and the
// second, as a partial backup, by a create that finds the name taken while
// every look finds nothing.)
TEST_F(EndToEnd, LinkBesideTheDictionaryIsRefusedAndNothingRemoved) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  const Bytes other(100, 0x55);
  for (const char* name : {"A.KW$", "A.BAK"}) {
    for (const char* target : {"OUT/OTHER.DAT", "OTHER.DAT", "NOWHERE"}) {
      SCOPED_TRACE(std::string(name) + " to " + target);
      // Wine answers every question about a link to nothing as if the name
      // were free, and renames over it; only the create of a partial
      // backup there finds the name taken.
      if (windows_program() && std::string(name) == "A.BAK" &&
          std::string(target) == "NOWHERE") {
        continue;
      }
      for (const std::string& entry : folder_entries()) {
        remove_tree(path(entry));
      }
      write_file("A.DIC", original);
      ASSERT_EQ(mkdir(path("OUT").c_str(), 0755), 0);
      write_file("OUT/OTHER.DAT", other);
      write_file("OTHER.DAT", other);
      ASSERT_EQ(symlink(target, path(name).c_str()), 0);
      const RunResult result = run({"A.DIC"});
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error, expected(NO_BACKUP_TEXT));
      EXPECT_EQ(read_file("A.DIC"), original);
      EXPECT_EQ(read_file("OUT/OTHER.DAT"), other);
      EXPECT_EQ(read_file("OTHER.DAT"), other);
      struct stat status;
      EXPECT_EQ(lstat(path(name).c_str(), &status), 0);
      EXPECT_TRUE(S_ISLNK(status.st_mode));
      EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.DIC", "OUT",
                                                         "OTHER.DAT", name}));
    }
  }
}

// A standard stream that is the old backup, a partial backup or the
// dictionary itself is refused before anything changes: the run would cut
// or replace the file under the stream, or read and patch it at once.
TEST_F(EndToEnd, StandardStreamThatIsOneOfTheRunsFilesIsRefused) {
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

// A run that fails, or is interrupted, while it copies leaves the old
// A.BAK as it was, bytes and time, and nothing under the name of its own.
// Wine hands the program the interrupt as the console's Control-C, and
// does not report the status a program so ended has: the files judge.
TEST_F(EndToEnd, WindowsRunThatFailsWhileCopyingKeepsTheOldBackup) {
  if (!windows_program()) GTEST_SKIP() << "the Windows backup's own name";
  constexpr uint64_t SIZE = uint64_t{128} << 20;
  SampleDictionary sample;
  sample.minimum_size = SIZE;
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(100000, 0x55);
  struct FailureCase {
    const char* name;
    uint64_t file_size_limit;  // the copy cut short at it
    uint64_t quarters;         // or Control-C once it holds that much
    bool old_backup;
  };
  const FailureCase cases[] = {
      {"cut short, no old backup", SIZE / 2, 0, false},
      {"cut short over an old backup", SIZE / 2, 0, true},
      {"Control-C at a quarter", 0, 1, true},
      {"Control-C at three quarters", 0, 3, true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& entry : folder_entries()) remove_tree(path(entry));
    write_file("A.DIC", original);
    set_modification_time(path("A.DIC"), 946684800, 123456700);
    if (c.old_backup) {
      write_file("A.BAK", old_backup);
      set_modification_time(path("A.BAK"), 915148800, 987654300);
    }
    ChildOptions options;
    options.file_size_limit = c.file_size_limit;
    const pid_t child = start("A.DIC", 0, options);
    ASSERT_GT(child, 0);
    bool reached = true;
    if (c.quarters > 0) {
      reached = grows_to(path("A.KW$"), SIZE * c.quarters / 4, child);
      kill(child, SIGINT);
    }
    const RunResult result = finish(child, 0);
    ASSERT_TRUE(reached) << "the run ended first, with " << result.status;
    if (c.quarters > 0) {
      EXPECT_EQ(result.standard_output + result.standard_error, "");
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error,
                expected("バックアップファイルが作成できません。\n"));
    }
    EXPECT_TRUE(read_file("A.DIC") == original);
    EXPECT_EQ(modification_time(path("A.DIC")).tv_nsec, 123456700);
    if (c.old_backup) {
      EXPECT_EQ(read_file("A.BAK"), old_backup);
      EXPECT_EQ(modification_time(path("A.BAK")).tv_sec, 915148800);
      EXPECT_EQ(modification_time(path("A.BAK")).tv_nsec, 987654300);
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
  constexpr uint64_t SIZE = uint64_t{128} << 20;
  SampleDictionary sample;
  sample.minimum_size = SIZE;
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(100000, 0x55);
  write_file("A.DIC", original);
  set_modification_time(path("A.DIC"), 946684800, 123456700);
  write_file("A.BAK", old_backup);
  set_modification_time(path("A.BAK"), 915148800, 987654300);

  const pid_t child = start("A.DIC", 0, ChildOptions{});
  ASSERT_GT(child, 0);
  const bool reached = grows_to(path("A.KW$"), SIZE / 2, child);
  kill(child, SIGKILL);
  const RunResult killed = finish(child, 0);
  ASSERT_TRUE(reached) << "the run ended first, with " << killed.status;
  EXPECT_TRUE(read_file("A.DIC") == original);
  EXPECT_EQ(read_file("A.BAK"), old_backup);
  EXPECT_EQ(modification_time(path("A.BAK")).tv_nsec, 987654300);
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"A.BAK", "A.DIC", "A.KW$"}));

  const RunResult next = run({"A.DIC"});
  EXPECT_EQ(next.status, 0);
  EXPECT_EQ(next.standard_error,
            expected("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(difference(read_file("A.BAK"), original), "");
  EXPECT_EQ(modification_time(path("A.BAK")).tv_sec, 946684800);
  EXPECT_EQ(modification_time(path("A.BAK")).tv_nsec, 123456700);
  EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.BAK", "A.DIC"}));
}

// What a run that was cut off left as A.KW$ is taken away by the next run
// on the dictionary, which then makes its backup whole over the old one;
// a file there that is no such left-over (read-only, a folder, the
// dictionary itself under another name) refuses the backup and is left as
// it is, and so is everything else.
TEST_F(EndToEnd, WindowsLeftOverOfARunCutOffIsTakenAway) {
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
    write_file("A.DIC", original);
    set_modification_time(path("A.DIC"), 946684800, 123456700);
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
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.standard_error,
                expected("\nA.DIC をチチンプイプイしました。\n"));
      EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
      EXPECT_EQ(read_file("A.BAK"), original);
      EXPECT_EQ(modification_time(path("A.BAK")).tv_nsec, 123456700);
      EXPECT_EQ(folder_entries(), (std::set<std::string>{"A.BAK", "A.DIC"}));
    } else {
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.standard_output, "");
      EXPECT_EQ(result.standard_error,
                expected("バックアップファイルが作成できません。\n"));
      EXPECT_EQ(folder_snapshot(), before);
    }
  }
}

// A.KW$ held open for writing by another program is no left-over: the run
// waits for it, and takes it away once it is let go; or, interrupted while
// it waits, ends changing nothing.
TEST_F(EndToEnd, WindowsPartialBackupInUseIsWaitedFor) {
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
TEST_F(EndToEnd, WindowsRunWaitingForAPartialBackupThatIsGivenUpMakesItsOwn) {
  if (!windows_program()) GTEST_SKIP() << "the Windows backup's own name";
  SampleDictionary given_up;
  SampleDictionary waited_for;
  write_dictionaries_sharing_a_backup_name(&given_up, &waited_for);
  ChildOptions cut_short;
  cut_short.file_size_limit = 12 << 20;

  const pid_t giving_up = start("A.DIC", 0, cut_short);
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
TEST_F(EndToEnd, WindowsConsoleEventsStopTheRun) {
  if (!windows_program()) GTEST_SKIP() << "the Windows console";
  if (windows_helper().empty()) GTEST_SKIP() << "no Windows helper";
  constexpr uint64_t SIZE = uint64_t{128} << 20;
  SampleDictionary sample;
  sample.minimum_size = SIZE;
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
        run({"break", event, "A.KW$", std::to_string(SIZE / 2),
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
TEST_F(EndToEnd, WindowsLockIsOneBytePastAnyData) {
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

TEST_F(EndToEnd, FifoIsRefusedWithoutWaiting) {
  if (windows_program()) GTEST_SKIP() << "POSIX FIFO";
  ASSERT_EQ(mkfifo(path("atok8you.dic").c_str(), 0644), 0);
  RunResult result = run({"atok8you.dic"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をオープンできません。\n"));
}

// Runs that must end, whatever they meet, with one outcome and nothing
// changed that the outcome does not name. Each case prepares the folder
// (which holds a genuine A.DIC unless it says otherwise) and the run's
// streams and user; a run that hangs is killed at the harness's time limit
// and fails its case.
class RunsEnd;

struct EndsCase {
  const char* name;
  void (*prepare)(RunsEnd& test);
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

class RunsEnd : public EndToEnd, public testing::WithParamInterface<EndsCase> {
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

std::vector<EndsCase> RunsEnd::cases() {
  return {
      // A backup's name that is a symbolic link is never followed: the link
      // and whatever it points to stay as they are. (Windows refuses a
      // reparse point there the same way, but Wine 8 shows the links of the
      // file system as the files they point to, and makes none itself.)
      {"BackupIsADanglingLink",
       [](RunsEnd& t) {
         t.write_dictionary();
         ASSERT_EQ(symlink("nowhere", t.path("A.BAK").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      {"BackupIsALinkLoop",
       [](RunsEnd& t) {
         t.write_dictionary();
         ASSERT_EQ(symlink("A.BAK", t.path("A.BAK").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      {"BackupIsALinkToAFile",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("OTHER.DAT", Bytes(100, 0x55));
         ASSERT_EQ(symlink("OTHER.DAT", t.path("A.BAK").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      // Nor is an old backup that is no regular file taken on: a folder
      // keeps what it holds, and a FIFO is never opened, so its reader
      // waits on.
      {"BackupIsAFolder",
       [](RunsEnd& t) {
         t.write_dictionary();
         ASSERT_EQ(mkdir(t.path("A.BAK").c_str(), 0755), 0);
         t.write_file("A.BAK/KEEP.DAT", Bytes(100, 0x55));
       },
       1, "", NO_BACKUP, false, false},
      {"BackupIsAFifoWithAReaderWaiting",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.wait_on_fifo("A.BAK");
       },
       1, "", NO_BACKUP, false},
      // A stream that takes nothing loses its texts, not the patch: the run
      // has nowhere to report that.
      {"OutputOnAFullDevice",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::full;
       },
       0, "", A_PATCHED, true, false},
      {"ErrorOnAFullDevice",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.options_.standard_error = StreamTarget::full;
       },
       0, SAMPLE_OUTPUT, "", true, false},
      {"OutputOpenedReadOnly",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::read_only;
       },
       0, "", A_PATCHED, true, false},
      {"ErrorOpenedReadOnly",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.options_.standard_error = StreamTarget::read_only;
       },
       0, SAMPLE_OUTPUT, "", true, false},
      // A stream closed when the program starts would hand its number to
      // the next file opened: the dictionary or its lock, which would then
      // take the texts. What was closed gets nothing.
      {"ErrorClosed",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.options_.standard_error = StreamTarget::closed;
       },
       0, SAMPLE_OUTPUT, "", true},
      {"InputClosed",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.options_.standard_input_closed = true;
       },
       0, SAMPLE_OUTPUT, A_PATCHED, true},
      // Nor does a pipe whose reader has gone, before the run or after the
      // first bytes of a walk longer than a pipe holds: the run is not
      // ended by SIGPIPE, and says it is done on standard error.
      {"OutputToAPipeWhoseReaderHasGone",
       [](RunsEnd& t) {
         t.sample_.block_count = LONG_WALK_BLOCKS;
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::pipe_without_reader;
       },
       0, "", A_PATCHED, true, false},
      {"OutputToAPipeWhoseReaderGoesAfterTheFirstBytes",
       [](RunsEnd& t) {
         t.sample_.block_count = LONG_WALK_BLOCKS;
         t.write_dictionary();
         t.options_.standard_output = StreamTarget::pipe_reader_leaving;
       },
       0, "", A_PATCHED, true, false},
      // Opened for writing, the FIFO would let its reader go.
      {"FifoWithAReaderWaiting", [](RunsEnd& t) { t.wait_on_fifo("A.DIC"); }, 1,
       "", "\nA.DIC をオープンできません。\n", false},
      {"DictionaryIsARunningProgram",
       [](RunsEnd& t) { t.run_program_named("A.DIC"); }, 1, "",
       "\nA.DIC をオープンできません。\n", false},
      // The new backup takes the old one's name, which the running program
      // no longer needs.
      {"OldBackupIsARunningProgram",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.run_program_named("A.BAK");
       },
       0, SAMPLE_OUTPUT, A_PATCHED, true},
      // Another user's old backup in a folder anyone may write is not this
      // user's to replace.
      {"OldBackupOfAnotherUser",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("A.BAK", Bytes(100, 0x55), 0644);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0777), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      // What a killed run left under the partial backup's name goes; a
      // folder there is no run's, and stays with what it holds.
      {"PartialBackupLeftByAKilledRun",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("A.KW$", Bytes(3000, 0x33), 0666);
       },
       0, SAMPLE_OUTPUT, A_PATCHED, true, false, false, "A.KW$"},
      {"PartialBackupNameIsAFolder",
       [](RunsEnd& t) {
         t.write_dictionary();
         ASSERT_EQ(mkdir(t.path("A.KW$").c_str(), 0755), 0);
         t.write_file("A.KW$/KEEP.DAT", Bytes(100, 0x55));
       },
       1, "", NO_BACKUP, false, false},
      {"PartialBackupNameIsALink",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("OTHER.DAT", Bytes(100, 0x55));
         ASSERT_EQ(symlink("OTHER.DAT", t.path("A.KW$").c_str()), 0);
       },
       1, "", NO_BACKUP, false},
      // A partial backup this user may not take away is no left-over of
      // this user's runs: another user's, in a folder anyone may write, or
      // one in a folder this user may not change. The backup fails at once.
      {"PartialBackupOfAnotherUser",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("A.KW$", Bytes(3000, 0x33), 0644);
         ASSERT_EQ(chmod(t.folder_.c_str(), 01777), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      {"PartialBackupInAFolderThisUserMayNotChange",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("A.KW$", Bytes(3000, 0x33), 0666);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0755), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      // The backup's folder entry cannot be made durable where the folder
      // cannot be opened: the backup is refused before anything in it
      // changes, the old one included.
      {"FolderThatMayBeWrittenButNotRead",
       [](RunsEnd& t) {
         t.write_dictionary();
         t.write_file("A.BAK", Bytes(100, 0x55), 0666);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0333), 0);
       },
       1, "", NO_BACKUP, false, true, true},
      {"FileThatMayNotBeRead",
       [](RunsEnd& t) {
         t.write_file("A.DIC", make_sample_dictionary(SampleDictionary{}),
                      0222);
         ASSERT_EQ(chmod(t.folder_.c_str(), 0711), 0);
       },
       1, "", "\nA.DIC は読み出し不可です。\n", false, true, true},
  };
}

TEST_P(RunsEnd, WithOneOutcomeAndNothingElseChanged) {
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

INSTANTIATE_TEST_SUITE_P(Cases, RunsEnd, testing::ValuesIn(RunsEnd::cases()),
                         [](const testing::TestParamInfo<EndsCase>& param) {
                           return std::string(param.param.name);
                         });

class RunsOfRootAndTheOwner : public EndToEnd {
 protected:
  void TearDown() override {
    remove_tree(program_folder_);
    EndToEnd::TearDown();
  }

  std::string program_folder_;
};

// A run as root (sudo kanawarp ~/A.DIC) on a dictionary that its owner
// alone may read and write leaves the owner a backup of the owner's own:
// the owner can copy it back, and the owner's next run replaces it.
TEST_F(RunsOfRootAndTheOwner, BackupIsTheOwners) {
  if (windows_program()) GTEST_SKIP() << "POSIX only";
  if (geteuid() != 0) {
    GTEST_SKIP() << "only root can run the program as another user";
  }
  const std::string why_not = copy_program_for_ordinary_user(
      program_under_test(), &program_folder_, &program_);
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  // The owner's folder, which root's run may write all the same.
  ASSERT_EQ(chown(folder_.c_str(), ORDINARY_USER, ORDINARY_USER), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  write_file("A.DIC", original, 0600);
  ASSERT_EQ(chown(path("A.DIC").c_str(), ORDINARY_USER, ORDINARY_USER), 0);
  const auto expect_the_owners_backup = [&] {
    struct stat status {};
    ASSERT_EQ(lstat(path("A.BAK").c_str(), &status), 0);
    EXPECT_EQ(status.st_uid, ORDINARY_USER);
    EXPECT_EQ(status.st_gid, ORDINARY_USER);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    EXPECT_EQ(read_file("A.BAK"), original);
  };

  SCOPED_TRACE("run as root");
  const RunResult as_root = run({"A.DIC"});
  EXPECT_EQ(as_root.status, 0);
  EXPECT_EQ(as_root.standard_output, expected(SAMPLE_OUTPUT));
  EXPECT_EQ(as_root.standard_error, expected(A_PATCHED));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
  expect_the_owners_backup();

  SCOPED_TRACE("the owner copies the backup back and runs again");
  ChildOptions as_owner;
  as_owner.as_ordinary_user = true;
  const RunResult copied_back =
      run_child({"cp", "-p", "A.BAK", "A.DIC"}, folder_, streams_, as_owner);
  EXPECT_EQ(copied_back.status, 0) << copied_back.standard_error;
  EXPECT_EQ(read_file("A.DIC"), original);
  const RunResult as_the_owner = run_with({"A.DIC"}, as_owner);
  EXPECT_EQ(as_the_owner.status, 0);
  EXPECT_EQ(as_the_owner.standard_output, expected(SAMPLE_OUTPUT));
  EXPECT_EQ(as_the_owner.standard_error, expected(A_PATCHED));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(sample));
  expect_the_owners_backup();
}

// A file name as this system keeps it and takes it on the command line. The
// POSIX build takes names as bytes, so they are Shift_JIS; Wine keeps them
// in UTF-8 and hands them to the program in UTF-16.
std::string file_name(const std::string& utf8) {
  return windows_program() ? utf8 : sjis(utf8);
}

struct NameCase {
  const char* typed;  // UTF-8, as are the two below
  const char* shown;
  const char* backup;
};

// The second byte of テ (0x83 0x65) is the letter e: it must stay as it is,
// both in the name opened and in the name shown. The second byte of ソ
// (0x83 0x5C) is "\": it must not end the final path component, which
// would leave the name without extension.
const NameCase DOUBLE_BYTE_CASES[] = {
    {"テスト.dic", "テスト.DIC", "テスト.BAK"},
    {"x.ソ", "X.ソ", "x.BAK"},
    // Lead bytes from 0xE0 up: 濛 is 0xE0 0x61, 珉 0xFB 0x61, whose second
    // byte is the letter a.
    {"濛.dic", "濛.DIC", "濛.BAK"},
    {"珉x.dic", "珉X.DIC", "珉x.BAK"},
    // Half-width katakana are single bytes (ｱ is 0xB1, ﾃ 0xC3), and no
    // UTF-8 either, though 0xC3 0xBD would be ý: the name is Shift_JIS.
    {"ｱｲ.dic", "ｱｲ.DIC", "ｱｲ.BAK"},
    {"ﾃｽﾄa.dic", "ﾃｽﾄA.DIC", "ﾃｽﾄa.BAK"},
};

TEST_F(EndToEnd, DoubleByteNamesAreNotFolded) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const NameCase& c : DOUBLE_BYTE_CASES) {
    SCOPED_TRACE(c.typed);
    expect_patched_as(file_name(c.typed), c.shown, file_name(c.backup),
                      original);
  }
}

// Names as a UTF-8 system keeps them. Read as Shift_JIS, the last byte of
// 辞 (0xE8 0xBE 0x9E) and of ト (0xE3 0x83 0x88) would start a double-byte
// character and take the byte after it, a dot, a letter or a "/", with it.
// Under Wine the names reach the program in code page 932, where the same
// results follow.
const NameCase UTF8_NAME_CASES[] = {
    {"辞.dic", "辞.DIC", "辞.BAK"},
    {"テスト.dic", "テスト.DIC", "テスト.BAK"},
    {"辞a", "辞A", "辞a.BAK"},
    {"old.辞/mydict", "OLD.辞/MYDICT", "old.辞/mydict.BAK"},
};

TEST_F(EndToEnd, Utf8NamesAreScannedAsWholeCharacters) {
  if (!converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  ASSERT_EQ(mkdir(path("old.辞").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const NameCase& c : UTF8_NAME_CASES) {
    SCOPED_TRACE(c.typed);
    expect_patched_as(c.typed, c.shown, c.backup, original);
  }
}

// A folder of the path reached through a symbolic link, as a folder kept
// on another disk often is, is the folder the link leads to: the backup
// is made there. A link to a file in its place is no folder.
// Under Wine, as a user's Documents folder there, which Wine links to the
// home folder.
TEST_F(EndToEnd, FolderReachedThroughALinkHoldsTheBackup) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  ASSERT_EQ(mkdir(path("real").c_str(), 0755), 0);
  ASSERT_EQ(symlink("real", path("linked").c_str()), 0);
  expect_patched_as("linked/a.dic", "LINKED/A.DIC", "real/a.BAK", original);
  EXPECT_EQ(read_file("real/a.dic"),
            patched_sample_dictionary(SampleDictionary{}));
  if (windows_program()) return;

  write_file("b.dic", original);
  ASSERT_EQ(symlink("b.dic", path("file.lnk").c_str()), 0);
  RunResult result = run({"file.lnk/b.dic"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\nFILE.LNK/B.DIC は無効なパス名です。\n"));
  EXPECT_EQ(read_file("b.dic"), original);
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"b.dic", "file.lnk", "linked", "real"}));
}

// In the C locale every text stays Shift_JIS; a UTF-8 name is converted for
// the message, one "?" for each character that code page 932 lacks.
// Windows hands the name over in UTF-16, and its messages are the same.
TEST_F(EndToEnd, CharactersWithoutShiftJisShowAsQuestionMarksInAPipe) {
  if (!converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("한글.dic", original);
  RunResult result = run({"한글.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            expected("\n??.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("한글.BAK"), original);

  result = run({"辞😀.dic"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\n辞?.DIC は無効なパス名です。\n"));
}

// A path that is no UTF-8 as a whole (a UTF-8 folder, a file name in
// another code) is scanned as Shift_JIS. The last byte of 辞 (0x9E) is a
// lead byte there, but "/" and "." are no second bytes: they still end the
// folder name and start an extension. Were they taken into the character,
// the backup of old.辞/x would be old.BAK, outside the dictionary's folder,
// and 辞.bak/x would not be refused.
TEST_F(EndToEnd, SeparatorAfterALeadByteStillCountsInAShiftJisScan) {
  if (windows_program()) GTEST_SKIP() << "names that are no UTF-8 on Linux";
  const std::string unknown_byte = "\xFF";
  ASSERT_EQ(mkdir(path("old.辞").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("辞.bak").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("old.辞/x" + unknown_byte, original);
  write_file("辞.bak/x" + unknown_byte, original);

  RunResult result = run({"old.辞/x" + unknown_byte});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error, "\nOLD.辞/X" + unknown_byte +
                                       sjis(" をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("old.辞/x" + unknown_byte + ".BAK"), original);

  result = run({"辞.bak/x" + unknown_byte});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            sjis("\n*.BAK ファイルは指定できません。\n"));
  EXPECT_EQ(read_file("辞.bak/x" + unknown_byte), original);
  EXPECT_EQ(folder_entries(), (std::set<std::string>{"old.辞", "辞.bak"}));
}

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

// What a terminal shows of what it was sent: control sequences (cursor
// moves, colours) and carriage returns dropped.
std::string shown_on_terminal(const std::string& sent) {
  std::string shown;
  for (size_t i = 0; i < sent.size(); ++i) {
    if (sent[i] == '\r') continue;
    if (sent[i] == '\x1b' && i + 1 < sent.size() && sent[i + 1] == '[') {
      i += 2;
      while (i < sent.size() && (sent[i] < 0x40 || sent[i] > 0x7E)) ++i;
      continue;
    }
    shown.push_back(sent[i]);
  }
  return shown;
}

// On a console the texts must read right whatever code page the console is
// set to, so the program hands them over as characters; Shift_JIS bytes
// written as they are would show as other characters on a console set to
// code page 437. Wine makes a terminal the program's console, in the code
// page of the locale (437 for C.UTF-8, 932 for ja_JP.UTF-8), and shows its
// characters on the terminal in UTF-8.
TEST_F(EndToEnd, ConsoleShowsTheTextsAsCharactersInAnyCodePage) {
  if (!windows_program()) GTEST_SKIP() << "the Windows console";
  SampleDictionary sample;
  for (const char* locale : {"C.UTF-8", "ja_JP.UTF-8"}) {
    SCOPED_TRACE(locale);
    write_file("ATOK8YOU.DIC", make_sample_dictionary(sample));
    remove_tree(path("ATOK8YOU.BAK"));
    RunResult result = run_on_terminal({"ATOK8YOU.DIC"}, locale);
    if (IsSkipped()) return;
    EXPECT_EQ(result.status, 0);
    const std::string shown = shown_on_terminal(result.standard_output);
    EXPECT_NE(shown.find("ブロックが拡張されています。以下は変更しません。"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("ATOK8YOU.DIC をチチンプイプイしました。"),
              std::string::npos)
        << shown;
    EXPECT_EQ(read_file("ATOK8YOU.DIC"), patched_sample_dictionary(sample));
  }
}

// On the console the message shows the name as typed, whatever the code
// pages (Wine in C.UTF-8: 1252 for ANSI, 437 for the console): the Hangul
// and the έ that code page 932 lacks included.
TEST_F(EndToEnd, ConsoleShowsTheNameAsTyped) {
  if (!windows_program()) GTEST_SKIP() << "the Windows console";
  ASSERT_EQ(mkdir(path("한글").c_str(), 0755), 0);
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (const char* name : {"한글/テスト.dic", "Ωμέγα.dic"}) {
    write_file(name, original);
  }
  struct Case {
    const char* typed;
    const char* shown;
  };
  for (const Case& c : {Case{"한글\\テスト.dic", "한글\\テスト.DIC"},
                        Case{"Ωμέγα.dic", "Ωμέγα.DIC"}}) {
    SCOPED_TRACE(c.typed);
    const RunResult result = run_on_terminal({c.typed}, "C.UTF-8");
    EXPECT_EQ(result.status, 0);
    const std::string shown = shown_on_terminal(result.standard_output);
    EXPECT_NE(shown.find(std::string(c.shown) + " をチチンプイプイしました。"),
              std::string::npos)
        << shown;
  }
  EXPECT_EQ(read_file("한글/テスト.BAK"), original);
  EXPECT_EQ(read_file("Ωμέγα.BAK"), original);
}

}  // namespace

namespace {

struct TerminalCase {
  const char* name;
  std::vector<std::string> arguments;
  // Which streams are on the terminal, in which locale.
  OnTerminal on_terminal;
  const char* locale;
  int expected_status;
  // As each stream receives it; with both on the terminal, all of it is
  // in expected_output.
  std::string expected_output;
  std::string expected_error;
};

void PrintTo(const TerminalCase& c, std::ostream* out) { *out << c.name; }

const char PATCH_OUTPUT[] =
    "INDEX START: 0x00000100\n"
    "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
    "\n*** ブロックが拡張されています。以下は変更しません。***\n"
    "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x2B5E )\n";
const char PATCH_DONE[] = "\n辞書.DIC をチチンプイプイしました。\n";

// The folder holds 辞書.dic (UTF-8), a dictionary of two blocks. In a UTF-8
// locale the terminal gets every text in UTF-8 and a UTF-8 name as typed,
// as the pipe beside it does; in the C locale both get Shift_JIS bytes.
const TerminalCase TERMINAL_CASES[] = {
    {"UsageInUtf8",
     {},
     OnTerminal::standard_error,
     "C.UTF-8",
     0,
     "",
     expected_usage_utf8()},
    {"UsageInC",
     {},
     OnTerminal::standard_error,
     "C",
     0,
     "",
     sjis(expected_usage_utf8())},
    {"Utf8NameInUtf8",
     {"辞😀.dic"},
     OnTerminal::standard_error,
     "C.UTF-8",
     1,
     "",
     "\n辞😀.DIC は無効なパス名です。\n"},
    {"Utf8NameInC",
     {"辞😀.dic"},
     OnTerminal::standard_error,
     "C",
     1,
     "",
     sjis("\n辞?.DIC は無効なパス名です。\n")},
    // A name that is no UTF-8 is Shift_JIS, converted as the texts are; a
    // byte that stands for no character shows as "?".
    {"ShiftJisNameInUtf8",
     {sjis("テスト") + "\xFF.dic"},
     OnTerminal::standard_error,
     "C.UTF-8",
     1,
     "",
     "\nテスト?.DIC は無効なパス名です。\n"},
    {"OutputOnTheTerminalInUtf8",
     {"辞書.dic"},
     OnTerminal::standard_output,
     "C.UTF-8",
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"ErrorOnTheTerminalInUtf8",
     {"辞書.dic"},
     OnTerminal::standard_error,
     "C.UTF-8",
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // A UTF-8 locale that is named but not installed: the terminal is UTF-8
    // all the same.
    {"ErrorOnTheTerminalInAUtf8LocaleNotInstalled",
     {"辞書.dic"},
     OnTerminal::standard_error,
     "xx_XX.UTF-8",
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"OutputOnTheTerminalInC",
     {"辞書.dic"},
     OnTerminal::standard_output,
     "C",
     0,
     sjis(PATCH_OUTPUT),
     sjis(PATCH_DONE)},
    {"ErrorOnTheTerminalInC",
     {"辞書.dic"},
     OnTerminal::standard_error,
     "C",
     0,
     sjis(PATCH_OUTPUT),
     sjis(PATCH_DONE)},
    // Standard output reaches the terminal before standard error.
    {"BothOnTheTerminalInUtf8",
     {"辞書.dic"},
     OnTerminal::both,
     "C.UTF-8",
     0,
     std::string(PATCH_OUTPUT) + PATCH_DONE,
     ""},
};

class OnATerminal : public EndToEnd,
                    public testing::WithParamInterface<TerminalCase> {};

TEST_P(OnATerminal, EveryStreamGetsTheLocalesCodeset) {
  if (windows_program()) GTEST_SKIP() << "POSIX terminals";
  // A UTF-8 terminal, or a name that is no ASCII, takes a conversion.
  bool converts = std::strcmp(GetParam().locale, "C") != 0;
  for (const std::string& argument : GetParam().arguments) {
    for (unsigned char byte : argument) converts = converts || byte >= 0x80;
  }
  if (converts && !converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  SampleDictionary sample;
  sample.block_count = 2;
  write_file("辞書.dic", make_sample_dictionary(sample));
  const TerminalCase& c = GetParam();
  RunResult result = run_on_terminal(c.arguments, c.locale, c.on_terminal);
  if (IsSkipped()) return;
  EXPECT_EQ(result.status, c.expected_status);
  std::string& on_terminal = c.on_terminal == OnTerminal::standard_error
                                 ? result.standard_error
                                 : result.standard_output;
  on_terminal = shown_on_terminal(on_terminal);
  EXPECT_EQ(result.standard_output, c.expected_output);
  EXPECT_EQ(result.standard_error, c.expected_error);
  if (c.expected_status == 0 && !c.arguments.empty()) {
    EXPECT_EQ(read_file("辞書.dic"), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file("辞書.BAK"), make_sample_dictionary(sample));
  }
}

INSTANTIATE_TEST_SUITE_P(Streams, OnATerminal,
                         testing::ValuesIn(TERMINAL_CASES),
                         [](const testing::TestParamInfo<TerminalCase>& param) {
                           return std::string(param.param.name);
                         });

// Where the C library has no conversion for code page 932, nothing is
// converted: every stream gets the texts in Shift_JIS, a UTF-8 terminal
// included, with the path as it was typed.
TEST_F(EndToEnd, WithoutIconvNothingIsConverted) {
  if (converts_code_page_932()) GTEST_SKIP() << "iconv converts here";
  SampleDictionary sample;
  sample.block_count = 2;
  write_file("辞書.dic", make_sample_dictionary(sample));
  RunResult result = run({"辞書.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            "\n辞書.DIC" + sjis(" をチチンプイプイしました。\n"));
  remove_tree(path("辞書.BAK"));
  write_file("辞書.dic", make_sample_dictionary(sample));
  result = run_on_terminal({"辞書.dic"}, "C.UTF-8", OnTerminal::standard_error);
  if (IsSkipped()) return;
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, sjis(PATCH_OUTPUT));
  EXPECT_EQ(shown_on_terminal(result.standard_error),
            "\n辞書.DIC" + sjis(" をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("辞書.dic"), patched_sample_dictionary(sample));
}

}  // namespace

namespace {

// The bytes of a UTF-8 text in `codeset`, a character it lacks as "?".
std::string in_codeset(const std::string& utf8, const char* codeset) {
  iconv_t converter = iconv_open(codeset, "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    ADD_FAILURE() << "no iconv from UTF-8 to " << codeset;
    return utf8;
  }
  std::string converted;
  char* in = const_cast<char*>(utf8.data());
  size_t in_left = utf8.size();
  while (in_left > 0) {
    char buffer[256];
    char* out = buffer;
    size_t out_left = sizeof buffer;
    const size_t result = iconv(converter, &in, &in_left, &out, &out_left);
    converted.append(buffer, static_cast<size_t>(out - buffer));
    if (result != static_cast<size_t>(-1) || errno == E2BIG) continue;
    converted.push_back('?');
    do {
      ++in;
      --in_left;
    } while (in_left > 0 && (static_cast<unsigned char>(*in) & 0xC0) == 0x80);
  }
  // What the converter holds back at the end (か in EUC-JISX0213).
  char buffer[64];
  char* out = buffer;
  size_t out_left = sizeof buffer;
  (void)iconv(converter, nullptr, nullptr, &out, &out_left);
  converted.append(buffer, static_cast<size_t>(out - buffer));
  iconv_close(converter);
  return converted;
}

// The locales that the tests make for themselves with localedef, from the
// sources of the system's locales, in a folder of their own for LOCPATH;
// made once, when a case first needs them, and removed at the end. ja_JP
// is EUC-JP, as it was before UTF-8: only the locale, not its name, tells.
// In EUC-JISX0213 iconv holds back a character that a combining mark may
// follow (か, ト) until the next one comes or it is flushed.
class MadeLocales {
 public:
  ~MadeLocales() {
    if (!folder_.empty()) remove_tree(folder_);
  }

  // The folder, or "" with why_not() telling why there is none.
  const std::string& folder() {
    if (!tried_) make();
    return folder_;
  }
  const std::string& why_not() const { return why_not_; }

 private:
  void make() {
    tried_ = true;
    std::string folder = make_temporary_folder("locales");
    std::string scratch = make_temporary_folder("localedef");
    if (folder.empty() || scratch.empty()) {
      why_not_ = "no folder for the locales";
      return;
    }
    for (const char* made : {"ja_JP:EUC-JP", "ja_JP.SJIS:SHIFT_JIS",
                             "ja_JP.EUC-JISX0213:EUC-JISX0213"}) {
      const std::string name_and_charmap = made;
      const size_t colon = name_and_charmap.find(':');
      const ChildResult result =
          run_child({"localedef", "--no-warnings=ascii", "-i", "ja_JP", "-f",
                     name_and_charmap.substr(colon + 1),
                     folder + "/" + name_and_charmap.substr(0, colon)},
                    folder, scratch);
      if (result.status != 0) {
        why_not_ =
            "localedef could not make " + name_and_charmap +
            " (the package locales has its sources): " + result.standard_error;
        remove_tree(folder);
        remove_tree(scratch);
        return;
      }
    }
    remove_tree(scratch);
    folder_ = folder;
  }

  bool tried_ = false;
  std::string folder_;
  std::string why_not_;
};

MadeLocales made_locales;

struct LocaleCase {
  const char* name;
  const char* locale;
  bool made;  // one of MadeLocales', else the system's or one named only
  const char* codeset;  // what the streams receive, as iconv names it
  std::vector<std::string> arguments;
  int expected_status;
  std::string expected_output;  // UTF-8, before conversion to `codeset`
  std::string expected_error;
};

void PrintTo(const LocaleCase& c, std::ostream* out) { *out << c.name; }

const char BAD_NAME_UTF8[] = "辞😀.dic";  // 😀 is no Shift_JIS

// Every row patches 辞書.dic (a UTF-8 name), or shows the usage text, or
// refuses a name; in a pipe and into a file alike the streams get the
// locale's codeset. A codeset that cannot hold the texts, the C locale and
// a Shift_JIS locale get the program's own bytes.
const LocaleCase LOCALE_CASES[] = {
    {"UsageInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {},
     0,
     "",
     expected_usage_utf8()},
    {"PatchInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞😀.DIC は無効なパス名です。\n"},
    // A name that is no UTF-8 is Shift_JIS, converted for showing.
    {"ShiftJisNameInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {sjis("テスト") + "\xFF.dic"},
     1,
     "",
     "\nテスト?.DIC は無効なパス名です。\n"},
    // Named but not installed: the name says what the terminal shows.
    {"PatchInAUtf8LocaleNotInstalled",
     "xx_XX.UTF-8",
     false,
     "UTF-8",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"UsageInEucJp",
     "ja_JP",
     true,
     "EUC-JP",
     {},
     0,
     "",
     expected_usage_utf8()},
    {"PatchInEucJp",
     "ja_JP",
     true,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInEucJp",
     "ja_JP",
     true,
     "EUC-JP",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞?.DIC は無効なパス名です。\n"},
    // ② (0x87 0x41) is Shift_JIS that EUC-JP lacks: one "?", the letter A
    // of its second byte with it.
    {"ShiftJisNameEucJpLacks",
     "ja_JP",
     true,
     "EUC-JP",
     {sjis("②x.dic")},
     1,
     "",
     "\n?X.DIC は無効なパス名です。\n"},
    {"PatchInAnEucJpLocaleNotInstalled",
     "xx_XX.eucJP",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // iconv knows the codeset by another name than the locale's.
    {"PatchInAnEucJpMsLocaleNotInstalled",
     "xx_XX.eucJPms",
     false,
     "EUC-JP-MS",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // The path is converted as a piece of its own: what the converter
    // holds back at its end must come out before the text goes on.
    {"PatchInEucJisx0213",
     "ja_JP.EUC-JISX0213",
     true,
     "EUC-JISX0213",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"Utf8NameEndingInKaInEucJisx0213",
     "ja_JP.EUC-JISX0213",
     true,
     "EUC-JISX0213",
     {"xxか"},
     1,
     "",
     "\nXXか は無効なパス名です。\n"},
    {"ShiftJisNameEndingInToInEucJisx0213",
     "ja_JP.EUC-JISX0213",
     true,
     "EUC-JISX0213",
     {sjis("xxト")},
     1,
     "",
     "\nXXト は無効なパス名です。\n"},
    {"PatchInGb18030",
     "xx_XX.GB18030",
     false,
     "GB18030",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInShiftJis",
     "ja_JP.SJIS",
     true,
     "CP932",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"UsageInC", "C", false, "CP932", {}, 0, "", expected_usage_utf8()},
    {"PatchInC",
     "C",
     false,
     "CP932",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInC",
     "C",
     false,
     "CP932",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞?.DIC は無効なパス名です。\n"},
    {"UsageInPosix", "POSIX", false, "CP932", {}, 0, "", expected_usage_utf8()},
    // Latin-1 has no kana: the texts stay Shift_JIS, as in C.
    {"UsageInLatin1",
     "xx_XX.ISO-8859-1",
     false,
     "CP932",
     {},
     0,
     "",
     expected_usage_utf8()},
    // Code page 932 in both directions: its NEC characters (① is 0x87
    // 0x40) and its ～ (0x81 0x60, U+FF5E, where plain Shift_JIS has U+301C).
    {"NecCharacterInAShiftJisNameInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {"\x87\x40.dic"},
     1,
     "",
     "\n①.DIC は無効なパス名です。\n"},
    {"WaveDashInAShiftJisNameInUtf8",
     "C.UTF-8",
     false,
     "UTF-8",
     {"\x81\x60.dic"},
     1,
     "",
     "\n～.DIC は無効なパス名です。\n"},
    {"NecCharacterInAUtf8NameInC",
     "C",
     false,
     "CP932",
     {"①.dic"},
     1,
     "",
     "\n①.DIC は無効なパス名です。\n"},
    {"WaveDashInAUtf8NameInC",
     "C",
     false,
     "CP932",
     {"～.dic"},
     1,
     "",
     "\n～.DIC は無効なパス名です。\n"},
    // An NEC character at the very end of the name, which EUC-JP lacks: one
    // "?", its second byte (@) with it.
    {"ShiftJisNameEndingInACharacterEucJpLacks",
     "ja_JP",
     true,
     "EUC-JP",
     {"X\x87\x40"},
     1,
     "",
     "\nX? は無効なパス名です。\n"},
    // Locales that are named but not installed: the name's codeset decides,
    // however it is spelled, up to a modifier; a name without one is the C
    // locale's.
    {"UsageInALocaleNamedWithoutACodeset",
     "xx_XX",
     false,
     "CP932",
     {},
     0,
     "",
     expected_usage_utf8()},
    {"PatchInAUtf8LocaleSpelledWithAnUnderscore",
     "xx_XX.UTF_8",
     false,
     "UTF-8",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInAnEucJpLocaleSpelledUjis",
     "xx_XX.ujis",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInAnEucJpLocaleWithAModifier",
     "ja_JP.eucJP@x",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"PatchInAnEucJisX0213LocaleNotInstalled",
     "ja_JP.EUC-JISX0213",
     false,
     "EUC-JISX0213",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    // iconv knows no EUC_JP; the locale's name spells EUC-JP so all the
    // same, and a UTF-8 name is converted into it as the texts are.
    {"PatchInAnEucJpLocaleSpelledWithAnUnderscore",
     "ja_JP.EUC_JP",
     false,
     "EUC-JP",
     {"辞書.dic"},
     0,
     PATCH_OUTPUT,
     PATCH_DONE},
    {"NameShiftJisLacksInAnEucJpLocaleSpelledWithAnUnderscore",
     "ja_JP.EUC_JP",
     false,
     "EUC-JP",
     {BAD_NAME_UTF8},
     1,
     "",
     "\n辞?.DIC は無効なパス名です。\n"},
    // In a Shift_JIS name, each character that UTF-8 cannot show (row 0x85
    // is unassigned, as are 0x81 0xAD and 0xFC 0x50) is one "?" and every
    // other byte stays: a trail byte (0x40 to 0x7E, 0x80 to 0xFC) goes with
    // its lead byte, any other byte after a lead is a character of its own,
    // and a byte that is no lead (0xA0, 0xFD) takes nothing with it.
    {"UnassignedPairAtTheEndOfAShiftJisName",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x40"},
     1,
     "",
     "\nA? は無効なパス名です。\n"},
    {"UnassignedPairBeforeTheExtension",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x40.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairThenALetterAtTheEnd",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x40\x41"},
     1,
     "",
     "\nA?A は無効なパス名です。\n"},
    {"UnassignedPairWithTheFirstLead",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x81\xAD.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTheLastLead",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\xFC\x50.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTrail7E",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x7E.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTrail80",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x80.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"UnassignedPairWithTrailFC",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\xFC.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"LeadByteBeforeANonTrailByte",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\xFD.DIC"},
     1,
     "",
     "\nA??.DIC は無効なパス名です。\n"},
    // DEL is no trail byte: a character of its own, a control one, which
    // shows as "?" too.
    {"LeadByteBeforeDel",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85\x7F.DIC"},
     1,
     "",
     "\nA??.DIC は無効なパス名です。\n"},
    {"LoneLeadByteBeforeTheDot",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\x85.DIC"},
     1,
     "",
     "\nA?.DIC は無効なパス名です。\n"},
    {"ByteA0BeforeALetter",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\xA0\x41.DIC"},
     1,
     "",
     "\nA?A.DIC は無効なパス名です。\n"},
    {"ByteFDBeforeALetter",
     "C.UTF-8",
     false,
     "UTF-8",
     {"A\xFD\x41.DIC"},
     1,
     "",
     "\nA?A.DIC は無効なパス名です。\n"},
};

class InALocale : public EndToEnd,
                  public testing::WithParamInterface<LocaleCase> {
 protected:
  // What the streams must receive, in the row's codeset.
  static std::string received(const std::string& utf8) {
    return in_codeset(utf8, GetParam().codeset);
  }

  void expect_run(const RunResult& result, const SampleDictionary& sample) {
    const LocaleCase& c = GetParam();
    EXPECT_EQ(result.status, c.expected_status);
    EXPECT_EQ(result.standard_output, received(c.expected_output));
    EXPECT_EQ(result.standard_error, received(c.expected_error));
    if (c.expected_status == 0 && !c.arguments.empty()) {
      EXPECT_EQ(read_file("辞書.dic"), patched_sample_dictionary(sample));
      EXPECT_EQ(read_file("辞書.BAK"), make_sample_dictionary(sample));
    }
  }
};

TEST_P(InALocale, PipesAndFilesGetTheLocalesCodeset) {
  if (windows_program()) GTEST_SKIP() << "Windows keeps its code pages";
  const LocaleCase& c = GetParam();
  bool converts = std::strcmp(c.codeset, "CP932") != 0;
  for (const std::string& argument : c.arguments) {
    for (unsigned char byte : argument) converts = converts || byte >= 0x80;
  }
  if (converts && !converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  std::string locale_path;
  if (c.made) {
    locale_path = made_locales.folder();
    if (locale_path.empty()) GTEST_SKIP() << made_locales.why_not();
  }
  SampleDictionary sample;
  sample.block_count = 2;
  const Bytes original = make_sample_dictionary(sample);

  SCOPED_TRACE("into files");
  write_file("辞書.dic", original);
  ChildOptions options;
  options.locale = c.locale;
  if (!locale_path.empty()) options.environment = {"LOCPATH=" + locale_path};
  expect_run(run_with(c.arguments, options), sample);

  SCOPED_TRACE("through pipes");
  remove_tree(path("辞書.BAK"));
  write_file("辞書.dic", original);
  const RunResult piped =
      run_on_terminal(c.arguments, c.locale, OnTerminal::neither, locale_path);
  if (IsSkipped()) return;
  expect_run(piped, sample);
}

INSTANTIATE_TEST_SUITE_P(Codesets, InALocale, testing::ValuesIn(LOCALE_CASES),
                         [](const testing::TestParamInfo<LocaleCase>& param) {
                           return std::string(param.param.name);
                         });

// Names with control characters in them, which a terminal would take as
// commands: in every message that shows the name, each control character
// is one "?", and nothing else of the name changes.
struct ControlName {
  const char* label;
  std::string typed;  // the bytes the program is given
  const char* shown;  // UTF-8, as the messages show it
};

const ControlName CONTROL_NAMES[] = {
    {"Escape", "a\x1B[2Jb.dic", "A?[2JB.DIC"},
    {"CarriageReturn", "a\rb.dic", "A?B.DIC"},
    {"Bell", "a\ab.dic", "A?B.DIC"},
    {"Delete", "a\x7F" "b.dic", "A?B.DIC"},
    // U+009B, CSI, in UTF-8: two bytes for one "?".
    {"C1InUtf8", "a\xC2\x9B" "2Jb.dic", "A?2JB.DIC"},
    // The second byte of テ (0x83 0x65) is a letter that stays as it is.
    {"EscapeAndBellInShiftJis", file_name("テ\x1B]0;x\x07.dic"),
     "テ?]0;X?.DIC"},
};

// A kind of message, and what the name names to lead to it.
enum class NameNames { nothing, file, folder };

struct EchoingMessage {
  const char* label;
  NameNames names;
  SampleId id;  // the file's identification record
  mode_t mode;
  int status;
  const char* text;  // UTF-8, the name where "%s" is
  bool posix_only;   // Windows keeps no such name
};

const EchoingMessage ECHOING_MESSAGES[] = {
    {"InvalidPath", NameNames::nothing, SampleId::genuine, 0, 1,
     "\n%s は無効なパス名です。\n", false},
    {"WriteProtected", NameNames::file, SampleId::genuine, 0444, 1,
     "\n%s は書き込み禁止です。\n", true},
    {"CannotOpen", NameNames::folder, SampleId::genuine, 0755, 1,
     "\n%s をオープンできません。\n", true},
    {"NotADictionary", NameNames::file, SampleId::foreign, 0644, 255,
     "\n%s は，ATOK8YOU.DIC または，そのコピーではありません。\n", true},
    {"AlreadyPatched", NameNames::file, SampleId::marked, 0644, 255,
     "\n%s は，すでにチチンプイプイされています。\n", true},
    {"Patched", NameNames::file, SampleId::genuine, 0644, 0,
     "\n%s をチチンプイプイしました。\n", true},
};

class ControlCharactersInNames
    : public EndToEnd,
      public testing::WithParamInterface<EchoingMessage> {};

void PrintTo(const EchoingMessage& c, std::ostream* out) { *out << c.label; }

TEST_P(ControlCharactersInNames, ShowAsQuestionMarks) {
  const EchoingMessage& message = GetParam();
  if (message.posix_only && windows_program()) {
    GTEST_SKIP() << "Windows keeps no name with control characters";
  }
  if (!converts_code_page_932()) GTEST_SKIP() << NEEDS_ICONV;
  const std::string text = message.text;
  const size_t at = text.find("%s");
  // A Windows program takes Wine's locale, whatever the row says.
  const std::vector<const char*> locales =
      windows_program() ? std::vector<const char*>{""}
                        : std::vector<const char*>{"C.UTF-8", "C"};
  for (const ControlName& name : CONTROL_NAMES) {
    for (const char* locale : locales) {
      SCOPED_TRACE(std::string(name.label) + " in the locale \"" + locale +
                   "\"");
      SampleDictionary sample;
      sample.id = message.id;
      const Bytes original = make_sample_dictionary(sample);
      if (message.names == NameNames::file) {
        write_file(name.typed, original, message.mode);
      } else if (message.names == NameNames::folder) {
        ASSERT_EQ(mkdir(path(name.typed).c_str(), message.mode), 0);
      }
      ChildOptions options;
      options.locale = locale;
      const RunResult result = run_with({name.typed}, options);
      const std::string shown =
          text.substr(0, at) + name.shown + text.substr(at + 2);
      // UTF-8 as it is, or the program's own bytes.
      const auto in_the_locale = [&](const std::string& utf8) {
        return std::strcmp(locale, "C.UTF-8") == 0 ? utf8 : expected(utf8);
      };
      EXPECT_EQ(result.status, message.status);
      EXPECT_EQ(result.standard_output,
                in_the_locale(message.status == 0 ? SAMPLE_OUTPUT : ""));
      EXPECT_EQ(result.standard_error, in_the_locale(shown));
      if (message.status == 0) {
        const std::string typed = name.typed;
        EXPECT_EQ(read_file(typed.substr(0, typed.size() - 3) + "BAK"),
                  original);
        EXPECT_EQ(read_file(typed), patched_sample_dictionary(sample));
      }
      remove_tree(folder_);
      ASSERT_EQ(mkdir(folder_.c_str(), 0700), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Messages, ControlCharactersInNames, testing::ValuesIn(ECHOING_MESSAGES),
    [](const testing::TestParamInfo<EchoingMessage>& param) {
      return std::string(param.param.label);
    });

}  // namespace
