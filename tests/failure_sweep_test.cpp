// Every platform operation of a run made to fail in turn, and a power cut
// at every point of every run: whatever happens, either the dictionary is
// as it was or a complete backup of it lies beside it, and a run that says
// it succeeded has patched the file for good.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "app/run.h"
#include "backup/backup.h"
#include "tests/fake_platform.h"
#include "tests/run_checks.h"
#include "tests/test_support.h"

namespace {

using fake::Bytes;
using fake::CrashState;
using fake::FailureKind;
using fake::FakePlatform;
using platform::FileTime;

const char DICTIONARY[] = "dic/atok8you.dic";
const char BACKUP[] = "dic/atok8you.BAK";
constexpr unsigned DICTIONARY_MODE = 0640;
constexpr FileTime DICTIONARY_TIME{1234567890, 987654321};

bool same_time(FileTime a, FileTime b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

enum class OldBackup { none, writable, read_only, hard_link };

struct SweepCase {
  const char* name;
  SampleDictionary sample;
  OldBackup old_backup = OldBackup::none;
  // What a run without faults ends in.
  Message clean_outcome = Message::patched;
  bool system_copies = false;  // the system copies the backup by itself
};

SampleDictionary sample_with(uint32_t blocks, bool end_marker = true,
                             uint64_t minimum_size = 0) {
  SampleDictionary sample;
  sample.block_count = blocks;
  sample.end_marker = end_marker;
  sample.minimum_size = minimum_size;
  return sample;
}

const SweepCase SWEEP_CASES[] = {
    {"one_block", sample_with(1)},
    {"three_blocks", sample_with(3)},
    {"end_marker_first", sample_with(0)},
    // The walk runs on into the blocks and stops where an entry read from
    // them points past the end of the file.
    {"no_end_marker", sample_with(3, false), OldBackup::none,
     Message::shift_unreadable},
    {"old_backup", sample_with(3), OldBackup::writable},
    {"read_only_old_backup", sample_with(3), OldBackup::read_only,
     Message::backup_failed},
    {"backup_is_a_link_to_the_dictionary", sample_with(3), OldBackup::hard_link,
     Message::backup_failed},
    // Several chunks of the copy, so that a fault can strike between them.
    {"several_copy_chunks", sample_with(3, true, 2 * COPY_CHUNK + 777)},
    {"system_copy", sample_with(3, true, 2 * COPY_CHUNK + 777), OldBackup::none,
     Message::patched, true},
    {"system_copy_over_old_backup", sample_with(3), OldBackup::writable,
     Message::patched, true},
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

// What every run of one case is judged against.
struct Expectation {
  Bytes original;
  Bytes patched;
  unsigned backup_mode;
  FakePlatform before;  // the tree as the run finds it
};

FakePlatform make_tree(const SweepCase& c) {
  FakePlatform fs;
  fs.copies_inside = c.system_copies;
  fs.add_directory("dic");
  fs.add_file(DICTIONARY, make_sample_dictionary(c.sample), DICTIONARY_MODE,
              DICTIONARY_TIME);
  // Bystanders: the upper-cased name and a lower-case backup name are other
  // files here, and nothing may touch them.
  fs.add_file("dic/ATOK8YOU.DIC", Bytes(300, 0x11));
  fs.add_file("dic/atok8you.bak", Bytes(200, 0x22));
  fs.add_file("other.dic", Bytes(100, 0x33));
  switch (c.old_backup) {
    case OldBackup::none:
      break;
    case OldBackup::writable:
      fs.add_file(BACKUP, Bytes(1000, 0x44), 0600, {1000, 0});
      break;
    case OldBackup::read_only:
      fs.add_file(BACKUP, Bytes(1000, 0x44), 0444, {1000, 0});
      break;
    case OldBackup::hard_link:
      fs.add_hard_link(BACKUP, DICTIONARY);
      break;
  }
  return fs;
}

Expectation expectation_for(const SweepCase& c) {
  return Expectation{
      make_sample_dictionary(c.sample), patched_sample_dictionary(c.sample),
      c.old_backup == OldBackup::writable ? 0600u : DICTIONARY_MODE,
      make_tree(c)};
}

bool backup_is_sound(const CrashState& state, const Expectation& e) {
  return state.exists && *state.bytes == e.original &&
         same_time(state.time, DICTIONARY_TIME);
}

// A power cut now: if any state the dictionary may be left in differs from
// the original, every state the backup may be left in must be sound.
std::string check_power_cut(const FakePlatform& fs, const Expectation& e) {
  const bool dictionary_intact =
      fs.for_each_crash_state(DICTIONARY, [&](const CrashState& state) {
        return state.exists && *state.bytes == e.original;
      });
  if (dictionary_intact) return "";
  const bool backup_sound = fs.for_each_crash_state(
      BACKUP,
      [&](const CrashState& state) { return backup_is_sound(state, e); });
  return backup_sound ? ""
                      : "a power cut may leave the dictionary changed and "
                        "no sound backup";
}

// Nothing but the dictionary and its backup was opened for writing, made
// or changed.
std::string check_bystanders(const FakePlatform& fs, const Expectation& e) {
  for (const std::string& path : fs.paths_written) {
    if (path != DICTIONARY && path != BACKUP) return path + " was written";
  }
  for (const std::string& path : fs.paths()) {
    if (path != BACKUP && !e.before.exists(path)) return path + " was made";
  }
  for (const std::string& path : e.before.paths()) {
    if (path == BACKUP && !fs.exists(path)) continue;  // judged on its own
    if (!fs.exists(path)) return path + " was removed";
    const fake::Node& now = fs.node(path);
    const fake::Node& then = e.before.node(path);
    if (now.kind != then.kind || now.mode != then.mode) {
      return path + " changed its kind or mode";
    }
    if (path == DICTIONARY || path == BACKUP) continue;
    if (now.bytes != then.bytes || !same_time(now.time, then.time)) {
      return path + " was changed";
    }
  }
  return "";
}

// What a failed run leaves under the backup's name, now and in every state
// a power cut may leave: nothing, the old file as it was, or a whole
// backup with the dictionary's time; never anything that only looks like a
// backup.
std::string check_backup_after_failure(const FakePlatform& fs,
                                       const Expectation& e) {
  const fake::Node* old = e.before.exists(BACKUP) ? &e.before.node(BACKUP)
                                                  : nullptr;
  auto acceptable = [&](bool exists, const Bytes& bytes, FileTime time) {
    return !exists ||
           (old != nullptr && bytes == old->bytes && same_time(time, old->time)) ||
           (bytes == e.original && same_time(time, DICTIONARY_TIME));
  };
  if (fs.exists(BACKUP) &&
      !acceptable(true, fs.node(BACKUP).bytes, fs.node(BACKUP).time)) {
    return "the run failed and left a backup that is not whole (" +
           std::to_string(fs.node(BACKUP).bytes.size()) +
           " bytes) or has not the time";
  }
  size_t cut_short = 0;
  const bool every_state_acceptable =
      fs.for_each_crash_state(BACKUP, [&](const CrashState& state) {
        if (acceptable(state.exists, state.exists ? *state.bytes : Bytes{},
                       state.time)) {
          return true;
        }
        cut_short = state.bytes->size();
        return false;
      });
  if (every_state_acceptable) return "";
  return "the run failed, and a power cut may leave a backup that is not "
         "whole (" +
         std::to_string(cut_short) + " bytes) or has not the time";
}

// Everything a finished run must satisfy.
std::string check_run(const FakePlatform& fs, int status,
                      const Expectation& e) {
  Message message = Message::none;
  std::string problem = check_report(fs, DICTIONARY, status, &message);
  if (problem.empty()) {
    problem = check_restore_facts(
        fs, message, DICTIONARY, BACKUP, e.original,
        e.before.exists(BACKUP) ? &e.before.bytes_of(BACKUP) : nullptr);
  }
  if (problem.empty()) problem = check_bystanders(fs, e);
  if (problem.empty()) problem = check_power_cut(fs, e);
  if (!problem.empty()) return problem;

  const Bytes& dictionary = fs.bytes_of(DICTIONARY);
  const bool backup_complete = fs.exists(BACKUP) &&
                               fs.bytes_of(BACKUP) == e.original &&
                               same_time(fs.node(BACKUP).time, DICTIONARY_TIME);
  if (status != 0) {
    problem = check_backup_after_failure(fs, e);
    if (!problem.empty()) return problem;
    // Status 1 ends a run before the dictionary is opened for writing.
    if (status == 1 && dictionary != e.original) {
      return "status 1, but the dictionary was changed";
    }
    if (dictionary != e.original && !backup_complete) {
      return "the run failed, changed the dictionary and left no complete "
             "backup";
    }
    return "";
  }
  if (dictionary != e.patched) return "status 0, but the file is not patched";
  if (!backup_complete) return "status 0, but the backup is not complete";
  if (fs.node(BACKUP).mode != e.backup_mode) return "the backup's mode";
  // Said done is done for good: nothing of the patch may be lost now.
  const bool patch_durable =
      fs.for_each_crash_state(DICTIONARY, [&](const CrashState& state) {
        return state.exists && *state.bytes == e.patched;
      });
  const bool backup_durable = fs.for_each_crash_state(
      BACKUP,
      [&](const CrashState& state) { return backup_is_sound(state, e); });
  if (!patch_durable || !backup_durable) {
    return "status 0, but a power cut may still lose the patch or backup";
  }
  return "";
}

struct RunReport {
  int status = 0;
  std::string problem;
  uint64_t operations = 0;
  uint64_t power_cuts = 0;  // points of the run at which one was tried
  std::vector<std::string> log;
};

// Runs the program once on a copy of the tree the case starts from, with
// operation `fail_at` failing as `kind` (0: none). A power cut is tried
// before every operation from `first_power_cut` on, and after the last.
RunReport run_once(const Expectation& e, uint64_t fail_at, FailureKind kind,
                   uint64_t first_power_cut) {
  FakePlatform fs = e.before;
  fs.writes_need_locks = true;
  fs.fail_at = fail_at;
  fs.failure = kind;
  RunReport report;
  fs.before_operation = [&](const FakePlatform& now) {
    if (now.operation_count < first_power_cut) return;
    ++report.power_cuts;
    if (!report.problem.empty()) return;
    std::string problem = check_power_cut(now, e);
    if (!problem.empty()) {
      report.problem = problem + ", before operation " +
                       std::to_string(now.operation_count + 1);
    }
  };
  const char* args[] = {"kanawarp", DICTIONARY};
  report.status = run_program(fs, 2, args);
  fs.before_operation = nullptr;
  ++report.power_cuts;  // after the end of the run
  if (report.problem.empty()) report.problem = check_run(fs, report.status, e);
  report.operations = fs.operation_count;
  report.log = fs.operations;
  return report;
}

const char* kind_name(FailureKind kind) {
  switch (kind) {
    case FailureKind::error:
      return "an error";
    case FailureKind::short_count:
      return "a short count";
    case FailureKind::disk_full:
      return "a full disk";
  }
  return "";
}

class Sweep : public testing::TestWithParam<SweepCase> {};

TEST_P(Sweep, RunWithoutFaultsEndsAsExpectedAndSurvivesAPowerCutAnywhere) {
  const SweepCase& c = GetParam();
  const Expectation e = expectation_for(c);
  RunReport clean = run_once(e, 0, FailureKind::error, 0);
  EXPECT_EQ(clean.problem, "");
  FakePlatform replay = e.before;
  const char* args[] = {"kanawarp", DICTIONARY};
  run_program(replay, 2, args);
  EXPECT_EQ(reported_message(replay.standard_error, DICTIONARY),
            c.clean_outcome);
  std::printf("[ figures  ] %s: %llu operations, %llu power-cut points\n",
              c.name, static_cast<unsigned long long>(clean.operations),
              static_cast<unsigned long long>(clean.power_cuts));
}

TEST_P(Sweep, EveryOperationFailingInTurnLosesNothing) {
  const SweepCase& c = GetParam();
  const Expectation e = expectation_for(c);
  const RunReport clean = run_once(e, 0, FailureKind::error, 0);
  ASSERT_EQ(clean.problem, "");

  uint64_t failure_runs = 0;
  uint64_t power_cuts = 0;
  int problems = 0;
  for (uint64_t n = 1; n <= clean.operations; ++n) {
    const std::string& operation = clean.log[n - 1];
    std::vector<FailureKind> kinds = {FailureKind::error};
    if (FakePlatform::moves_bytes(operation)) {
      kinds.push_back(FailureKind::short_count);
    }
    if (operation == "write_file") kinds.push_back(FailureKind::disk_full);
    for (FailureKind kind : kinds) {
      // Up to operation n the run is the one without faults, whose power
      // cuts are judged already.
      RunReport run = run_once(e, n, kind, n);
      ++failure_runs;
      power_cuts += run.power_cuts;
      if (!run.problem.empty() && ++problems <= 10) {
        ADD_FAILURE() << c.name << ": operation " << n << " (" << operation
                      << ") failing as " << kind_name(kind) << ", status "
                      << run.status << ": " << run.problem;
      }
    }
  }
  EXPECT_EQ(problems, 0);
  std::printf(
      "[ figures  ] %s: %llu failure runs, %llu further power-cut points\n",
      c.name, static_cast<unsigned long long>(failure_runs),
      static_cast<unsigned long long>(power_cuts));
}

// What a run that an interrupt stopped leaves: the dictionary as it was,
// and under the backup's name nothing or the old file as it was, in every
// state a power cut may leave too. It printed nothing, unless the
// interrupt came after the message of a run failing before the patch.
std::string check_interrupted_run(const FakePlatform& fs, int status,
                                  const SweepCase& c, const Expectation& e) {
  if (status != 1) return "interrupted, and status " + std::to_string(status);
  if (!fs.standard_output.empty() ||
      (!fs.standard_error.empty() &&
       reported_message(fs.standard_error, DICTIONARY) != c.clean_outcome)) {
    return "interrupted, and it printed";
  }
  if (fs.open_handle_count() != 0) return "a file was left open";
  std::string problem = check_bystanders(fs, e);
  if (problem.empty()) {
    problem = check_restore_facts(
        fs, Message::interrupted, DICTIONARY, BACKUP, e.original,
        e.before.exists(BACKUP) ? &e.before.bytes_of(BACKUP) : nullptr);
  }
  if (!problem.empty()) return "interrupted: " + problem;
  const fake::Node* old =
      e.before.exists(BACKUP) ? &e.before.node(BACKUP) : nullptr;
  const bool backup_as_before =
      fs.for_each_crash_state(BACKUP, [&](const CrashState& state) {
        return !state.exists || (old != nullptr && *state.bytes == old->bytes &&
                                 same_time(state.time, old->time));
      });
  const bool backup_now_as_before =
      !fs.exists(BACKUP) ||
      (old != nullptr && fs.bytes_of(BACKUP) == old->bytes &&
       same_time(fs.node(BACKUP).time, old->time));
  if (!backup_as_before || !backup_now_as_before) {
    return "interrupted, and the backup's name holds neither nothing nor "
           "the old file";
  }
  return "";
}

TEST_P(Sweep, InterruptAtEveryOperationStopsCleanlyOrFinishesThePatch) {
  const SweepCase& c = GetParam();
  const Expectation e = expectation_for(c);
  const RunReport clean = run_once(e, 0, FailureKind::error, 0);
  ASSERT_EQ(clean.problem, "");
  int problems = 0;
  uint64_t stopped = 0;
  for (uint64_t n = 1; n <= clean.operations; ++n) {
    FakePlatform fs = e.before;
    fs.writes_need_locks = true;
    fs.interrupt_at = n;
    const char* args[] = {"kanawarp", DICTIONARY};
    const int status = run_program(fs, 2, args);
    std::string problem;
    if (fs.ended_interrupted) {
      ++stopped;
      problem = check_interrupted_run(fs, status, c, e);
    } else if (!fs.interrupts_held()) {
      problem = "an interrupt before the dictionary changed was not acted on";
    } else {
      // Noted once the dictionary had begun to change: the run went on as
      // it would have without it.
      problem = check_run(fs, status, e);
      if (problem.empty() &&
          reported_message(fs.standard_error, DICTIONARY) != c.clean_outcome) {
        problem = "the run did not end as it does without an interrupt";
      }
    }
    if (!problem.empty() && ++problems <= 10) {
      ADD_FAILURE() << c.name << ": interrupt at operation " << n << " ("
                    << clean.log[n - 1] << "), status " << status << ": "
                    << problem;
    }
  }
  EXPECT_EQ(problems, 0);
  std::printf("[ figures  ] %s: %llu interrupted runs, %llu stopped\n", c.name,
              static_cast<unsigned long long>(clean.operations),
              static_cast<unsigned long long>(stopped));
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, Sweep, testing::ValuesIn(SWEEP_CASES),
                         [](const testing::TestParamInfo<SweepCase>& param) {
                           return std::string(param.param.name);
                         });

// The judges above must see a loss when there is one, or the sweep proves
// nothing.
// The table of what each outcome leaves has one row for each, in the
// order of Message, and the interrupted run's is read by the interrupt
// sweep above.
TEST(RestoreFacts, GiveEveryOutcomeOneRow) {
  ASSERT_EQ(RESTORE_FACTS_COUNT, static_cast<size_t>(Message::interrupted) + 1);
  for (size_t i = 0; i < RESTORE_FACTS_COUNT; ++i) {
    EXPECT_EQ(static_cast<size_t>(RESTORE_FACTS[i].message), i);
  }
}

// An interrupted run leaves the dictionary as it was and makes no backup;
// the interrupt sweep judges every stopped run by that row, so a row that
// told otherwise fails a run that changed nothing.
TEST(SweepChecks, JudgeAnInterruptedRunByItsRow) {
  const RestoreFacts facts = restore_facts(Message::interrupted);
  EXPECT_EQ(facts.dictionary, DictionaryAfter::unchanged);
  EXPECT_FALSE(facts.backup_made);
  const SweepCase& c = SWEEP_CASES[0];
  const Expectation e = expectation_for(c);
  EXPECT_EQ(check_interrupted_run(e.before, 1, c, e), "");
}

TEST(SweepChecks, SeeADictionaryChangedBeforeItsBackupIsDurable) {
  const SweepCase c{"three_blocks", sample_with(3)};
  const Expectation e = expectation_for(c);
  const unsigned char mark[] = {'X'};

  // Patched with no backup at all.
  FakePlatform no_backup = make_tree(c);
  platform::FileHandle file = platform::NO_FILE;
  ASSERT_EQ(no_backup.open_file(DICTIONARY, platform::OpenMode::update, &file),
            0);
  ASSERT_EQ(no_backup.write_file(file, mark, 1), 1);
  EXPECT_NE(check_power_cut(no_backup, e), "");

  // A whole backup, written but neither synced nor named on the disk.
  FakePlatform unsynced = make_tree(c);
  platform::FileHandle source = platform::NO_FILE;
  platform::FileHandle copy = platform::NO_FILE;
  platform::FileHandle backup_lock = platform::NO_FILE;
  ASSERT_EQ(unsynced.open_file(DICTIONARY, platform::OpenMode::update, &source),
            0);
  ASSERT_EQ(unsynced.create_backup_file(BACKUP, source, &copy, &backup_lock),
            0);
  ASSERT_EQ(unsynced.write_file(copy, e.original.data(), e.original.size()),
            static_cast<int64_t>(e.original.size()));
  ASSERT_EQ(unsynced.set_file_time(copy, DICTIONARY_TIME), 0);
  EXPECT_EQ(check_power_cut(unsynced, e), "");  // the dictionary is intact
  ASSERT_EQ(unsynced.write_file(source, mark, 1), 1);
  EXPECT_NE(check_power_cut(unsynced, e), "");
  ASSERT_EQ(unsynced.sync_file(copy), 0);
  EXPECT_NE(check_power_cut(unsynced, e), "");  // its name may still be lost
  platform::FileHandle folder = platform::NO_FILE;
  ASSERT_EQ(unsynced.open_directory_of(BACKUP, &folder), 0);
  ASSERT_EQ(unsynced.sync_directory(folder), 0);
  EXPECT_EQ(check_power_cut(unsynced, e), "");
}

TEST(SweepChecks, SeeAReportThatIsNotOneOutcomeMessage) {
  FakePlatform fs;
  Message message = Message::none;
  const std::string failed =
      sjis("\nDIC/ATOK8YOU.DIC の第12ブロック部情報を正しく読み出せません。\n");
  fs.write_output(platform::OutputStream::standard_error,
                  platform::OutputText{failed.data(), failed.size()});
  EXPECT_EQ(check_report(fs, DICTIONARY, -1, &message), "");
  EXPECT_EQ(message, Message::index_entry_unreadable);
  EXPECT_NE(check_report(fs, DICTIONARY, 1, &message), "");  // wrong status

  const std::string done =
      sjis("\nDIC/ATOK8YOU.DIC をチチンプイプイしました。\n");
  fs.write_output(platform::OutputStream::standard_error,
                  platform::OutputText{done.data(), done.size()});
  EXPECT_NE(check_report(fs, DICTIONARY, -1, &message), "");

  for (const char* text :
       {"\nDIC/ATOK8YOU.DIC の第012ブロック部情報を正しく読み出せません。\n",
        "\nDIC/ATOK8YOU.DIC の第ブロック部情報を正しく読み出せません。\n",
        "\ndic/atok8you.dic をオープンできません。\n"}) {
    EXPECT_EQ(reported_message(sjis(text), DICTIONARY), Message::none) << text;
  }
}

}  // namespace
