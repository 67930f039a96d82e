// The built program on real files: each test makes a fresh folder, runs
// kanawarp there on a relative path, and compares standard output,
// standard error, exit status and file bytes exactly.
//
// The program under test can be changed from the environment, so that the
// same tests check a build for another system:
//   KANAWARP_PROGRAM  the program to run (default: the kanawarp built here)
//   KANAWARP_RUNNER   words to run it under, for example "wine"
//   KANAWARP_NEWLINE  "crlf" when every line feed goes out as CR LF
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

#include "dictionary/records.h"
#include "tests/test_support.h"
#include "tools/sample_dictionary.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct RunResult {
  int status = -1;
  std::string standard_output;
  std::string standard_error;
};

std::string environment(const char* name, const char* fallback = "") {
  const char* value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

bool crlf_newlines() { return environment("KANAWARP_NEWLINE") == "crlf"; }

// The program under test runs as a Windows program: POSIX-only cases skip.
bool windows_program() { return crlf_newlines(); }

// The text as the program writes it on this system.
std::string on_stream(const std::string& sjis_text) {
  if (!crlf_newlines()) return sjis_text;
  std::string text;
  for (char c : sjis_text) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

std::string expected(const std::string& utf8) { return on_stream(sjis(utf8)); }

std::string read_whole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

std::string make_temporary_folder(const char* purpose) {
  std::string pattern = environment("TMPDIR", "/tmp");
  pattern += "/kanawarp-";
  pattern += purpose;
  pattern += ".XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (mkdtemp(name.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
    return "";
  }
  return name.data();
}

void remove_tree(const std::string& path) {
  struct stat status;
  if (lstat(path.c_str(), &status) != 0) return;
  if (S_ISDIR(status.st_mode)) {
    chmod(path.c_str(), 0700);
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

class EndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = make_temporary_folder("work");
    streams_ = make_temporary_folder("streams");
    ASSERT_FALSE(folder_.empty());
    ASSERT_FALSE(streams_.empty());
  }

  void TearDown() override {
    remove_tree(folder_);
    remove_tree(streams_);
  }

  std::string path(const std::string& name) const {
    return folder_ + "/" + name;
  }

  void write_file(const std::string& name, const Bytes& bytes,
                  mode_t mode = 0644) {
    std::string full = path(name);
    std::ofstream out(full, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    ASSERT_TRUE(out) << full;
    ASSERT_EQ(chmod(full.c_str(), mode), 0);
  }

  Bytes read_file(const std::string& name) const {
    std::string content = read_whole(path(name));
    return Bytes(content.begin(), content.end());
  }

  std::set<std::string> folder_entries() const {
    std::set<std::string> names;
    if (DIR* dir = opendir(folder_.c_str())) {
      while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..") names.insert(name);
      }
      closedir(dir);
    }
    return names;
  }

  enum class Streams { separate, shared, standard_output_closed };

  // Runs the program in the folder with the given arguments. Its standard
  // streams go to files of their own, or both to one file, or standard
  // output is closed.
  RunResult run(const std::vector<std::string>& arguments,
                Streams streams = Streams::separate) {
    std::vector<std::string> words;
    std::istringstream runner(environment("KANAWARP_RUNNER"));
    for (std::string word; runner >> word;) words.push_back(word);
    words.push_back(environment("KANAWARP_PROGRAM", KANAWARP_BINARY));
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    const std::string out_path = streams_ + "/stdout";
    const std::string err_path = streams_ + "/stderr";
    pid_t child = fork();
    if (child == 0) {
      int in = open("/dev/null", O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 ||
          dup2(out, 1) < 0 ||
          dup2(streams == Streams::shared ? out : err, 2) < 0 ||
          chdir(folder_.c_str()) != 0) {
        _exit(127);
      }
      if (streams == Streams::standard_output_closed) close(1);
      execvp(argv[0], argv.data());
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

  std::string folder_;
  std::string streams_;
};

struct timespec modification_time(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mtim;
}

mode_t permission_bits(const std::string& path) {
  struct stat status {};
  stat(path.c_str(), &status);
  return status.st_mode & 07777;
}

void set_modification_time(const std::string& path, time_t seconds,
                           long nanoseconds) {
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

TEST_F(EndToEnd, WrongArgumentCountShowsUsageAndChangesNothing) {
  write_file("ATOK8YOU.DIC", make_sample_dictionary(SampleDictionary{}));
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"ATOK8YOU.DIC", "ATOK8YOU.DIC"}}) {
    RunResult result = run(arguments);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.standard_output, "");
    EXPECT_EQ(result.standard_error, expected(expected_usage_utf8()));
  }
  EXPECT_EQ(folder_entries(), std::set<std::string>{"ATOK8YOU.DIC"});
}

struct PatchCase {
  const char* name;
  uint32_t block_count;
  uint16_t first_shift;
  const char* expected_output;  // UTF-8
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
};

class Patches : public EndToEnd,
                public testing::WithParamInterface<PatchCase> {};

TEST_P(Patches, PatchTheDictionaryAndLeaveAFaithfulBackup) {
  SampleDictionary sample;
  sample.block_count = GetParam().block_count;
  sample.first_shift = GetParam().first_shift;
  const Bytes original = make_sample_dictionary(sample);
  write_file("atok8you.dic", original, 0640);
  set_modification_time(path("atok8you.dic"), 946684800, 123456700);

  RunResult result = run({"atok8you.dic"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_output, expected(GetParam().expected_output));
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をチチンプイプイしました。\n"));

  EXPECT_EQ(read_file("atok8you.dic"), patched_sample_dictionary(sample));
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

struct RefusalCase {
  const char* name;
  const char* argument;
  const char* expected_error;  // UTF-8
  int expected_status;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

// Each case runs in a folder holding a genuine ATOK8YOU.DIC (0644), a
// read-only READONLY.DIC (0444), a foreign FOREIGN.DIC, a directory DIR.DIC
// and a dictionary inside a directory OLD.BAK.
const RefusalCase REFUSAL_CASES[] = {
    {"Wildcard", "atok8you.d?c", "\nワイルドカードは使用できません。\n", 1},
    {"WildcardBeforeBakName", "*.bak", "\nワイルドカードは使用できません。\n",
     1},
    {"BakName", "atok8you.bak", "\n*.BAK ファイルは指定できません。\n", 1},
    {"BakDirectory", "old.bak/atok8you.dic",
     "\n*.BAK ファイルは指定できません。\n", 1},
    {"Missing", "missing.dic", "\nMISSING.DIC は無効なパス名です。\n", 1},
    {"ReadOnly", "readonly.dic", "\nREADONLY.DIC は書き込み禁止です。\n", 1},
    {"Directory", "dir.dic", "\nDIR.DIC をオープンできません。\n", 1},
    {"Foreign", "foreign.dic",
     "\nFOREIGN.DIC は，ATOK8YOU.DIC または，そのコピーではありません。\n",
     255},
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
  ASSERT_EQ(mkdir(path("dir.dic").c_str(), 0755), 0);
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
// enough for them to be written while the dictionary is open.
TEST_F(EndToEnd, ClosedStandardOutputIsNeverTheDictionary) {
  if (windows_program()) GTEST_SKIP() << "POSIX descriptors";
  SampleDictionary sample;
  sample.block_count = 5000;
  sample.block_size = 8;
  write_file("ATOK8YOU.DIC", make_sample_dictionary(sample));
  RunResult result = run({"ATOK8YOU.DIC"}, Streams::standard_output_closed);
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

TEST_F(EndToEnd, OldBackupIsReplacedInPlaceAndKeepsItsMode) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("ATOK8YOU.DIC", original, 0644);
  write_file("ATOK8YOU.BAK", Bytes(100000, 0x55), 0600);

  EXPECT_EQ(run({"ATOK8YOU.DIC"}).status, 0);
  EXPECT_EQ(read_file("ATOK8YOU.BAK"), original);
  if (!windows_program()) {
    EXPECT_EQ(permission_bits(path("ATOK8YOU.BAK")), 0600u);
  }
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

// A backup name that is the dictionary itself under another name must not
// be emptied: that would empty the dictionary.
TEST_F(EndToEnd, BackupNameLinkedToTheDictionaryFailsTheBackup) {
  if (windows_program()) GTEST_SKIP() << "POSIX links";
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

TEST_F(EndToEnd, FifoIsRefusedWithoutWaiting) {
  if (windows_program()) GTEST_SKIP() << "POSIX FIFO";
  ASSERT_EQ(mkfifo(path("atok8you.dic").c_str(), 0644), 0);
  RunResult result = run({"atok8you.dic"});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standard_error,
            expected("\nATOK8YOU.DIC をオープンできません。\n"));
}

// The second byte of テ (0x83 0x65) is the letter e: it must stay as it is,
// both in the name opened and in the name shown.
TEST_F(EndToEnd, DoubleByteNamesAreNotFolded) {
  if (windows_program()) GTEST_SKIP() << "file names in the ANSI code page";
  const std::string name = sjis("テスト.dic");
  write_file(name, make_sample_dictionary(SampleDictionary{}));
  RunResult result = run({name});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standard_error,
            sjis("\nテスト.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file(sjis("テスト.BAK")),
            make_sample_dictionary(SampleDictionary{}));
}

}  // namespace
