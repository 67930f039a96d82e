// The whole program in-process: every outcome of a run, with its exact
// message, stream and status.
#include "app/run.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include "dictionary/records.h"
#include "dictionary/stream.h"
#include "tests/support/fake_platform.h"
#include "tests/support/run_checks.h"
#include "tests/support/test_support.h"

namespace {

using fake::FakePlatform;

int run(FakePlatform& fs, std::vector<const char*> args) {
  args.insert(args.begin(), "kanawarp");
  return run_program(fs, static_cast<int>(args.size()), args.data());
}

// No argument asks for the usage; two or more are a mistake, status 1.
TEST(RunProgram, WrongArgumentCountShowsUsage) {
  const std::pair<std::vector<const char*>, int> cases[] = {
      {{}, 0}, {{"A.DIC", "B.DIC"}, 1}, {{"A.DIC", "B.DIC", "C.DIC"}, 1}};
  for (const auto& [args, status] : cases) {
    SCOPED_TRACE(args.size());
    FakePlatform fs;
    EXPECT_EQ(run(fs, args), status);
    EXPECT_EQ(fs.standard_error, sjis(expected_usage_utf8()));
    EXPECT_EQ(fs.standard_output, "");
    EXPECT_EQ(fs.operation_count, 0u);
  }
}

// One argument that is exactly an option the system's people type asks for
// the usage text or the version, on standard output, and touches nothing;
// anything else, on another system's spelling or with a path before it, is
// a path.
TEST(RunProgram, OptionsOfEachSystemAnswerOnStandardOutput) {
  const platform::OptionSpellings linux_options = {true, false};
  const platform::OptionSpellings windows_options = {true, true};
  const platform::OptionSpellings dos_options = {false, true};
  const std::string usage = sjis(expected_usage_utf8());
  const std::string version = expected_version_line();
  struct OptionCase {
    platform::OptionSpellings spellings;
    const char* argument;
    std::string expected_output;  // empty: the argument is a path
  };
  const OptionCase cases[] = {
      {linux_options, "--help", usage},
      {linux_options, "-h", usage},
      {linux_options, "--version", version},
      {linux_options, "/?", ""},
      {linux_options, "./--help", ""},
      {linux_options, "--HELP", ""},
      {linux_options, "--help ", ""},
      {linux_options, "-help", ""},
      {linux_options, "--v", ""},
      {windows_options, "--help", usage},
      {windows_options, "-h", usage},
      {windows_options, "--version", version},
      {windows_options, "/?", usage},
      {windows_options, "/H", ""},
      {dos_options, "/?", usage},
      {dos_options, "--help", ""},
      {dos_options, "-h", ""},
      {dos_options, "--version", ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.argument);
    FakePlatform fs;
    fs.spellings = c.spellings;
    const int status = run(fs, {c.argument});
    if (c.expected_output.empty()) {
      // As on a system that takes no options.
      FakePlatform without_options;
      without_options.spellings = {false, false};
      EXPECT_EQ(status, run(without_options, {c.argument}));
      EXPECT_EQ(fs.standard_output, "");
      EXPECT_EQ(fs.standard_error, without_options.standard_error);
      EXPECT_NE(fs.standard_error, "");
    } else {
      EXPECT_EQ(status, 0);
      EXPECT_EQ(fs.standard_output, c.expected_output);
      EXPECT_EQ(fs.standard_error, "");
      EXPECT_EQ(fs.operation_count, 0u);
    }
  }
}

TEST(RunProgram, WholeRunPrintsProgressAndCompletion) {
  FakePlatform fs;
  fs.writes_need_locks = true;
  SampleDictionary sample;
  sample.block_count = 2;
  fs.add_file("dic/atok8you.dic", make_sample_dictionary(sample), 0640);
  EXPECT_EQ(run(fs, {"dic/atok8you.dic"}), 0);
  EXPECT_EQ(fs.standard_output,
            sjis("INDEX START: 0x00000100\n"
                 "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
                 "\n*** ブロックが拡張されています。以下は変更しません。***\n"
                 "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x2B5E )\n"));
  EXPECT_EQ(fs.standard_error,
            sjis("\nDIC/ATOK8YOU.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), patched_sample_dictionary(sample));
  EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), make_sample_dictionary(sample));
  EXPECT_EQ(fs.node("dic/atok8you.BAK").mode, 0640u);
  EXPECT_EQ(fs.open_handle_count(), 0);
}

// The backup's names are made from the name the system opens, where that
// is another than the one typed: Windows opens A.DIC for "A.DIC.", whose
// backup is A.BAK, and B.KW$ for "B.KW$.", whose partial backup would be
// the dictionary itself, refused as B.KW$ is. The message shows the name as
// typed. (Here the name typed is a second name of the file.)
TEST(RunProgram, BackupNamesComeFromTheNameTheSystemOpens) {
  FakePlatform fs;
  const SampleDictionary sample;
  fs.add_file("A.DIC", make_sample_dictionary(sample));
  fs.add_hard_link("A.DIC.", "A.DIC");
  fs.opened_names["A.DIC."] = "A.DIC";
  fs.add_file("B.KW$", make_sample_dictionary(sample));
  fs.add_hard_link("B.KW$.", "B.KW$");
  fs.opened_names["B.KW$."] = "B.KW$";
  EXPECT_EQ(run(fs, {"A.DIC."}), 0);
  EXPECT_EQ(fs.standard_error, sjis("\nA.DIC. をチチンプイプイしました。\n"));
  EXPECT_EQ(fs.bytes_of("A.BAK"), make_sample_dictionary(sample));
  fs.standard_error.clear();
  EXPECT_EQ(run(fs, {"B.KW$."}), 1);
  EXPECT_EQ(fs.standard_error,
            sjis("バックアップファイルが作成できません。\n"));
  EXPECT_EQ(fs.bytes_of("B.KW$"), make_sample_dictionary(sample));
  EXPECT_EQ(fs.paths(), (std::vector<std::string>{"A.BAK", "A.DIC", "A.DIC.",
                                                  "B.KW$", "B.KW$."}));
}

struct OutcomeCase {
  const char* name;
  const char* path;
  std::function<void(FakePlatform&)> setup;
  const char* expected_error;  // UTF-8
  int expected_status;
};

void PrintTo(const OutcomeCase& c, std::ostream* out) { *out << c.name; }

void add_sample(FakePlatform& fs, const char* path, SampleDictionary sample) {
  fs.add_file(path, make_sample_dictionary(sample));
}

// Fails the first operation whose log line starts with `operation`, once
// the run has made `skip` such operations.
void fail_operation(FakePlatform& fs, const char* path,
                    const std::string& operation, int skip,
                    fake::FailureKind kind = fake::FailureKind::error) {
  FakePlatform probe = fs;
  const char* args[] = {"kanawarp", path};
  run_program(probe, 2, args);
  fs.fail_at = nth_operation(probe, operation, skip);
  fs.failure = kind;
  if (fs.fail_at == 0) ADD_FAILURE() << "no such operation: " << operation;
}

const SampleDictionary DEFAULT_SAMPLE;

// The default sample as atok8you.dic, its first index entry naming a block
// at `offset`.
void add_sample_with_first_block_at(FakePlatform& fs, uint32_t offset) {
  std::vector<unsigned char> bytes = make_sample_dictionary(DEFAULT_SAMPLE);
  store_u32(bytes.data() + DEFAULT_SAMPLE.index_start, offset);
  fs.add_file("atok8you.dic", bytes);
}

// The default sample as atok8you.dic, with the run's `skip`th operation
// whose log line starts with `operation` failing.
std::function<void(FakePlatform&)> sample_failing_at(const char* operation,
                                                     int skip) {
  return [operation, skip](FakePlatform& fs) {
    add_sample(fs, "atok8you.dic", DEFAULT_SAMPLE);
    fail_operation(fs, "atok8you.dic", operation, skip);
  };
}

const OutcomeCase OUTCOME_CASES[] = {
    {"wildcard", "a?.dic.bak", [](FakePlatform&) {},
     "\nワイルドカードは使用できません。\n", 1},
    {"star", "*.dic", [](FakePlatform&) {},
     "\nワイルドカードは使用できません。\n", 1},
    {"backup_name", "atok8you.bak",
     [](FakePlatform& fs) { add_sample(fs, "atok8you.bak", DEFAULT_SAMPLE); },
     "\n*.BAK ファイルは指定できません。\n", 1},
    {"backup_directory", "old.bak/atok8you.dic", [](FakePlatform&) {},
     "\n*.BAK ファイルは指定できません。\n", 1},
    {"missing", "atok8you.dic", [](FakePlatform&) {},
     "\nATOK8YOU.DIC は無効なパス名です。\n", 1},
    {"read_only", "atok8you.dic",
     [](FakePlatform& fs) {
       fs.add_file("atok8you.dic", make_sample_dictionary(DEFAULT_SAMPLE),
                   0444);
     },
     "\nATOK8YOU.DIC は書き込み禁止です。\n", 1},
    {"unreadable", "atok8you.dic",
     [](FakePlatform& fs) {
       fs.add_file("atok8you.dic", make_sample_dictionary(DEFAULT_SAMPLE),
                   0200);
     },
     "\nATOK8YOU.DIC は読み出し不可です。\n", 1},
    {"directory", "atok8you.dic",
     [](FakePlatform& fs) { fs.add_directory("atok8you.dic"); },
     "\nATOK8YOU.DIC をオープンできません。\n", 1},
    // A lock that cannot be taken (not one that is busy) fails as the open
    // of its stage does.
    {"dictionary_lock", "atok8you.dic",
     sample_failing_at("open_locked_file", 0),
     "\nATOK8YOU.DIC をオープンできません。\n", 1},
    {"id_seek", "atok8you.dic",
     sample_failing_at("seek_file", 0),
     "\nATOK8YOU.DIC の辞書ID部を読み出せません。\n", -1},
    // A read that fails is no verdict on the file.
    {"id_read", "atok8you.dic",
     sample_failing_at("read_file", 0),
     "\nATOK8YOU.DIC の辞書ID部を読み出せません。\n", -1},
    {"foreign", "atok8you.dic",
     [](FakePlatform& fs) {
       SampleDictionary sample;
       sample.id = SampleId::foreign;
       add_sample(fs, "atok8you.dic", sample);
     },
     "\nATOK8YOU.DIC は，ATOK8YOU.DIC または，そのコピーではありません。\n",
     -1},
    {"marked", "atok8you.dic",
     [](FakePlatform& fs) {
       SampleDictionary sample;
       sample.id = SampleId::marked;
       add_sample(fs, "atok8you.dic", sample);
     },
     "\nATOK8YOU.DIC は，すでにチチンプイプイされています。\n", -1},
    {"no_space", "atok8you.dic",
     [](FakePlatform& fs) {
       add_sample(fs, "atok8you.dic", DEFAULT_SAMPLE);
       fs.capacity = fs.used_bytes() + fs.used_bytes() - 1;
     },
     "\n空き容量不足でバックアップファイルを作成できません。\n", 1},
    {"backup_write", "atok8you.dic",
     sample_failing_at("write_file", 0),
     "バックアップファイルが作成できません。\n", 1},
    {"backup_create", "atok8you.dic",
     sample_failing_at("create_backup_file", 0),
     "バックアップファイルが作成できません。\n", 1},
    // The copy as the file system records it: a kernel that loses the last
    // cluster of the closed file, a dictionary that reads 0 bytes before
    // the end its length tells, a time that is not kept. An old backup
    // stays.
    {"backup_recorded_short", "atok8you.dic",
     [](FakePlatform& fs) {
       add_sample(fs, "atok8you.dic", DEFAULT_SAMPLE);
       fs.add_file("atok8you.BAK", fake::Bytes(10, 0x55));
       fs.records_short_by = fake::SECTOR_SIZE;
     },
     "バックアップファイルが作成できません。\n", 1},
    {"dictionary_reads_end_early", "atok8you.dic",
     [](FakePlatform& fs) {
       add_sample(fs, "atok8you.dic", DEFAULT_SAMPLE);
       fs.add_file("atok8you.BAK", fake::Bytes(10, 0x55));
       fs.reads_end_at = fs.bytes_of("atok8you.dic").size() - 1;
     },
     "バックアップファイルが作成できません。\n", 1},
    // A backup whose every byte is kept but not its time serves: the run
    // says so at once and patches.
    {"backup_time_dropped", "atok8you.dic",
     [](FakePlatform& fs) {
       add_sample(fs, "atok8you.dic", DEFAULT_SAMPLE);
       fs.add_file("atok8you.BAK", fake::Bytes(10, 0x55));
       fs.drops_file_time = true;
     },
     "\nATOK8YOU.BAK の日付と時刻を辞書と同じにできませんでした。\n"
     "\nATOK8YOU.DIC をチチンプイプイしました。\n",
     0},
    // The patch that follows the warning may fail too: its own message
    // then follows.
    {"backup_time_dropped_then_mark_write", "atok8you.dic",
     [](FakePlatform& fs) {
       add_sample(fs, "atok8you.dic", DEFAULT_SAMPLE);
       fs.drops_file_time = true;
       fail_operation(fs, "atok8you.dic", "write_file", 1);
     },
     "\nATOK8YOU.BAK の日付と時刻を辞書と同じにできませんでした。\n"
     "\nATOK8YOU.DIC の辞書IDの書き換えに失敗しました。\n",
     -1},
    // Its partial backup would be the dictionary itself.
    {"partial_backup_extension", "atok8you.kw$",
     [](FakePlatform& fs) { add_sample(fs, "atok8you.kw$", DEFAULT_SAMPLE); },
     "バックアップファイルが作成できません。\n", 1},
    {"mark_write", "atok8you.dic",
     sample_failing_at("write_file", 1),
     "\nATOK8YOU.DIC の辞書IDの書き換えに失敗しました。\n", -1},
    {"header_seek", "atok8you.dic",
     // identify, the copy's start, mark, then the header.
     sample_failing_at("seek_file", 3),
     "\nATOK8YOU.DIC の辞書ヘッダ情報部を読み出せません。\n", -1},
    {"index_start_short", "atok8you.dic",
     [](FakePlatform& fs) {
       SampleDictionary sample;
       sample.block_count = 0;
       sample.end_marker = false;
       sample.index_start = 0x40;  // the file ends inside the index pointer
       std::vector<unsigned char> bytes = make_sample_dictionary(sample);
       bytes.resize(HEADER_INDEX_OFFSET + 3);
       fs.add_file("atok8you.dic", bytes);
     },
     "\nATOK8YOU.DIC のインデックス部情報を正しく読み出せません。\n", -1},
    {"entry_seek", "atok8you.dic",
     [](FakePlatform& fs) {
       // An index far from the header takes a seek of its own to reach:
       // identify, the copy's start, mark, header, then the first entry.
       SampleDictionary sample;
       sample.index_start = 2 * READ_WINDOW_SIZE;
       add_sample(fs, "atok8you.dic", sample);
       fail_operation(fs, "atok8you.dic", "seek_file", 4);
     },
     "\nATOK8YOU.DIC の第1ブロックのインデックス情報部を読み出せません。\n",
     -1},
    {"entry_short", "atok8you.dic",
     [](FakePlatform& fs) {
       // The index is moved to the end of the file and cut short in its
       // third entry; the first two still name real blocks.
       std::vector<unsigned char> bytes =
           make_sample_dictionary(DEFAULT_SAMPLE);
       const uint32_t moved_index = static_cast<uint32_t>(bytes.size());
       const unsigned char* index = bytes.data() + DEFAULT_SAMPLE.index_start;
       std::vector<unsigned char> entries(index,
                                          index + 2 * INDEX_ENTRY_SIZE + 5);
       bytes.insert(bytes.end(), entries.begin(), entries.end());
       store_u32(bytes.data() + HEADER_INDEX_OFFSET, moved_index);
       fs.add_file("atok8you.dic", bytes);
     },
     "\nATOK8YOU.DIC の第3ブロック部情報を正しく読み出せません。\n", -1},
    {"shift_seek", "atok8you.dic",
     [](FakePlatform& fs) { add_sample_with_first_block_at(fs, 0x7FFFFFFC); },
     "\nATOK8YOU.DIC の読みシフト部にアクセスできません。\n", -1},
    {"shift_short", "atok8you.dic",
     [](FakePlatform& fs) {
       add_sample_with_first_block_at(
           fs, static_cast<uint32_t>(
                   make_sample_dictionary(DEFAULT_SAMPLE).size() - 5));
     },
     "\nATOK8YOU.DIC の読みシフト値を正しく読み出せません。\n", -1},
    {"shift_write", "atok8you.dic",
     sample_failing_at("write_file", 2),
     "\nATOK8YOU.DIC の読みシフト値書き込みに失敗しました。\n", -1},
};

class Outcomes : public testing::TestWithParam<OutcomeCase> {};

TEST_P(Outcomes, EndsWithItsOneMessageAndStatus) {
  const OutcomeCase& c = GetParam();
  FakePlatform fs;
  fs.writes_need_locks = true;
  c.setup(fs);
  const FakePlatform before = fs;
  const char* args[] = {"kanawarp", c.path};
  EXPECT_EQ(run_program(fs, 2, args), c.expected_status);
  EXPECT_EQ(fs.standard_error, sjis(c.expected_error));
  EXPECT_EQ(fs.open_handle_count(), 0);
  // The files are as the documents' tables of what to restore say, and no
  // partial backup is left.
  const std::string path = c.path;
  const std::string backup = path.substr(0, path.rfind('.')) + ".BAK";
  const std::string partial = path.substr(0, path.rfind('.')) + ".KW$";
  EXPECT_EQ(fs.exists(partial), before.exists(partial));
  if (before.exists(backup) &&
      reported_message(fs.standard_error, path) == Message::backup_failed) {
    EXPECT_EQ(fs.bytes_of(backup), before.bytes_of(backup));
  }
  if (before.exists(path) &&
      before.node(path).kind == fake::NodeKind::regular) {
    EXPECT_EQ(check_restore_facts(
                  fs, reported_message(fs.standard_error, path), path, backup,
                  before.bytes_of(path),
                  before.exists(backup) ? &before.bytes_of(backup) : nullptr),
              "");
  }
  // Nothing comes after the message.
  ASSERT_FALSE(fs.stream_writes.empty());
  EXPECT_EQ(fs.stream_writes.back().stream,
            platform::OutputStream::standard_error);
}

// A message is the run's end: an interrupt noted while it is written
// waits for it, and the run ends with the message's status, not as
// interrupted.
TEST_P(Outcomes, InterruptDuringItsMessageEndsAsTheMessageSays) {
  const OutcomeCase& c = GetParam();
  FakePlatform fs;
  fs.writes_need_locks = true;
  c.setup(fs);
  fs.interrupt_at_error_output = true;
  const char* args[] = {"kanawarp", c.path};
  EXPECT_EQ(run_program(fs, 2, args), c.expected_status);
  EXPECT_TRUE(fs.interrupt_noted);
  EXPECT_FALSE(fs.ended_interrupted);
  EXPECT_EQ(fs.standard_error, sjis(c.expected_error));
  EXPECT_EQ(fs.open_handle_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(EveryRow, Outcomes, testing::ValuesIn(OUTCOME_CASES),
                         ByCaseName{});

// An interrupt noted before a stage that prints its failure ends the run
// as interrupted, with nothing printed: during the dictionary's lock (its
// wait cut short, or the lock free and taken), or during identification.
TEST(RunProgram, InterruptBeforeAFailingStagePrintsNothing) {
  struct Case {
    const char* name;
    SampleId id;
    const char* interrupted_operation;  // the first of these notes it
    bool lock_taken;
  };
  const Case cases[] = {
      {"patched, lock wait cut", SampleId::marked, "open_locked_file", false},
      {"patched, lock taken", SampleId::marked, "open_locked_file", true},
      {"patched, identification", SampleId::marked, "read_file", false},
      {"foreign, lock taken", SampleId::foreign, "open_locked_file", true},
      {"foreign, identification", SampleId::foreign, "read_file", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SampleDictionary sample;
    sample.id = c.id;
    FakePlatform fs;
    fs.writes_need_locks = true;
    add_sample(fs, "atok8you.dic", sample);
    FakePlatform probe = fs;
    EXPECT_EQ(run(probe, {"atok8you.dic"}), -1);  // as it ends unhindered
    fs.interrupt_at = nth_operation(probe, c.interrupted_operation);
    ASSERT_NE(fs.interrupt_at, 0u);
    fs.interrupted_lock_taken = c.lock_taken;
    EXPECT_EQ(run(fs, {"atok8you.dic"}), 1);
    EXPECT_TRUE(fs.ended_interrupted);
    EXPECT_EQ(fs.standard_output, "");
    EXPECT_EQ(fs.standard_error, "");
    EXPECT_EQ(fs.bytes_of("atok8you.dic"), make_sample_dictionary(sample));
    EXPECT_FALSE(fs.exists("atok8you.BAK"));
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

// Another program renames a file over the dictionary's name while a run is
// at work on it: before the identification, before the copy, before the
// patch. The run keeps to the file it opened and locked: that file is
// patched and NAME.BAK is that file as it was, never a backup of one file
// beside a patch of another, and the file now under the name is left as it
// is, as if the rename had come after the run. The next run then works on
// the file under the name, as runs one after another do.
TEST(RunProgram, RenameOverTheDictionaryDoesNotReachARunAtWork) {
  SampleDictionary first;  // the dictionary the run starts on
  SampleDictionary second;  // the file put in its place
  second.first_shift = 0x1357;
  struct Case {
    const char* name;
    const char* operation;  // the rename comes just before the nth of these
    int nth;
  };
  const Case cases[] = {
      {"before the identification", "seek_file", 0},
      {"before the copy", "seek_file", 1},
      {"before the patch", "seek_file", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fs;
    fs.writes_need_locks = true;
    add_sample(fs, "dic/a.dic", first);
    fs.add_hard_link("dic/first.lnk", "dic/a.dic");  // the first file, kept
    add_sample(fs, "dic/second.new", second);
    FakePlatform probe = fs;
    ASSERT_EQ(run(probe, {"dic/a.dic"}), 0);
    const uint64_t rename_at = nth_operation(probe, c.operation, c.nth);
    ASSERT_NE(rename_at, 0u);
    fs.before_operation = [&](const FakePlatform&) {
      if (fs.operation_count + 1 == rename_at) {
        fs.rename_over("dic/second.new", "dic/a.dic");
      }
    };
    EXPECT_EQ(run(fs, {"dic/a.dic"}), 0);
    fs.before_operation = nullptr;
    EXPECT_FALSE(fs.exists("dic/second.new"));
    EXPECT_EQ(fs.standard_error,
              sjis("\nDIC/A.DIC をチチンプイプイしました。\n"));
    EXPECT_EQ(fs.bytes_of("dic/first.lnk"), patched_sample_dictionary(first));
    EXPECT_EQ(fs.bytes_of("dic/a.BAK"), make_sample_dictionary(first));
    EXPECT_EQ(fs.bytes_of("dic/a.dic"), make_sample_dictionary(second));
    EXPECT_EQ(fs.open_handle_count(), 0);

    // Between two runs: the second patches what the name holds now.
    fs.standard_error.clear();
    EXPECT_EQ(run(fs, {"dic/a.dic"}), 0);
    EXPECT_EQ(fs.bytes_of("dic/a.dic"), patched_sample_dictionary(second));
    EXPECT_EQ(fs.bytes_of("dic/a.BAK"), make_sample_dictionary(second));
    EXPECT_EQ(fs.bytes_of("dic/first.lnk"), patched_sample_dictionary(first));
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

// A dictionary another program cuts after its identification is not
// copied: an empty or cut copy would replace the one good old backup.
// The run fails with the backup message and changes nothing more.
TEST(RunProgram, DictionaryCutAfterItsIdentificationKeepsTheOldBackup) {
  for (size_t left : {size_t{0}, size_t{ID_OFFSET + ID_SIZE - 1}}) {
    SCOPED_TRACE("cut to " + std::to_string(left) + " bytes");
    FakePlatform fs;
    SampleDictionary sample;
    add_sample(fs, "dic/a.dic", sample);
    fs.add_file("dic/a.BAK", {'o', 'l', 'd'});
    FakePlatform probe = fs;
    ASSERT_EQ(run(probe, {"dic/a.dic"}), 0);
    // Just before the copy's seek to the first byte.
    const uint64_t cut_at = nth_operation(probe, "seek_file", 1);
    ASSERT_NE(cut_at, 0u);
    fs.before_operation = [&](const FakePlatform&) {
      if (fs.operation_count + 1 == cut_at) {
        fs.truncate_by_another_program("dic/a.dic", left);
      }
    };
    EXPECT_EQ(run(fs, {"dic/a.dic"}), 1);
    fs.before_operation = nullptr;
    EXPECT_EQ(reported_message(fs.standard_error, "DIC/A.DIC"),
              Message::backup_failed);
    EXPECT_EQ(fs.bytes_of("dic/a.BAK"), (fake::Bytes{'o', 'l', 'd'}));
    fake::Bytes cut = make_sample_dictionary(sample);
    cut.resize(left);
    EXPECT_EQ(fs.bytes_of("dic/a.dic"), cut);
    EXPECT_FALSE(fs.exists("dic/a.KW$"));
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

// A stream that does not take Shift_JIS converts the path in a message by
// the path's own encoding, so the message must mark exactly the path.
TEST(RunProgram, MessagesMarkThePathTheyShowWithItsEncoding) {
  struct Case {
    std::string typed;
    std::string marked;
    platform::PathEncoding encoding;
  };
  const Case cases[] = {
      {"辞a.dic", "辞A.DIC", platform::PathEncoding::utf8},
      {sjis("テa.dic"), sjis("テA.DIC"), platform::PathEncoding::shift_jis},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.marked);
    FakePlatform fs;
    EXPECT_EQ(run(fs, {c.typed.c_str()}), 1);  // the file is missing
    ASSERT_EQ(fs.marked_paths.size(), 1u);
    EXPECT_EQ(fs.marked_paths[0].bytes, c.marked);
    EXPECT_EQ(fs.marked_paths[0].encoding, c.encoding);
  }
  // A message with a block number after the path; the progress before it
  // and the usage text mark none.
  FakePlatform fs;
  SampleDictionary sample;
  sample.index_start = 2 * READ_WINDOW_SIZE;  // reached by a seek of its own
  add_sample(fs, "dic/atok8you.dic", sample);
  fail_operation(fs, "dic/atok8you.dic", "seek_file", 4);
  EXPECT_EQ(run(fs, {"dic/atok8you.dic"}), -1);
  EXPECT_EQ(fs.standard_error,
            sjis("\nDIC/ATOK8YOU.DIC "
                 "の第1ブロックのインデックス情報部を読み出せません。\n"));
  run(fs, {});
  ASSERT_EQ(fs.marked_paths.size(), 1u);
  EXPECT_EQ(fs.marked_paths[0].bytes, "DIC/ATOK8YOU.DIC");
}

}  // namespace
