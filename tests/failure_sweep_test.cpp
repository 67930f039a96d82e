// Every platform operation of a run made to fail in turn, an interrupt at
// every operation, and a kill and a power cut at every point of every run:
// whatever happens, either the dictionary is as it was or a complete
// backup of it lies beside it; the backup's name holds nothing, the old
// backup as it was, or a whole one; a run that says it succeeded has
// patched the file for good; and a run on what any of them left takes
// away a partial backup.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <tuple>

#include "app/run.h"
#include "backup/backup.h"
#include "tests/support/fake_platform.h"
#include "tests/support/run_checks.h"
#include "tests/support/test_support.h"

namespace {

using fake::Bytes;
using fake::CrashState;
using fake::FailureKind;
using fake::FakePlatform;
using platform::FileTime;

const char DICTIONARY[] = "dic/atok8you.dic";
const char BACKUP[] = "dic/atok8you.BAK";
const char PARTIAL_BACKUP[] = "dic/atok8you.KW$";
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
  // A run that was cut off left its partial backup beside the dictionary.
  bool left_over_partial = false;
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
    {"left_over_partial", sample_with(3), OldBackup::none, Message::patched,
     false, true},
    {"old_backup_and_left_over_partial", sample_with(3), OldBackup::writable,
     Message::patched, false, true},
};

void PrintTo(const SweepCase& c, std::ostream* out) { *out << c.name; }

// Each case runs where the backup file is made with no name and where it
// is made under the partial backup's name.
using SweepParam = std::tuple<SweepCase, bool>;

std::string param_name(const SweepParam& param) {
  return std::string(std::get<0>(param).name) +
         (std::get<1>(param) ? "_unnamed_file" : "_named_partial");
}

// What every run of one case is judged against.
struct Expectation {
  Bytes original;
  Bytes patched;
  unsigned backup_mode;
  FakePlatform before;  // the tree as the run finds it
};

FakePlatform make_tree(const SweepCase& c, bool unnamed) {
  FakePlatform fs;
  fs.copies_inside = c.system_copies;
  // In pieces, as a kernel may answer, so that an interrupt can come
  // between two.
  if (c.system_copies) fs.inside_copy_piece = COPY_CHUNK;
  fs.makes_unnamed_files = unnamed;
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
  if (c.left_over_partial) {
    fs.add_file(PARTIAL_BACKUP, Bytes(700, 0x66), DICTIONARY_MODE, {2000, 0});
  }
  return fs;
}

Expectation expectation_for(const SweepParam& param) {
  const SweepCase& c = std::get<0>(param);
  return Expectation{make_sample_dictionary(c.sample),
                     patched_sample_dictionary(c.sample), DICTIONARY_MODE,
                     make_tree(c, std::get<1>(param))};
}

bool is_whole_backup(bool exists, const Bytes& bytes, FileTime time,
                     const Expectation& e) {
  return exists && bytes == e.original && same_time(time, DICTIONARY_TIME);
}

// The name holds what it held before the run: the old backup byte for
// byte with its time, or nothing where there was none.
bool is_as_before(bool exists, const Bytes& bytes, FileTime time,
                  const Expectation& e) {
  if (!e.before.exists(BACKUP)) return !exists;
  const fake::Node& old = e.before.node(BACKUP);
  return exists && bytes == old.bytes && same_time(time, old.time);
}

bool backup_is_sound(const CrashState& state, const Expectation& e) {
  return is_whole_backup(state.exists, state.exists ? *state.bytes : Bytes{},
                         state.time, e);
}

// Whether every state a power cut now may leave the backup in is sound.
bool backup_survives_a_power_cut(const FakePlatform& fs, const Expectation& e) {
  return fs.for_each_crash_state(
      BACKUP,
      [&](const CrashState& state) { return backup_is_sound(state, e); });
}

// A power cut now: if any state the dictionary may be left in differs from
// the original, every state the backup may be left in must be sound.
std::string check_power_cut(const FakePlatform& fs, const Expectation& e) {
  const bool dictionary_intact =
      fs.for_each_crash_state(DICTIONARY, [&](const CrashState& state) {
        return state.exists && *state.bytes == e.original;
      });
  if (dictionary_intact) return "";
  return backup_survives_a_power_cut(fs, e) ? ""
                      : "a power cut may leave the dictionary changed and "
                        "no sound backup";
}

// Which of the backup's names may hold what, now and in every state a
// power cut may leave.
enum class BackupName {
  // absent, the old one as it was, or whole: never anything else
  any_sound,
  as_before,  // the old one byte for byte, or none where there was none
  replaced,   // whole now; a power cut may still keep the old one
};

std::string check_backup_name(const FakePlatform& fs, const Expectation& e,
                              BackupName rule) {
  auto acceptable = [&](bool exists, const Bytes& bytes, FileTime time) {
    const bool whole = is_whole_backup(exists, bytes, time, e);
    const bool as_before = is_as_before(exists, bytes, time, e);
    switch (rule) {
      case BackupName::any_sound:
        return !exists || as_before || whole;
      case BackupName::as_before:
        return as_before;
      case BackupName::replaced:
        return as_before || whole;
    }
    return false;
  };
  const bool exists = fs.exists(BACKUP);
  const fake::Node* now = exists ? &fs.node(BACKUP) : nullptr;
  if (rule == BackupName::replaced &&
      !is_whole_backup(exists, exists ? now->bytes : Bytes{},
                       exists ? now->time : FileTime{}, e)) {
    return "the backup was put in place, and is not whole";
  }
  size_t size = 0;
  const bool every_state_acceptable =
      fs.for_each_crash_state(BACKUP, [&](const CrashState& state) {
        size = state.exists ? state.bytes->size() : 0;
        return acceptable(state.exists, state.exists ? *state.bytes : Bytes{},
                          state.time);
      });
  if (every_state_acceptable) return "";
  const char* expected = rule == BackupName::any_sound ? "absent, old or whole"
                         : rule == BackupName::as_before
                             ? "the old one as it was"
                             : "the old one or whole";
  return std::string("now or after a power cut, the backup's name is not ") +
         expected + " (" + std::to_string(size) + " bytes)";
}

// Nothing but the dictionary and its backup (and the partial backup,
// judged on its own) was opened for writing, made or changed.
std::string check_bystanders(const FakePlatform& fs, const Expectation& e) {
  auto judged_on_its_own = [](const std::string& path) {
    return path == BACKUP || path == PARTIAL_BACKUP;
  };
  for (const std::string& path : fs.paths_written) {
    if (path != DICTIONARY && !judged_on_its_own(path)) {
      return path + " was written";
    }
  }
  for (const std::string& path : fs.paths()) {
    if (!judged_on_its_own(path) && !e.before.exists(path)) {
      return path + " was made";
    }
  }
  for (const std::string& path : e.before.paths()) {
    if (judged_on_its_own(path)) continue;
    if (!fs.exists(path)) return path + " was removed";
    const fake::Node& now = fs.node(path);
    const fake::Node& then = e.before.node(path);
    if (now.kind != then.kind || now.mode != then.mode) {
      return path + " changed its kind or mode";
    }
    if (path == DICTIONARY) continue;
    if (now.bytes != then.bytes || !same_time(now.time, then.time)) {
      return path + " was changed";
    }
  }
  return "";
}

// What the run left under the partial backup's name: nothing, or what a
// run before it left there, untouched; its own only when the folder would
// not let it go.
std::string check_partial_backup(const FakePlatform& fs, const Expectation& e,
                                 bool discard_failed) {
  if (!fs.exists(PARTIAL_BACKUP) || discard_failed) return "";
  if (e.before.exists(PARTIAL_BACKUP) &&
      fs.bytes_of(PARTIAL_BACKUP) == e.before.bytes_of(PARTIAL_BACKUP)) {
    return "";
  }
  return "the partial backup was left";
}

// A run on the tree a run left, or a kill or a power cut left: it ends
// with one message, takes away any partial backup, and leaves nothing
// but the dictionary, its backup and the bystanders.
std::string check_next_run(const FakePlatform& left, const Expectation& e) {
  FakePlatform fs(left);
  fs.fail_at = 0;
  fs.writes_need_locks = true;
  const char* args[] = {"kanawarp", DICTIONARY};
  const int status = run_program(fs, 2, args);
  Message message = Message::none;
  std::string problem = check_report(fs, DICTIONARY, status, &message);
  if (!problem.empty()) return "the next run: " + problem;
  // A drive another program has filled refuses the backup before it
  // begins, and so before a partial backup is taken away.
  const bool refused_at_once = message == Message::no_free_space;
  if (fs.exists(PARTIAL_BACKUP) && !refused_at_once) {
    return "the next run left the partial backup";
  }
  for (const std::string& path : fs.paths()) {
    if (path != BACKUP && path != PARTIAL_BACKUP && !e.before.exists(path)) {
      return "the next run left " + path;
    }
  }
  return "";
}

struct Figures {
  uint64_t runs = 0;
  uint64_t cut_points = 0;  // points of the runs at which a cut was judged
  uint64_t next_runs = 0;   // runs on a tree a kill or a power cut left
};

// A kill or a power cut now: the backup's name is judged in every state.
std::string check_cut(const FakePlatform& now, const Expectation& e,
                      Figures* figures) {
  ++figures->cut_points;
  std::string problem = check_power_cut(now, e);
  if (problem.empty()) {
    problem = check_backup_name(now, e, BackupName::any_sound);
  }
  return problem;
}

// The program run again on the tree a kill left, `killed`, and on each
// whole tree a power cut at that moment may leave.
std::string check_next_runs(const FakePlatform& killed, const Expectation& e,
                            Figures* figures) {
  ++figures->next_runs;
  std::string problem = check_next_run(killed, e);
  if (!problem.empty()) return "after a kill, " + problem;
  killed.for_each_power_cut([&](FakePlatform& tree) {
    ++figures->next_runs;
    problem = check_next_run(tree, e);
    return problem.empty();
  });
  return problem.empty() ? "" : "after a power cut, " + problem;
}

// How far a finished run got, from its own log.
struct RunFacts {
  bool committed = false;       // the backup was put in place
  bool discard_failed = false;  // the partial backup could not be removed
};

RunFacts facts_of(const FakePlatform& fs) {
  RunFacts facts;
  for (size_t i = 0; i < fs.operations.size(); ++i) {
    const std::string& operation = fs.operations[i];
    const bool failed =
        i + 1 == fs.fail_at && fs.failure != FailureKind::disk_full;
    if (operation.rfind("commit_backup_file", 0) == 0 && !failed) {
      facts.committed = true;
    }
    if (operation.rfind("discard_backup_file", 0) == 0 && failed) {
      facts.discard_failed = true;
    }
  }
  return facts;
}

// Everything a finished run must satisfy.
std::string check_run(const FakePlatform& fs, int status,
                      const Expectation& e) {
  const RunFacts facts = facts_of(fs);
  Message message = Message::none;
  std::string problem = check_report(fs, DICTIONARY, status, &message);
  if (problem.empty()) {
    problem = check_restore_facts(
        fs, message, DICTIONARY, BACKUP, e.original,
        e.before.exists(BACKUP) ? &e.before.bytes_of(BACKUP) : nullptr);
  }
  if (problem.empty()) problem = check_bystanders(fs, e);
  if (problem.empty()) problem = check_power_cut(fs, e);
  // Until the backup is put in place, an old one is kept byte for byte.
  if (problem.empty()) {
    problem = check_backup_name(
        fs, e, facts.committed ? BackupName::replaced : BackupName::as_before);
  }
  if (problem.empty()) {
    problem = check_partial_backup(fs, e, facts.discard_failed);
  }
  if (!problem.empty()) return problem;

  const Bytes& dictionary = fs.bytes_of(DICTIONARY);
  const bool backup_complete = fs.exists(BACKUP) &&
                               fs.bytes_of(BACKUP) == e.original &&
                               same_time(fs.node(BACKUP).time, DICTIONARY_TIME);
  if (status != 0) {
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
  // Said done is done for good: nothing of the patch may be lost now, and
  // no partial backup may come back.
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
  const bool partial_gone = fs.for_each_crash_state(
      PARTIAL_BACKUP, [](const CrashState& state) { return !state.exists; });
  if (!partial_gone) return "status 0, but a power cut may keep the partial";
  return "";
}

struct RunReport {
  int status = 0;
  std::string problem;
  uint64_t operations = 0;
  std::vector<std::string> log;
  uint64_t operations_before_error_output = 0;
};

// What goes wrong in a run: operation `fail_at` fails as `kind`, an
// interrupt is noted at operation `interrupt_at` (0: none).
struct Fault {
  uint64_t fail_at = 0;
  FailureKind kind = FailureKind::error;
  uint64_t interrupt_at = 0;
};

// Judges a finished run: "" or what is wrong.
using Judge = std::function<std::string(const FakePlatform&, int status)>;

// Runs the program once on a copy of the tree the case starts from, with
// `fault`, and judges the end with `judge`. A kill and a power cut are
// judged before every operation from `first_cut` on, and after the last,
// and the program runs again on what each leaves (once the run is over: a
// run inside another would share its buffers).
RunReport run_once(const Expectation& e, Fault fault, uint64_t first_cut,
                   const Judge& judge, Figures* figures) {
  FakePlatform fs = e.before;
  fs.writes_need_locks = true;
  fs.fail_at = fault.fail_at;
  fs.failure = fault.kind;
  fs.interrupt_at = fault.interrupt_at;
  RunReport report;
  std::vector<std::pair<uint64_t, FakePlatform>> cuts;
  fs.before_operation = [&](const FakePlatform& now) {
    if (now.operation_count < first_cut || !report.problem.empty()) return;
    std::string problem = check_cut(now, e, figures);
    if (!problem.empty()) {
      report.problem = problem + ", before operation " +
                       std::to_string(now.operation_count + 1);
    }
    cuts.emplace_back(now.operation_count + 1, now);
  };
  const char* args[] = {"kanawarp", DICTIONARY};
  report.status = run_program(fs, 2, args);
  fs.before_operation = nullptr;
  ++figures->runs;
  if (report.problem.empty()) report.problem = judge(fs, report.status);
  if (report.problem.empty()) report.problem = check_cut(fs, e, figures);
  if (report.problem.empty()) {
    report.problem = check_next_runs(fs, e, figures);
    if (!report.problem.empty()) report.problem += ", after the run";
  }
  for (const auto& [operation, killed] : cuts) {
    if (!report.problem.empty()) break;
    report.problem = check_next_runs(killed, e, figures);
    if (!report.problem.empty()) {
      report.problem += ", before operation " + std::to_string(operation);
    }
  }
  report.operations = fs.operation_count;
  report.log = fs.operations;
  report.operations_before_error_output = fs.operations_before_error_output;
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

void print_figures(const std::string& name, const char* what,
                   const Figures& figures) {
  std::printf(
      "[ figures  ] %s: %llu %s, %llu kill and power-cut points judged, %llu "
      "runs on what they left\n",
      name.c_str(), static_cast<unsigned long long>(figures.runs), what,
      static_cast<unsigned long long>(figures.cut_points),
      static_cast<unsigned long long>(figures.next_runs));
}

Judge judge_run(const Expectation& e) {
  return [&e](const FakePlatform& fs, int status) {
    return check_run(fs, status, e);
  };
}

class Sweep : public testing::TestWithParam<SweepParam> {
 protected:
  // The run with no fault, judged at every cut; a sweep plays it again
  // with a fault at each of its operations in turn.
  static RunReport clean_run(const Expectation& e) {
    Figures figures;
    return run_once(e, Fault{}, 0, judge_run(e), &figures);
  }
};

TEST_P(Sweep, RunWithoutFaultsEndsAsExpectedAndSurvivesAKillOrPowerCut) {
  const SweepCase& c = std::get<0>(GetParam());
  const Expectation e = expectation_for(GetParam());
  Figures figures;
  RunReport clean = run_once(e, Fault{}, 0, judge_run(e), &figures);
  EXPECT_EQ(clean.problem, "");
  FakePlatform replay = e.before;
  const char* args[] = {"kanawarp", DICTIONARY};
  run_program(replay, 2, args);
  EXPECT_EQ(reported_message(replay.standard_error, DICTIONARY),
            c.clean_outcome);
  print_figures(param_name(GetParam()), "run", figures);
}

TEST_P(Sweep, EveryOperationFailingInTurnLosesNothing) {
  const SweepCase& c = std::get<0>(GetParam());
  const Expectation e = expectation_for(GetParam());
  const RunReport clean = clean_run(e);
  ASSERT_EQ(clean.problem, "");

  int problems = 0;
  Figures figures;
  for (uint64_t n = 1; n <= clean.operations; ++n) {
    const std::string& operation = clean.log[n - 1];
    std::vector<FailureKind> kinds = {FailureKind::error};
    if (FakePlatform::moves_bytes(operation)) {
      kinds.push_back(FailureKind::short_count);
    }
    if (operation == "write_file") kinds.push_back(FailureKind::disk_full);
    for (FailureKind kind : kinds) {
      // Up to operation n the run is the one without faults, whose cuts
      // are judged already.
      RunReport run = run_once(e, Fault{n, kind, 0}, n, judge_run(e), &figures);
      if (!run.problem.empty() && ++problems <= 10) {
        ADD_FAILURE() << c.name << ": operation " << n << " (" << operation
                      << ") failing as " << kind_name(kind) << ", status "
                      << run.status << ": " << run.problem;
      }
    }
  }
  EXPECT_EQ(problems, 0);
  print_figures(param_name(GetParam()), "failure runs", figures);
}

// What a run that an interrupt stopped leaves: the dictionary as it was,
// and under the backup's name the old file as it was (or nothing) when it
// stopped before the commit, the whole new backup for good when it
// stopped after; no partial backup. It printed nothing, unless the
// interrupt came after the message of a run failing before the patch.
std::string check_interrupted_run(const FakePlatform& fs, int status,
                                  const SweepCase& c, const Expectation& e,
                                  bool after_commit) {
  if (status != 1) return "interrupted, and status " + std::to_string(status);
  if (!fs.standard_output.empty() ||
      (!fs.standard_error.empty() &&
       reported_message(fs.standard_error, DICTIONARY) != c.clean_outcome)) {
    return "interrupted, and it printed";
  }
  if (fs.open_handle_count() != 0) return "a file was left open";
  std::string problem = check_bystanders(fs, e);
  if (problem.empty()) problem = check_partial_backup(fs, e, false);
  if (problem.empty()) {
    problem = check_restore_facts(
        fs, Message::interrupted, DICTIONARY, BACKUP, e.original,
        e.before.exists(BACKUP) ? &e.before.bytes_of(BACKUP) : nullptr);
    if (!problem.empty()) problem = "interrupted: " + problem;
  }
  if (!problem.empty()) return problem;
  if (fs.bytes_of(DICTIONARY) != e.original) {
    return "interrupted, and the dictionary changed";
  }
  if (!after_commit) return check_backup_name(fs, e, BackupName::as_before);
  return backup_survives_a_power_cut(fs, e) ? ""
                        : "interrupted after the commit, and the whole backup "
                          "is not there for good";
}

// The operation (from 1) whose log line starts with `prefix`, from the
// `from`th on; 0 when none.
uint64_t find_operation(const std::vector<std::string>& log,
                        const std::string& prefix, uint64_t from = 1) {
  for (uint64_t n = from; n <= log.size(); ++n) {
    if (log[n - 1].rfind(prefix, 0) == 0) return n;
  }
  return 0;
}

// An interrupt is acted on at the next point where the run can stop: after
// the one noted at operation `noted`, no backup file is made, and the copy
// moves no piece but the one it was moving. "" or what went on.
std::string check_nothing_after_interrupt(const std::vector<std::string>& log,
                                          uint64_t noted) {
  const uint64_t created = find_operation(log, "create_backup_file");
  for (uint64_t n = noted + 1; n <= log.size(); ++n) {
    const std::string& operation = log[n - 1];
    if (operation.rfind("create_backup_file", 0) == 0) {
      return "a backup file was made after the interrupt";
    }
    if (created != 0 && n > created &&
        (operation == "read_file" || operation == "copy_file_data")) {
      return "the copy went on after the interrupt, at operation " +
             std::to_string(n);
    }
  }
  return "";
}

TEST_P(Sweep, InterruptAtEveryOperationStopsCleanlyOrFinishesThePatch) {
  const SweepCase& c = std::get<0>(GetParam());
  const Expectation e = expectation_for(GetParam());
  const RunReport clean = clean_run(e);
  ASSERT_EQ(clean.problem, "");
  // Before the commit an interrupt stops the run with the old backup; from
  // the commit to the folder's sync after it, which the hold follows, with
  // the new one; after that it waits for the end of the patch. A run that
  // fails holds interrupts once its message begins, and ends as it says.
  const uint64_t commit = find_operation(clean.log, "commit_backup_file");
  const uint64_t hold =
      commit == 0 ? 0 : find_operation(clean.log, "sync_folder", commit);
  ASSERT_TRUE(commit == 0 || hold != 0);
  int problems = 0;
  uint64_t stopped = 0;
  Figures figures;
  for (uint64_t n = 1; n <= clean.operations; ++n) {
    const bool must_stop = (commit == 0 || n <= hold) &&
                           n <= clean.operations_before_error_output;
    const bool after_commit = commit != 0 && n >= commit;
    auto judge = [&](const FakePlatform& fs, int status) -> std::string {
      if (must_stop) {
        if (!fs.ended_interrupted) {
          return after_commit
                     ? "an interrupt before the hold did not stop the run"
                     : "an interrupt before the commit did not stop the run";
        }
        ++stopped;
        const std::string problem = check_nothing_after_interrupt(fs.operations, n);
        if (!problem.empty()) return problem;
        return check_interrupted_run(fs, status, c, e, after_commit);
      }
      if (fs.ended_interrupted || !fs.interrupts_held()) {
        return "an interrupt after the hold stopped the run";
      }
      // Noted once the dictionary had begun to change: the run went on as
      // it would have without it.
      std::string problem = check_run(fs, status, e);
      if (problem.empty() &&
          reported_message(fs.standard_error, DICTIONARY) != c.clean_outcome) {
        problem = "the run did not end as it does without an interrupt";
      }
      return problem;
    };
    // Up to operation n the run is the one without faults.
    const RunReport run =
        run_once(e, Fault{0, FailureKind::error, n}, n, judge, &figures);
    if (!run.problem.empty() && ++problems <= 10) {
      ADD_FAILURE() << c.name << ": interrupt at operation " << n << " ("
                    << clean.log[n - 1] << "), status " << run.status << ": "
                    << run.problem;
    }
  }
  EXPECT_EQ(problems, 0);
  print_figures(param_name(GetParam()), "interrupted runs", figures);
  std::printf("[ figures  ] %s: %llu stopped\n", param_name(GetParam()).c_str(),
              static_cast<unsigned long long>(stopped));
}

INSTANTIATE_TEST_SUITE_P(Dictionaries, Sweep,
                         testing::Combine(testing::ValuesIn(SWEEP_CASES),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<SweepParam>& param) {
                           return param_name(param.param);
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
  const Expectation e = expectation_for({c, false});
  EXPECT_EQ(check_interrupted_run(e.before, 1, c, e, false), "");
}

TEST(SweepChecks, SeeADictionaryChangedBeforeItsBackupIsDurable) {
  const SweepCase c{"three_blocks", sample_with(3)};
  const unsigned char mark[] = {'X'};
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed ? "unnamed file" : "named partial");
    const Expectation e = expectation_for({c, unnamed});

    // Patched with no backup at all.
    FakePlatform no_backup = make_tree(c, unnamed);
    platform::FileHandle file = platform::NO_FILE;
    ASSERT_EQ(
        no_backup.open_file(DICTIONARY, platform::OpenMode::update, &file), 0);
    ASSERT_EQ(no_backup.write_file(file, mark, 1), 1);
    EXPECT_NE(check_power_cut(no_backup, e), "");

    // A whole backup, written but neither synced nor named on the disk.
    FakePlatform unsynced = make_tree(c, unnamed);
    platform::FileHandle source = platform::NO_FILE;
    platform::FileHandle copy = platform::NO_FILE;
    ASSERT_EQ(
        unsynced.open_file(DICTIONARY, platform::OpenMode::update, &source), 0);
    ASSERT_EQ(
        unsynced.create_backup_file(BACKUP, PARTIAL_BACKUP, source, &copy), 0);
    ASSERT_EQ(unsynced.write_file(copy, e.original.data(), e.original.size()),
              static_cast<int64_t>(e.original.size()));
    ASSERT_EQ(unsynced.set_file_time(copy, DICTIONARY_TIME), 0);
    EXPECT_EQ(check_power_cut(unsynced, e), "");  // the dictionary is intact
    ASSERT_EQ(unsynced.write_file(source, mark, 1), 1);
    EXPECT_NE(check_power_cut(unsynced, e), "");
    ASSERT_EQ(unsynced.sync_file(copy), 0);
    // Put in place, its folder's sync failing: its name may still be lost.
    unsynced.fail_at = unsynced.operation_count + 2;
    ASSERT_EQ(unsynced.commit_backup_file(copy, BACKUP), -1);
    ASSERT_EQ(unsynced.operations.back(), "sync_folder dic");
    EXPECT_NE(check_power_cut(unsynced, e), "");
    unsynced.fail_at = 0;
    platform::FileHandle folder = platform::NO_FILE;
    ASSERT_EQ(unsynced.open_folder_of(BACKUP, &folder), 0);
    ASSERT_EQ(unsynced.sync_open_folder(folder), 0);
    EXPECT_EQ(check_power_cut(unsynced, e), "");
  }
}

// A backup put in place before its bytes are durable, an old one written
// in place, a partial backup left behind: each is seen.
TEST(SweepChecks, SeeABackupNameThatHoldsNeitherTheOldNorAWholeOne) {
  const SweepCase c{"old_backup", sample_with(3), OldBackup::writable};
  const Expectation e = expectation_for({c, false});

  FakePlatform early = make_tree(c, false);
  platform::FileHandle source = platform::NO_FILE;
  platform::FileHandle copy = platform::NO_FILE;
  ASSERT_EQ(early.open_file(DICTIONARY, platform::OpenMode::read, &source), 0);
  ASSERT_EQ(early.create_backup_file(BACKUP, PARTIAL_BACKUP, source, &copy), 0);
  ASSERT_EQ(early.write_file(copy, e.original.data(), e.original.size()),
            static_cast<int64_t>(e.original.size()));
  ASSERT_EQ(early.set_file_time(copy, DICTIONARY_TIME), 0);
  EXPECT_EQ(check_backup_name(early, e, BackupName::as_before), "");
  EXPECT_NE(check_partial_backup(early, e, false), "");
  ASSERT_EQ(early.commit_backup_file(copy, BACKUP), 0);
  EXPECT_EQ(check_partial_backup(early, e, false), "");
  // Not synced: a power cut may keep a part of its bytes under the name.
  EXPECT_NE(check_backup_name(early, e, BackupName::any_sound), "");
  EXPECT_NE(check_backup_name(early, e, BackupName::as_before), "");

  FakePlatform in_place = make_tree(c, false);
  platform::FileHandle old = platform::NO_FILE;
  ASSERT_EQ(in_place.open_file(BACKUP, platform::OpenMode::update, &old), 0);
  ASSERT_EQ(in_place.write_file(old, e.original.data(), 10), 10);
  ASSERT_EQ(in_place.sync_file(old), 0);
  EXPECT_NE(check_backup_name(in_place, e, BackupName::any_sound), "");
  EXPECT_NE(check_backup_name(in_place, e, BackupName::replaced), "");

  // A partial backup the next run may not take away stays, and is seen.
  FakePlatform stuck = make_tree(c, false);
  stuck.add_file(PARTIAL_BACKUP, Bytes(10, 0x66), 0444);
  EXPECT_NE(check_next_run(stuck, e), "");
  FakePlatform left_over = make_tree(c, false);
  left_over.add_file(PARTIAL_BACKUP, Bytes(10, 0x66));
  EXPECT_EQ(check_next_run(left_over, e), "");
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
