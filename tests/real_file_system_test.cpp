// The built program on real file systems that run out of room (a small
// tmpfs mounted for the test, root only) or keep no permission bits, with
// few descriptors, and with system calls that fail as they seldom do.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "tests/support/program_runs.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint64_t PAGE = 4096;

// A file call number no run reaches: the library then counts the calls and
// makes the kernel copy in the same pieces as when it signals.
constexpr unsigned long NEVER = 1000000000;

// Runs kanawarp on `argument` inside `directory`. What it prints is caught
// in a folder of its own, off the drive under test.
ChildResult run_kanawarp(const std::string& directory,
                         const std::string& argument,
                         const ChildOptions& options = {}) {
  ChildResult result;
  const std::string scratch = make_temporary_folder("fs-streams");
  if (scratch.empty()) return result;
  result = run_child(program_words({argument}), directory, scratch, options);
  remove_tree(scratch);
  return result;
}

uint64_t free_bytes(const std::string& directory) {
  struct statvfs status;
  EXPECT_EQ(statvfs(directory.c_str(), &status), 0);
  return uint64_t{status.f_bavail} * status.f_frsize;
}

// Options that load the library of injected faults into the program, with
// `fault` (NAME=value) in its environment.
ChildOptions with_fault(const std::string& fault) {
  ChildOptions options;
  options.environment = {
      std::string("LD_PRELOAD=") + KANAWARP_INJECTED_FAULTS, fault,
      // A sanitizer's runtime would otherwise insist on being first.
      "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

// What a sweep over every file call of a run works with: a dictionary
// whose kernel copy takes three pieces, an old backup with a time of its
// own, and a file, off the folder, that the library counts the calls into.
struct FileCallSweep {
  explicit FileCallSweep(const std::string& folder)
      : original(make_sample_dictionary(sample())),
        original_bytes(original.begin(), original.end()),
        patched_bytes(as_text(patched_sample_dictionary(sample()))),
        old_bytes(as_text(old_backup)),
        dictionary(folder + "/atok8you.dic"),
        backup(folder + "/atok8you.BAK"),
        count_folder(make_temporary_folder("fs-calls")),
        counted(count_folder + "/calls") {
    EXPECT_FALSE(count_folder.empty());
  }
  ~FileCallSweep() { remove_tree(count_folder); }

  static SampleDictionary sample() {
    SampleDictionary sample;
    sample.minimum_size = 3 * (uint64_t{1} << 20) - 1000;
    return sample;
  }
  // Compared as read, whole: a large file read byte by byte is slow in a
  // build with sanitizers.
  static std::string as_text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
  }

  void write_dictionary(bool with_old_backup) const {
    ::write_file(dictionary, original);
    if (!with_old_backup) return;
    ::write_file(backup, old_backup);
    const struct timespec times[2] = {old_time, old_time};
    EXPECT_EQ(utimensat(AT_FDCWD, backup.c_str(), times, 0), 0);
  }

  // The library's options for a run sent `signal` at file call `call`,
  // counting the calls it makes.
  ChildOptions signal_at(unsigned long call, int signal) const {
    ChildOptions options =
        with_fault("KANAWARP_SIGNAL_AT=" + std::to_string(call));
    options.environment.push_back("KANAWARP_SIGNAL=" + std::to_string(signal));
    options.environment.push_back("KANAWARP_CALLS_TO=" + counted);
    return options;
  }

  // How many file calls the last run made; a sweep needs some.
  unsigned long calls_counted() const {
    const unsigned long calls =
        std::strtoul(read_whole(counted).c_str(), nullptr, 10);
    EXPECT_GT(calls, 10u);
    return calls;
  }

  bool is_old_backup(const std::string& bytes) const {
    return bytes == old_bytes && same_time(modification_time(backup), old_time);
  }
  // The dictionary's bytes and time, as they were before the run.
  bool is_new_backup(const std::string& bytes,
                     const struct timespec& original_time) const {
    return bytes == original_bytes &&
           same_time(modification_time(backup), original_time);
  }

  const Bytes original;
  const Bytes old_backup = Bytes(100000, 0x55);
  const std::string original_bytes;
  const std::string patched_bytes;
  const std::string old_bytes;
  const std::string dictionary;
  const std::string backup;
  const std::string count_folder;
  const std::string counted;
  const struct timespec old_time = {1000000000, 0};
};

// A tmpfs of a given size, mounted for one test and unmounted after it,
// whether the test passed or not.
class SmallTmpfs : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "mounting a tmpfs needs root";
    mount_point_ = make_temporary_folder("fs");
    ASSERT_FALSE(mount_point_.empty());
  }

  void TearDown() override {
    if (mounted_ && umount2(mount_point_.c_str(), MNT_DETACH) != 0) {
      ADD_FAILURE() << "umount " << mount_point_ << ": "
                    << std::strerror(errno);
    }
    if (!mount_point_.empty()) rmdir(mount_point_.c_str());
  }

  // False when the system refuses the mount (a container without the
  // right to mount, say).
  bool mount_tmpfs(uint64_t size) {
    const std::string options = "size=" + std::to_string(size) + ",mode=0700";
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV,
              options.c_str()) != 0) {
      refusal_ = std::strerror(errno);
      return false;
    }
    mounted_ = true;
    return true;
  }

  std::string path(const char* name) const { return mount_point_ + "/" + name; }

  std::string mount_point_;
  std::string refusal_;
  bool mounted_ = false;
};

struct SpaceCase {
  const char* name;
  uint64_t spare_pages;       // free pages beyond the dictionary's own size
  uint64_t old_backup_pages;  // an old backup beside it, taking room
  bool patched;
};

void PrintTo(const SpaceCase& c, std::ostream* out) { *out << c.name; }

// A dictionary of 16 pages; the drive holds it and as many pages more as
// the case says.
constexpr uint64_t DICTIONARY_PAGES = 16;

const SpaceCase SPACE_CASES[] = {
    {"one_page_short", DICTIONARY_PAGES - 1, 0, false},
    {"exactly_enough", DICTIONARY_PAGES, 0, true},
    // Emptying the old backup would make room, but its space is not free.
    {"old_backup_space_is_not_counted", DICTIONARY_PAGES - 1, 1, false},
};

class FreeSpace : public SmallTmpfs,
                  public testing::WithParamInterface<SpaceCase> {};

TEST_P(FreeSpace, IsTestedAgainstWhatTheDriveHoldsNow) {
  const SpaceCase& c = GetParam();
  const uint64_t drive_size =
      (DICTIONARY_PAGES + c.spare_pages + c.old_backup_pages) * PAGE;
  if (!mount_tmpfs(drive_size)) {
    GTEST_SKIP() << "mount -t tmpfs refused: " << refusal_;
  }
  SampleDictionary sample;
  sample.minimum_size = DICTIONARY_PAGES * PAGE;
  const Bytes original = make_sample_dictionary(sample);
  ASSERT_EQ(original.size(), DICTIONARY_PAGES * PAGE);
  write_file(path("atok8you.dic"), original);
  const Bytes old_backup(c.old_backup_pages * PAGE, 0x5A);
  if (c.old_backup_pages > 0) write_file(path("atok8you.BAK"), old_backup);
  const struct timespec original_time = modification_time(path("atok8you.dic"));
  // The drive is as the case means it to be.
  ASSERT_EQ(free_bytes(mount_point_), c.spare_pages * PAGE);

  ChildResult run = run_kanawarp(mount_point_, "atok8you.dic");

  if (c.patched) {
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standard_error,
              sjis("\nATOK8YOU.DIC をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file(path("atok8you.dic")),
              patched_sample_dictionary(sample));
    EXPECT_EQ(read_file(path("atok8you.BAK")), original);
    EXPECT_TRUE(
        same_time(modification_time(path("atok8you.BAK")), original_time));
    EXPECT_EQ(free_bytes(mount_point_), 0u);
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            sjis("\n空き容量不足でバックアップファイルを作成できません。\n"));
  EXPECT_EQ(read_file(path("atok8you.dic")), original);
  EXPECT_TRUE(
      same_time(modification_time(path("atok8you.dic")), original_time));
  if (c.old_backup_pages > 0) {
    EXPECT_EQ(read_file(path("atok8you.BAK")), old_backup);
  } else {
    EXPECT_FALSE(exists(path("atok8you.BAK")));
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FreeSpace, testing::ValuesIn(SPACE_CASES),
                         ByCaseName{});

// The backup goes into the folder of the path, a symbolic link's own: the
// free space is that folder's, not that of the drive of the file the link
// points to.
TEST_F(SmallTmpfs, FreeSpaceIsThatOfTheFolderTheBackupGoesInto) {
  if (!mount_tmpfs(DICTIONARY_PAGES * PAGE)) {
    GTEST_SKIP() << "mount -t tmpfs refused: " << refusal_;
  }
  SampleDictionary sample;
  sample.minimum_size = DICTIONARY_PAGES * PAGE;
  const Bytes original = make_sample_dictionary(sample);
  const std::string elsewhere = make_temporary_folder("fs-elsewhere");
  ASSERT_FALSE(elsewhere.empty());

  // On the full drive, linked from a folder with room: backed up there.
  write_file(path("full.dic"), original);
  ASSERT_EQ(free_bytes(mount_point_), 0u);
  ASSERT_EQ(symlink(path("full.dic").c_str(), (elsewhere + "/a.dic").c_str()),
            0);
  ChildResult run = run_kanawarp(elsewhere, "a.dic");
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.standard_error, sjis("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file(elsewhere + "/a.BAK"), original);
  EXPECT_EQ(read_file(path("full.dic")), patched_sample_dictionary(sample));

  // Elsewhere, linked from a drive without room for the copy: refused.
  ASSERT_EQ(unlink(path("full.dic").c_str()), 0);
  write_file(path("filler"), Bytes(PAGE, 0x46));
  write_file(elsewhere + "/b.dic", original);
  ASSERT_EQ(symlink((elsewhere + "/b.dic").c_str(), path("b.dic").c_str()), 0);
  run = run_kanawarp(mount_point_, "b.dic");
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_error,
            sjis("\n空き容量不足でバックアップファイルを作成できません。\n"));
  EXPECT_EQ(read_file(elsewhere + "/b.dic"), original);
  EXPECT_EQ(folder_entries(mount_point_),
            (std::set<std::string>{"b.dic", "filler"}));
  remove_tree(elsewhere);
}

// A folder of its own for each test, removed after it, where the program
// runs as in the end-to-end tests.
using InFolder = EndToEnd;
// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using Interrupt = EndToEnd;
using RunsAtOnce = EndToEnd;

// A file system that keeps no permission bits (FAT through FUSE) refuses
// fchmod: a library loaded into the program makes every call fail with the
// error number given. Where the error says the file system cannot keep the
// bits, the new backup keeps the mode it was made with and the run goes on;
// any other error fails the backup, and the new file is removed again.
class NoPermissionBits : public InFolder {
 protected:
  // With O_TMPFILE refused too, when `unnamed_refused`.
  ChildResult run_with_fchmod_failing(int error, bool unnamed_refused) {
    ChildOptions options = with_fault("FCHMOD_ERRNO=" + std::to_string(error));
    if (unnamed_refused) options.environment.push_back("KANAWARP_NO_TMPFILE=1");
    return run_with({"atok8you.dic"}, options);
  }
};

TEST_F(NoPermissionBits, NewBackupKeepsTheModeItGetsAndTheRunGoesOn) {
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  const std::string dictionary = folder_ + "/atok8you.dic";
  const std::string backup = folder_ + "/atok8you.BAK";
  for (bool unnamed_refused : {false, true}) {
    for (int error : {ENOSYS, EOPNOTSUPP, EPERM}) {
      SCOPED_TRACE(std::string(std::strerror(error)) +
                   (unnamed_refused ? ", O_TMPFILE refused"
                                    : ", as the system has it"));
      unlink(backup.c_str());
      ::write_file(dictionary, original);
      ASSERT_EQ(chmod(dictionary.c_str(), 0644), 0);
      const struct timespec original_time = modification_time(dictionary);

      ChildResult run = run_with_fchmod_failing(error, unnamed_refused);

      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.standard_error,
                sjis("\nATOK8YOU.DIC をチチンプイプイしました。\n"));
      EXPECT_EQ(::read_file(dictionary), patched_sample_dictionary(sample));
      EXPECT_EQ(::read_file(backup), original);
      EXPECT_TRUE(same_time(modification_time(backup), original_time));
      // The mode it was made with: its owner's to read and to replace, as
      // the next run does.
      EXPECT_EQ(permission_bits(backup), 0600u);
    }
  }
}

// The new file is given up: one with no name goes with its descriptor, one
// under the partial name loses it again. An old backup stays as it was.
TEST_F(NoPermissionBits, AnyOtherFailureFailsTheBackupAndLeavesNone) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  const Bytes old_backup(1000, 0x55);
  const std::string dictionary = folder_ + "/atok8you.dic";
  const bool unnamed_here = makes_unnamed_files(folder_);
  for (bool unnamed_refused : {false, true}) {
    SCOPED_TRACE(unnamed_refused ? "O_TMPFILE refused"
                                 : "as the system has it");
    ::write_file(dictionary, original);
    write_file("atok8you.BAK", old_backup);
    const std::string log_folder = make_temporary_folder("fs-calls");
    ASSERT_FALSE(log_folder.empty());
    ChildOptions options = with_fault("FCHMOD_ERRNO=" + std::to_string(EIO));
    options.environment.push_back("KANAWARP_CALL_LOG=" + log_folder + "/calls");
    if (unnamed_refused) options.environment.push_back("KANAWARP_NO_TMPFILE=1");

    ChildResult run = run_with({"atok8you.dic"}, options);
    const std::string calls = read_whole(log_folder + "/calls");
    remove_tree(log_folder);

    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.standard_error,
              sjis("バックアップファイルが作成できません。\n"));
    EXPECT_EQ(::read_file(dictionary), original);
    EXPECT_EQ(read_file("atok8you.BAK"), old_backup);
    EXPECT_FALSE(exists(path("atok8you.KW$")));
    EXPECT_EQ(calls,
              unnamed_here && !unnamed_refused ? "" : "unlink atok8you.KW$\n");
  }
}

const char OUTPUT_OF_THE_SAMPLE[] =
    "INDEX START: 0x00000100\n"
    "BLOCK #001 : 0x00000200  ( YOMI SHIFT : 0x2A5E -> 0x2A4C )\n"
    "\n*** ブロックが拡張されています。以下は変更しません。***\n"
    "BLOCK #002 : 0x00000600  ( YOMI SHIFT : 0x2B5E )\n"
    "BLOCK #003 : 0x00000A00  ( YOMI SHIFT : 0x2C5E )\n";
const char PATCHED_MESSAGE[] = "\nATOK8YOU.DIC をチチンプイプイしました。\n";
const char BACKUP_MESSAGE[] = "バックアップファイルが作成できません。\n";
const char OPEN_MESSAGE[] = "\nATOK8YOU.DIC をオープンできません。\n";
const char TIME_WARNING[] =
    "\nATOK8YOU.BAK の日付と時刻を辞書と同じにできませんでした。\n";

// The access ACL of `path` as the kernel keeps it; "" when it has none.
std::string access_acl(const std::string& path) {
  char value[4096];
  const ssize_t size =
      getxattr(path.c_str(), "system.posix_acl_access", value, sizeof value);
  return size < 0 ? std::string() : std::string(value, size);
}

// Runs setfacl with `words` in `directory`: "" when it did, otherwise why
// the test cannot go on.
std::string run_setfacl(const std::string& directory,
                        const std::vector<std::string>& words) {
  const std::string scratch = make_temporary_folder("setfacl");
  if (scratch.empty()) return "no folder for setfacl's streams";
  std::vector<std::string> command = {"setfacl"};
  command.insert(command.end(), words.begin(), words.end());
  const ChildResult result = run_child(command, directory, scratch);
  remove_tree(scratch);
  if (result.status == 0) return "";
  if (result.status == 127) return "no setfacl (the package acl)";
  return "the file system of TMPDIR keeps no ACLs here: " +
         result.standard_error;
}

// The backup is never more open than the dictionary: it gets the
// dictionary's access ACL as it is, or where the dictionary has none its
// permission bits, and none that its folder's default ACL would give it.
// An ACL that cannot be copied leaves it open to its owner alone.
struct AclCase {
  const char* name;
  const char* dictionary_acl;  // setfacl -m, or nullptr
  // The folder's default ACL (setfacl -d -m), set once the dictionary is
  // made, or nullptr.
  const char* folder_default_acl;
  const char* fault;  // KANAWARP_FAULT
  bool acl_copied;    // the backup holds the dictionary's ACL, else none
  mode_t backup_mode;
};

void PrintTo(const AclCase& c, std::ostream* out) { *out << c.name; }

// The dictionary is made 0640. This ACL gives its owning group nothing and
// the group users what the group bits showed.
const char SHUTS_OUT_THE_OWNING_GROUP[] =
    "u::rw-,g::---,g:users:rw-,m::rw-,o::---";

const AclCase ACL_CASES[] = {
    {"ThatShutsOutTheOwningGroupIsKept", SHUTS_OUT_THE_OWNING_GROUP, nullptr,
     "none", true, 0660},
    {"OfTheFolderIsNotTaken", nullptr, "u:nobody:rw-", "none", false, 0640},
    {"ThatCannotBeReadGivesOwnerOnly", SHUTS_OUT_THE_OWNING_GROUP, nullptr,
     "acl_read_eio", false, 0600},
    {"ThatCannotBeSetGivesOwnerOnly", SHUTS_OUT_THE_OWNING_GROUP, nullptr,
     "acl_write_enospc", false, 0600},
};

class BackupAcl : public InFolder,
                  public testing::WithParamInterface<AclCase> {};

// Each case runs twice, in a folder of its own: with the backup made as the
// file system allows, and under its partial name, with O_TMPFILE refused.
TEST_P(BackupAcl, NeverOpensTheBackupWider) {
  const AclCase& c = GetParam();
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  for (bool unnamed_refused : {false, true}) {
    SCOPED_TRACE(unnamed_refused ? "O_TMPFILE refused"
                                 : "as the system has it");
    const std::string folder =
        folder_ + (unnamed_refused ? "/partial" : "/unnamed");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    const std::string dictionary = folder + "/atok8you.dic";
    const std::string backup = folder + "/atok8you.BAK";
    ::write_file(dictionary, original);
    ASSERT_EQ(chmod(dictionary.c_str(), 0640), 0);
    std::string why_not;
    if (c.dictionary_acl != nullptr) {
      why_not = run_setfacl(folder, {"-m", c.dictionary_acl, "atok8you.dic"});
    }
    if (why_not.empty() && c.folder_default_acl != nullptr) {
      why_not = run_setfacl(folder, {"-d", "-m", c.folder_default_acl, "."});
    }
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    const std::string dictionary_acl = access_acl(dictionary);
    ChildOptions options = with_fault(std::string("KANAWARP_FAULT=") + c.fault);
    if (unnamed_refused) options.environment.push_back("KANAWARP_NO_TMPFILE=1");

    ChildResult run = run_kanawarp(folder, "atok8you.dic", options);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standard_output, sjis(OUTPUT_OF_THE_SAMPLE));
    EXPECT_EQ(run.standard_error, sjis(PATCHED_MESSAGE));
    EXPECT_EQ(::read_file(backup), original);
    EXPECT_EQ(permission_bits(backup), c.backup_mode);
    EXPECT_EQ(access_acl(backup), c.acl_copied ? dictionary_acl : "");
    if (c.acl_copied) {
      EXPECT_NE(dictionary_acl, "");
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, BackupAcl, testing::ValuesIn(ACL_CASES),
                         ByCaseName{});

// A run with as few descriptors as the system lets it have, from 4 (the
// three standard streams and one more) upwards: it ends patched, or
// refused before anything changed. An old backup is either whole as it
// was or gone, never emptied or cut short.
TEST_F(InFolder, FewDescriptorsNeverLeaveAnEmptiedBackup) {
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(1000, 0x55);
  constexpr uint64_t ENOUGH = 12;
#ifdef __SANITIZE_ADDRESS__
  // The sanitizers' runtime needs a descriptor of its own as the program
  // starts.
  constexpr uint64_t FEWEST = 5;
#else
  constexpr uint64_t FEWEST = 4;
#endif
  for (bool with_old_backup : {false, true}) {
    for (uint64_t limit = FEWEST; limit <= ENOUGH; ++limit) {
      SCOPED_TRACE((with_old_backup ? "old backup, " : "no old backup, ") +
                   std::to_string(limit) + " descriptors");
      write_file("atok8you.dic", original);
      unlink(path("atok8you.BAK").c_str());
      if (with_old_backup) write_file("atok8you.BAK", old_backup);
      ChildOptions options;
      options.open_file_limit = limit;
      options.streams = ChildStreams::shared;

      ChildResult run = run_with({"atok8you.dic"}, options);

      const bool backup_there = exists(path("atok8you.BAK"));
      if (run.status == 0) {
        EXPECT_EQ(run.standard_output,
                  sjis(std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE));
        EXPECT_EQ(read_file("atok8you.dic"), patched_sample_dictionary(sample));
        EXPECT_EQ(read_file("atok8you.BAK"), original);
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.standard_output == sjis(OPEN_MESSAGE) ||
                  run.standard_output == sjis(BACKUP_MESSAGE))
          << readable_utf8(run.standard_output);
      EXPECT_EQ(read_file("atok8you.dic"), original);
      if (backup_there) {
        EXPECT_TRUE(with_old_backup);
        EXPECT_EQ(read_file("atok8you.BAK"), old_backup);
      }
      // With a few descriptors to spare, every run patches.
      EXPECT_LT(limit, ENOUGH);
    }
  }
}

// A.DIC and A.TXT both back up to A.BAK, by way of A.KW$ where the file
// system makes no file without a name. The run on A.DIC makes A.KW$, then
// cannot take it on (fchmod fails) and gives it up, slowly; the run on
// A.TXT, waiting for its lock meanwhile, must not make its backup in the
// file the first run is about to remove: it ends patched with A.BAK whole
// beside it.
TEST_F(RunsAtOnce, RunWaitingForANewBackupThatIsGivenUpKeepsItsOwn) {
  const SampleDictionary given_up;
  const SampleDictionary waited_for = other_sample();
  write_two_sharing_a_backup(given_up, waited_for);
  const std::string scratch_one = make_temporary_folder("fs-streams");
  const std::string scratch_two = make_temporary_folder("fs-streams");
  ASSERT_FALSE(scratch_one.empty() || scratch_two.empty());

  ChildOptions slow = with_fault("KANAWARP_FAULT=slow_failing_fchmod");
  slow.environment.push_back("KANAWARP_NO_TMPFILE=1");
  ChildOptions named = with_fault("KANAWARP_NO_TMPFILE=1");
  const pid_t giving_up =
      start_child(program_words({"A.DIC"}), folder_, scratch_one, slow);
  ASSERT_GT(giving_up, 0);
  // The file is made and locked before fchmod, which then waits a second;
  // looked for however long the run takes to start on a loaded machine.
  const auto give_up_at = std::chrono::steady_clock::now() +
                          std::chrono::seconds(CHILD_TIME_LIMIT_SECONDS);
  while (!exists(path("A.KW$")) &&
         std::chrono::steady_clock::now() < give_up_at) {
    usleep(100);
  }
  ASSERT_TRUE(exists(path("A.KW$")));
  const pid_t waiting =
      start_child(program_words({"A.TXT"}), folder_, scratch_two, named);
  ASSERT_GT(waiting, 0);
  const ChildResult gave_up = finish_child(giving_up, scratch_one);
  const ChildResult waited = finish_child(waiting, scratch_two);
  remove_tree(scratch_one);
  remove_tree(scratch_two);

  EXPECT_EQ(gave_up.status, 1);
  EXPECT_EQ(gave_up.standard_error, sjis(BACKUP_MESSAGE));
  EXPECT_EQ(read_file("A.DIC"), make_sample_dictionary(given_up));
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.standard_error,
            sjis("\nA.TXT をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("A.TXT"), patched_sample_dictionary(waited_for));
  ASSERT_TRUE(exists(path("A.BAK")));
  EXPECT_EQ(read_file("A.BAK"), make_sample_dictionary(waited_for));
  EXPECT_FALSE(exists(path("A.KW$")));
}

// A.DIC, A.TXT and A.X all back up to A.BAK, by way of A.KW$: three runs
// started together take turns at the name, with the backup made as the
// file system allows and under its partial name alone. Each patches its
// own dictionary, and A.BAK is a whole copy of one of them.
TEST_F(RunsAtOnce, ThreeRunsSharingABackupNameEachPatch) {
  const char* const names[] = {"A.DIC", "A.TXT", "A.X"};
  const uint16_t shifts[] = {0x2A5E, 0x1357, 0x2468};
  constexpr int RUNS = 3;
  SampleDictionary samples[RUNS];
  for (int d = 0; d < RUNS; ++d) {
    samples[d].first_shift = shifts[d];
    // Large enough that one run still copies while the others start.
    samples[d].minimum_size = 4 << 20;
  }
  for (bool unnamed_refused : {false, true}) {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(std::string(unnamed_refused ? "O_TMPFILE refused"
                                               : "as the system has it") +
                   ", round " + std::to_string(round));
      for (const std::string& name : folder_entries()) {
        remove_tree(path(name.c_str()));
      }
      for (int d = 0; d < RUNS; ++d) {
        write_file(names[d], make_sample_dictionary(samples[d]));
      }
      StartGate gate;
      ChildOptions options =
          with_fault(unnamed_refused ? "KANAWARP_NO_TMPFILE=1" : "NOTHING=0");
      options.gate = &gate;
      std::string scratch[RUNS];
      pid_t runs[RUNS];
      for (int d = 0; d < RUNS; ++d) {
        scratch[d] = make_temporary_folder("fs-streams");
        ASSERT_FALSE(scratch[d].empty());
        runs[d] = start_child(program_words({names[d]}), folder_, scratch[d],
                              options);
        ASSERT_GT(runs[d], 0);
      }
      gate.open();
      for (int d = 0; d < RUNS; ++d) {
        SCOPED_TRACE(names[d]);
        const ChildResult run = finish_child(runs[d], scratch[d]);
        remove_tree(scratch[d]);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.standard_error,
                  sjis(std::string("\n") + names[d] +
                       " をチチンプイプイしました。\n"));
        EXPECT_TRUE(read_file(names[d]) ==
                    patched_sample_dictionary(samples[d]));
      }
      const Bytes backup = read_file("A.BAK");
      bool copy_of_one = false;
      for (const SampleDictionary& sample : samples) {
        copy_of_one = copy_of_one || backup == make_sample_dictionary(sample);
      }
      EXPECT_TRUE(copy_of_one) << "A.BAK holds " << backup.size() << " bytes";
      EXPECT_EQ(folder_entries(),
                (std::set<std::string>{"A.BAK", "A.DIC", "A.TXT", "A.X"}));
    }
  }
}

// Under the partial name alone, a run on A.TXT waits for the lock of the
// A.KW$ that a run on A.DIC holds while it makes its backup there.
// Control-C ends the waiting run, which leaves that partial backup to the
// run that makes it: that run patches, with its backup.
TEST_F(RunsAtOnce, InterruptedWaitForAPartialBackupLeavesItToItsMaker) {
  const SampleDictionary first;
  const SampleDictionary second = other_sample();
  write_two_sharing_a_backup(first, second);
  const std::string scratch = make_temporary_folder("fs-streams");
  ASSERT_FALSE(scratch.empty());
  const std::string cue = scratch + "/cue";

  // The first run waits, holding the lock of its new A.KW$, until the cue.
  ChildOptions holding = with_fault("KANAWARP_FAULT=cue_before_fchmod");
  holding.environment.push_back("KANAWARP_CUE=" + cue);
  holding.environment.push_back("KANAWARP_NO_TMPFILE=1");
  const pid_t maker =
      start_child(program_words({"A.DIC"}), folder_, scratch, holding);
  ASSERT_GT(maker, 0);
  bool held = false;
  for (int i = 0; i < 100000 && !held; ++i) {
    const int fd = open(path("A.KW$").c_str(), O_WRONLY);
    if (fd >= 0) {
      held = flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
      close(fd);  // a lock taken here goes with it
    }
    if (!held) usleep(1000);
  }
  ASSERT_TRUE(held) << "the first run never held A.KW$";

  ChildOptions waiting = with_fault("KANAWARP_FAULT=signal_when_lock_busy");
  waiting.environment.push_back("KANAWARP_SIGNAL=" + std::to_string(SIGINT));
  waiting.environment.push_back("KANAWARP_NO_TMPFILE=1");
  const ChildResult interrupted = run_with({"A.TXT"}, waiting);
  ::write_file(cue, Bytes());
  const ChildResult made = finish_child(maker, scratch);
  remove_tree(scratch);

  EXPECT_EQ(interrupted.signal, SIGINT);
  EXPECT_EQ(interrupted.standard_output + interrupted.standard_error, "");
  EXPECT_EQ(read_file("A.TXT"), make_sample_dictionary(second));
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(made.standard_error, sjis("\nA.DIC をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file("A.DIC"), patched_sample_dictionary(first));
  EXPECT_EQ(read_file("A.BAK"), make_sample_dictionary(first));
  EXPECT_EQ(folder_entries(),
            (std::set<std::string>{"A.BAK", "A.DIC", "A.TXT"}));
}

// Between the look at an old backup and its open, another program puts a
// second name of the dictionary there: the run refuses it and leaves that
// name alone.
TEST_F(InFolder, BackupNameSwappedForTheDictionaryIsNeitherEmptiedNorRemoved) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file("atok8you.dic", original);
  write_file("atok8you.BAK", Bytes(1000, 0x55));
  ChildOptions options = with_fault("KANAWARP_FAULT=backup_linked_after_lstat");
  options.environment.push_back("KANAWARP_LINK_TARGET=atok8you.dic");

  ChildResult run = run_with({"atok8you.dic"}, options);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_error, sjis(BACKUP_MESSAGE));
  EXPECT_EQ(read_file("atok8you.dic"), original);
  struct stat dictionary;
  struct stat backup;
  ASSERT_EQ(stat(path("atok8you.dic").c_str(), &dictionary), 0);
  ASSERT_EQ(stat(path("atok8you.BAK").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, dictionary.st_ino);
}

// Another program renames a file over the dictionary's name while the run
// is at work on it: before the identification reads it, before the copy,
// before the patch writes. The run keeps to the file it opened and locked:
// that file is patched and the backup is that file as it was, and the file
// now under the name is left as it is. A run after it then patches that
// one, and backs it up.
TEST_F(InFolder, RenameOverTheDictionaryDoesNotReachARunAtWork) {
  const SampleDictionary first;
  const SampleDictionary second = other_sample();
  for (const char* when :
       {"before_dictionary_read", "before_copy", "before_dictionary_write"}) {
    SCOPED_TRACE(when);
    for (const std::string& name : folder_entries()) {
      remove_tree(path(name.c_str()));
    }
    write_file("a.dic", make_sample_dictionary(first));
    ASSERT_EQ(link(path("a.dic").c_str(), path("first.lnk").c_str()), 0);
    write_file("second.new", make_sample_dictionary(second));
    ChildOptions options =
        with_fault(std::string("KANAWARP_RENAME_WHEN=") + when);
    options.environment.push_back("KANAWARP_RENAME_FROM=second.new");
    options.environment.push_back("KANAWARP_RENAME_TO=a.dic");

    ChildResult run = run_with({"a.dic"}, options);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standard_error, sjis("\nA.DIC をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file("first.lnk"), patched_sample_dictionary(first));
    EXPECT_EQ(read_file("a.BAK"), make_sample_dictionary(first));
    EXPECT_EQ(read_file("a.dic"), make_sample_dictionary(second));
    EXPECT_EQ(folder_entries(),
              (std::set<std::string>{"a.BAK", "a.dic", "first.lnk"}));

    ChildResult next = EndToEnd::run({"a.dic"});

    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(read_file("a.dic"), patched_sample_dictionary(second));
    EXPECT_EQ(read_file("a.BAK"), make_sample_dictionary(second));
    EXPECT_EQ(read_file("first.lnk"), patched_sample_dictionary(first));
  }
}

struct FaultCase {
  const char* name;
  const char* fault;  // KANAWARP_FAULT
  bool old_backup;    // an old atok8you.BAK beside the dictionary
  int expected_status;
  // Both streams in one file, in the order they were written; UTF-8.
  std::string expected_streams;
  // The run failed once the backup was in place: atok8you.BAK is the new
  // one, whole. (A run that ends with 0 always leaves it so; any other run
  // leaves the old one as it was, or none.)
  bool backup_in_place = false;
  // When set, the call log the run leaves (see injected_faults.cpp).
  const char* expected_log = nullptr;
  uint64_t dictionary_size = 0;  // at least; 0 for the sample's own
  // The backup in place has the dictionary's time; else the copy's.
  bool backup_time_kept = true;
  // The fault strikes the file with no name only: the case does not run
  // with O_TMPFILE refused, nor where the file system makes no such file.
  bool unnamed_only = false;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase FAULT_CASES[] = {
    // The texts come out whole and in order, however little each write
    // takes and however often a stream is full.
    {"ShortWritesOnBothStreams", "short_stream_writes", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"BothStreamsFullNowAndThen", "stream_writes_would_block", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // The system cannot copy between these files: the program moves the
    // bytes itself.
    {"CopyRangeAnswersEinval", "copy_range_einval", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"CopyRangeAnswersExdev", "copy_range_exdev", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"CopyRangeAnswersEopnotsupp", "copy_range_eopnotsupp", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // An old kernel: the copy falls back to the buffer after one try.
    {"CopyRangeAnswersEnosys", "copy_range_enosys", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE, false,
     "copy_file_range fails with ENOSYS\nfsync folder\n"},
    // A disk that fails is no reason to copy another way.
    {"CopyRangeAnswersEio", "copy_range_eio", true, 1, BACKUP_MESSAGE},
    // The buffer moves the last byte too, past a whole buffer's worth.
    {"CopyRangeAnswersEnosysForOneByteMoreThanTheBuffer", "copy_range_enosys",
     false, 0, std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE, false,
     nullptr, COPY_CHUNK + 1},
    // The copy fails part-way, or its sync does: the old backup stays.
    {"WriteAnswersEnospcPartWay", "write_enospc", true, 1, BACKUP_MESSAGE,
     false, nullptr, 300000},
    {"WriteAnswersEioPartWay", "write_eio", true, 1, BACKUP_MESSAGE, false,
     nullptr, 300000},
    {"WriteAnswersEnospcWithNoOldBackup", "write_enospc", false, 1,
     BACKUP_MESSAGE, false, nullptr, 300000},
    {"SyncAnswersEnospc", "file_sync_enospc", true, 1, BACKUP_MESSAGE},
    {"SyncAnswersEio", "file_sync_eio", true, 1, BACKUP_MESSAGE},
    // A lock the system cannot take is no lock: nothing is touched.
    {"LockAnswersEnolck", "lock_enolck", true, 1, OPEN_MESSAGE},
    // The identification record cannot be read: no verdict on the file.
    {"DictionaryReadAnswersEio", "dictionary_read_eio", true, 255,
     "\nATOK8YOU.DIC の辞書ID部を読み出せません。\n"},
    // The old backup cannot be looked at: it may not be replaced.
    {"OldBackupLstatAnswersEio", "backup_lstat_eio", true, 1, BACKUP_MESSAGE},
    // The new backup's own name cannot be looked at once it is made (or
    // linked in): it is not put in place, and the run still removes it.
    {"PartialBackupLstatAnswersEio", "partial_lstat_eio", true, 1,
     BACKUP_MESSAGE},
    {"PartialBackupLstatAnswersEioWithNoOldBackup", "partial_lstat_eio",
     false, 1, BACKUP_MESSAGE},
    // A file system that drops a change of the last-write time alone gets
    // both times; one that sets neither keeps a backup with every byte and
    // the time of the copy, which the run says at once, before the patch.
    {"LastWriteTimeAloneDropped", "mtime_alone_dropped", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"FileTimesIgnored", "file_times_ignored", true, 0,
     std::string(TIME_WARNING) + OUTPUT_OF_THE_SAMPLE + PATCHED_MESSAGE, false,
     nullptr, 0, false},
    // A file system that cannot sync a folder needs no sync of its entries.
    {"FolderSyncAnswersEinval", "folder_sync_einval", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"FolderSyncAnswersEnotsup", "folder_sync_enotsup", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // Another run gives up on the old backup and removes it just as this
    // one looks at it, asks whether it may write it, or opens it: this run
    // makes its own.
    {"OldBackupRemovedBeforeItIsLookedAt", "backup_removed_before_lstat", true,
     0, std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"OldBackupRemovedBeforeItsAccessTest", "backup_removed_after_lstat", true,
     0, std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"OldBackupRemovedBeforeItIsOpened", "backup_removed_after_access", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // The backup's name may not have reached the disk: the run changes
    // nothing in the dictionary. The backup was whole when it was put in
    // place, and stays.
    {"FolderSyncFails", "folder_sync_eio", false, 1, BACKUP_MESSAGE, true},
    {"FolderSyncFailsOverAnOldBackup", "folder_sync_eio", true, 1,
     BACKUP_MESSAGE, true},
    // The backup's last bytes may not have reached the disk: it is no
    // backup, and is not put in place.
    {"CloseFails", "close_eio", false, 1, BACKUP_MESSAGE},
    {"CloseFailsOverAnOldBackup", "close_eio", true, 1, BACKUP_MESSAGE},
    // Where /proc cannot confirm the file with no name (none mounted, or
    // one of another namespace, whose /proc/self/fd/N is another file),
    // the backup is made under its partial name; standard input, which a
    // wrong answer would point at, is never touched.
    {"ProcCannotTellTheFileWithNoName", "proc_fd_stat_enoent", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"ProcNamesAnotherFileForTheFileWithNoName", "proc_fd_foreign", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // The file with no name cannot be given its name (a full drive, a
    // quota): no backup, and so no patch.
    {"LinkAnswersEnospc", "linkat_enospc", true, 1, BACKUP_MESSAGE, false,
     nullptr, 0, true, true},
    // Another run's left-over appears at the partial name just as the file
    // is linked in there: it is taken away as any other.
    {"LeftOverMadeJustBeforeTheLink", "left_over_before_link", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE, false, nullptr, 0,
     true, true},
    // Another run's left-over appears at the partial name between the look
    // and the new file's creation: it is taken away, and the file made.
    {"LeftOverMadeJustBeforeThePartial", "left_over_before_create", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // Another run takes the new partial for a left-over and removes it
    // before this run has locked it: it is made anew.
    {"NewPartialRemovedBeforeItIsLocked", "partial_removed_after_create", true,
     0, std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
};

class InjectedFaults : public InFolder,
                       public testing::WithParamInterface<FaultCase> {};

// Each case runs twice: with the backup made as the file system allows,
// and under its partial name, with O_TMPFILE refused.
TEST_P(InjectedFaults, EndAsTheStageSaysAndLeaveNoHalfBackup) {
  const FaultCase& c = GetParam();
  SampleDictionary sample;
  sample.minimum_size = c.dictionary_size;
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(100000, 0x55);
  const struct timespec old_time = {1000000000, 0};
  for (bool unnamed_refused : {false, true}) {
    SCOPED_TRACE(unnamed_refused ? "O_TMPFILE refused"
                                 : "as the system has it");
    if (c.unnamed_only && unnamed_refused) continue;
    if (c.unnamed_only && !makes_unnamed_files(folder_)) {
      GTEST_SKIP() << "the file system makes no file without a name";
    }
    remove_tree(path("atok8you.BAK"));
    write_file("atok8you.dic", original);
    if (c.old_backup) {
      write_file("atok8you.BAK", old_backup);
      const struct timespec times[2] = {old_time, old_time};
      ASSERT_EQ(utimensat(AT_FDCWD, path("atok8you.BAK").c_str(), times, 0), 0);
    }
    const struct timespec original_time =
        modification_time(path("atok8you.dic"));
    const std::string log_folder = make_temporary_folder("fs-calls");
    ASSERT_FALSE(log_folder.empty());
    ChildOptions options = with_fault(std::string("KANAWARP_FAULT=") + c.fault);
    options.streams = ChildStreams::shared;
    options.environment.push_back("KANAWARP_CALL_LOG=" + log_folder + "/calls");
    if (unnamed_refused) options.environment.push_back("KANAWARP_NO_TMPFILE=1");
    // Standard input is a file of its own mode, which no run may change.
    const std::string input = log_folder + "/input";
    const Bytes input_bytes = {'i', 'n', 'p', 'u', 't', '\n'};
    ::write_file(input, input_bytes);
    ASSERT_EQ(chmod(input.c_str(), 0604), 0);
    options.standard_input = input;

    ChildResult run = run_with({"atok8you.dic"}, options);
    const std::string calls = read_whole(log_folder + "/calls");
    EXPECT_EQ(::read_file(input), input_bytes);
    EXPECT_EQ(permission_bits(input), 0604u);
    remove_tree(log_folder);

    EXPECT_EQ(run.status, c.expected_status);
    EXPECT_EQ(run.standard_output, sjis(c.expected_streams))
        << readable_utf8(run.standard_output);
    if (c.expected_log != nullptr) {
      EXPECT_EQ(calls, c.expected_log);
    }
    EXPECT_FALSE(exists(path("atok8you.KW$")));
    if (c.expected_status == 0) {
      EXPECT_EQ(read_file("atok8you.dic"), patched_sample_dictionary(sample));
    } else {
      EXPECT_EQ(read_file("atok8you.dic"), original);
    }
    if (c.expected_status == 0 || c.backup_in_place) {
      EXPECT_EQ(read_file("atok8you.BAK"), original);
      EXPECT_EQ(
          same_time(modification_time(path("atok8you.BAK")), original_time),
          c.backup_time_kept);
    } else if (c.old_backup) {
      EXPECT_EQ(read_file("atok8you.BAK"), old_backup);
      EXPECT_TRUE(same_time(modification_time(path("atok8you.BAK")), old_time));
    } else {
      EXPECT_FALSE(exists(path("atok8you.BAK")));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFaults, testing::ValuesIn(FAULT_CASES),
                         ByCaseName{});

// A message is the run's end: a signal that comes as a failure message
// is written (just before its write, or as it returns) lets the message
// out whole, and the run ends with the message's own status, not by the
// signal.
TEST_F(Interrupt, SignalDuringAFailureMessageEndsAsTheMessageSays) {
  struct Case {
    const char* name;
    const char* dictionary;
    void (*setup)(const std::string& folder, const std::string& dictionary);
    const char* expected_error;  // UTF-8
    int expected_status;
  };
  const Case cases[] = {
      {"not a dictionary", "X.TXT",
       [](const std::string&, const std::string& dictionary) {
         ::write_file(dictionary, Bytes(0x200, 0x20));
       },
       "\nX.TXT は，ATOK8YOU.DIC または，そのコピーではありません。\n", 255},
      {"write-protected", "A.DIC",
       [](const std::string&, const std::string& dictionary) {
         ::write_file(dictionary, make_sample_dictionary(SampleDictionary{}));
         ASSERT_EQ(chmod(dictionary.c_str(), 0444), 0);
       },
       "\nA.DIC は書き込み禁止です。\n", 1},
      {"a folder named A.BAK", "A.DIC",
       [](const std::string& folder, const std::string& dictionary) {
         ::write_file(dictionary, make_sample_dictionary(SampleDictionary{}));
         ASSERT_EQ(mkdir((folder + "/A.BAK").c_str(), 0755), 0);
       },
       BACKUP_MESSAGE, 1},
  };
  for (const Case& c : cases) {
    for (int signal : {SIGINT, SIGTERM}) {
      for (bool before : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", signal " +
                     std::to_string(signal) +
                     (before ? ", before the write" : ", as it returns"));
        const std::string dictionary = path(c.dictionary);
        remove_tree(path("A.BAK"));
        unlink(dictionary.c_str());
        c.setup(folder_, dictionary);
        const Bytes original = ::read_file(dictionary);
        ChildOptions options = with_fault("KANAWARP_FAULT=signal_at_error_write");
        options.environment.push_back("KANAWARP_SIGNAL=" +
                                      std::to_string(signal));
        if (before) options.environment.push_back("KANAWARP_SIGNAL_BEFORE=1");

        ChildResult run = run_with({c.dictionary}, options);

        EXPECT_EQ(run.signal, 0);
        EXPECT_EQ(run.status, c.expected_status);
        EXPECT_EQ(run.standard_error, sjis(c.expected_error));
        EXPECT_EQ(run.standard_output, "");
        EXPECT_EQ(::read_file(dictionary), original);
        EXPECT_FALSE(exists(path("A.KW$")));
      }
    }
  }
}

// Once in place, the backup is looked at by its name: a rename that
// answers yes and does nothing, or after which another file of the same
// bytes, or the file a byte shorter, stands under the name, fails the
// backup with the dictionary unchanged and no partial backup left. After a
// rename that did nothing an old backup is as it was; otherwise what the
// rename left under its name stays there.
TEST_F(InFolder, BackupNotFoundWhereItWasPutFailsTheRun) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  const Bytes old_backup(100000, 0x55);
  for (const char* fault : {"rename_does_nothing", "rename_leaves_another_file",
                            "rename_leaves_short_file"}) {
    for (bool with_old_backup : {false, true}) {
      for (bool unnamed_refused : {false, true}) {
        SCOPED_TRACE(std::string(fault) +
                     (with_old_backup ? ", old backup" : "") +
                     (unnamed_refused ? ", O_TMPFILE refused" : ""));
        remove_tree(path("atok8you.BAK"));
        write_file("atok8you.dic", original);
        if (with_old_backup) write_file("atok8you.BAK", old_backup);
        ChildOptions options =
            with_fault(std::string("KANAWARP_FAULT=") + fault);
        options.streams = ChildStreams::shared;
        if (unnamed_refused) {
          options.environment.push_back("KANAWARP_NO_TMPFILE=1");
        }
        const ChildResult run = run_with({"atok8you.dic"}, options);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.standard_output, sjis(BACKUP_MESSAGE))
            << readable_utf8(run.standard_output);
        EXPECT_EQ(read_file("atok8you.dic"), original);
        EXPECT_FALSE(exists(path("atok8you.KW$")));
        if (std::string(fault) == "rename_does_nothing") {
          if (with_old_backup) {
            EXPECT_EQ(read_file("atok8you.BAK"), old_backup);
          } else {
            EXPECT_FALSE(exists(path("atok8you.BAK")));
          }
        }
      }
    }
  }
}

// A signal at each file call of a run in turn (the library sends it as the
// call returns): SIGINT at every call, and SIGTERM, SIGHUP and SIGQUIT in
// turn at every third, with and without an old backup, over a dictionary
// whose kernel copy takes three pieces. Each run is ended by the signal
// with the dictionary as it was and the backup's name as it was (nothing,
// or the old backup untouched) or, once the new backup is in place, that
// backup whole; or, once the backup's name is durable, finishes the patch
// with status 0. Nothing else is left, and the next run behaves as on
// that state.
TEST_F(Interrupt, SignalAtEveryFileCallLeavesNothingHalfDone) {
  const FileCallSweep sweep(folder_);
  const std::string& dictionary = sweep.dictionary;
  const std::string& backup = sweep.backup;
  auto prepare = [&](bool with_old_backup) {
    unlink(backup.c_str());
    sweep.write_dictionary(with_old_backup);
  };
  auto signalled = [&](unsigned long call, int signal) {
    return run_with({"atok8you.dic"}, sweep.signal_at(call, signal));
  };

  const int OTHERS[] = {SIGTERM, SIGHUP, SIGQUIT};
  unsigned runs = 0;
  unsigned ended_by_signal = 0;
  for (bool with_old_backup : {false, true}) {
    prepare(with_old_backup);
    // A call that never comes: the copy is made in the same pieces.
    ChildResult clean = signalled(NEVER, 0);
    ASSERT_EQ(clean.status, 0);
    const unsigned long calls = sweep.calls_counted();
    for (unsigned long call = 1; call <= calls; ++call) {
      std::vector<int> signals = {SIGINT};
      if (call % 3 == 0) signals.push_back(OTHERS[(call / 3) % 3]);
      for (int signal : signals) {
        SCOPED_TRACE(std::string(with_old_backup ? "old backup" : "no backup") +
                     ", signal " + std::to_string(signal) + " at call " +
                     std::to_string(call));
        prepare(with_old_backup);
        const struct timespec original_time = modification_time(dictionary);
        ChildResult run = signalled(call, signal);
        ++runs;
        const std::string left = read_whole(dictionary);
        const bool is_patched = left == sweep.patched_bytes;
        if (run.signal == signal) {
          ++ended_by_signal;
          EXPECT_TRUE(left == sweep.original_bytes);
          EXPECT_EQ(run.standard_output + run.standard_error, "");
          if (exists(backup)) {
            const std::string backup_bytes = read_whole(backup);
            EXPECT_TRUE((with_old_backup && sweep.is_old_backup(backup_bytes)) ||
                        sweep.is_new_backup(backup_bytes, original_time));
          }
          EXPECT_FALSE(exists(path("atok8you.KW$")));
        } else {
          EXPECT_EQ(run.status, 0);
          EXPECT_TRUE(is_patched);
          EXPECT_TRUE(read_whole(backup) == sweep.original_bytes);
          EXPECT_TRUE(same_time(modification_time(backup), original_time));
          EXPECT_EQ(run.standard_error, sjis(PATCHED_MESSAGE));
        }
        // The next run, left alone, finds a state it knows.
        ChildResult next = EndToEnd::run({"atok8you.dic"});
        EXPECT_EQ(next.status, is_patched ? 255 : 0);
        EXPECT_TRUE(read_whole(dictionary) == sweep.patched_bytes);
        EXPECT_TRUE(read_whole(backup) == sweep.original_bytes);
      }
    }
  }
  EXPECT_GT(ended_by_signal, 0u);
  EXPECT_LT(ended_by_signal, runs);
  std::printf("[ figures  ] %u runs, %u ended by the signal\n", runs,
              ended_by_signal);
}

// SIGKILL just before and just after each file call of a run in turn, with
// and without an old backup, with the backup made as the file system
// allows and under its partial name (O_TMPFILE refused), over a dictionary
// whose kernel copy takes three pieces. Wherever the run dies, atok8you.BAK
// is absent, the old one as it was, or the new one whole with the
// dictionary's bytes and time, never anything else, and the dictionary is
// as it was unless the new backup is in place. The next run on what was
// left ends as on that state (patches, or finds the dictionary patched)
// and leaves the folder holding only the dictionary and its backup.
TEST_F(InFolder, KillAtEveryFileCallLeavesTheBackupOldOrWhole) {
  const FileCallSweep sweep(folder_);
  const std::string& dictionary = sweep.dictionary;
  const std::string& backup = sweep.backup;
  const std::set<std::string> dictionary_and_backup = {"atok8you.dic",
                                                       "atok8you.BAK"};

  auto prepare = [&](bool with_old_backup) {
    for (const std::string& name : folder_entries()) {
      remove_tree(folder_ + "/" + name);
    }
    sweep.write_dictionary(with_old_backup);
  };
  auto killed = [&](unsigned long call, bool before, bool unnamed_refused) {
    ChildOptions options = sweep.signal_at(call, SIGKILL);
    if (before) options.environment.push_back("KANAWARP_SIGNAL_BEFORE=1");
    if (unnamed_refused) options.environment.push_back("KANAWARP_NO_TMPFILE=1");
    return run_with({"atok8you.dic"}, options);
  };

  unsigned runs = 0;
  unsigned left_old = 0;
  unsigned left_new = 0;
  unsigned left_partial = 0;
  for (bool unnamed_refused : {false, true}) {
    for (bool with_old_backup : {false, true}) {
      prepare(with_old_backup);
      ASSERT_EQ(killed(NEVER, false, unnamed_refused).status, 0);
      const unsigned long calls = sweep.calls_counted();
      for (unsigned long call = 1; call <= calls; ++call) {
        for (bool before : {true, false}) {
          SCOPED_TRACE(std::string(unnamed_refused ? "O_TMPFILE refused, "
                                                   : "as the system has it, ") +
                       (with_old_backup ? "old backup, " : "no backup, ") +
                       "killed " + (before ? "before" : "after") + " call " +
                       std::to_string(call));
          prepare(with_old_backup);
          const struct timespec original_time = modification_time(dictionary);
          ChildResult run = killed(call, before, unnamed_refused);
          ++runs;
          EXPECT_EQ(run.status, 128 + SIGKILL);
          const std::string left = read_whole(dictionary);
          bool new_one = false;
          if (exists(backup)) {
            const std::string backup_bytes = read_whole(backup);
            const bool old_one =
                with_old_backup && sweep.is_old_backup(backup_bytes);
            new_one = sweep.is_new_backup(backup_bytes, original_time);
            EXPECT_TRUE(old_one || new_one)
                << backup_bytes.size() << " bytes in the backup";
            left_old += old_one ? 1 : 0;
            left_new += new_one ? 1 : 0;
          } else {
            EXPECT_FALSE(with_old_backup);
          }
          if (!new_one) {
            EXPECT_TRUE(left == sweep.original_bytes);
          }
          std::set<std::string> entries = folder_entries();
          if (entries.erase("atok8you.KW$") != 0) ++left_partial;
          entries.insert("atok8you.BAK");
          EXPECT_EQ(entries, dictionary_and_backup);

          ChildResult next = EndToEnd::run({"atok8you.dic"});
          if (left == sweep.original_bytes) {
            EXPECT_EQ(next.status, 0);
            EXPECT_EQ(next.standard_error, sjis(PATCHED_MESSAGE));
            EXPECT_TRUE(read_whole(dictionary) == sweep.patched_bytes);
          } else {
            EXPECT_EQ(next.status, 255);
            EXPECT_EQ(next.standard_error,
                      sjis("\nATOK8YOU.DIC は，すでにチチンプイプイされてい"
                           "ます。\n"));
          }
          EXPECT_TRUE(read_whole(backup) == sweep.original_bytes);
          EXPECT_TRUE(same_time(modification_time(backup), original_time));
          EXPECT_EQ(folder_entries(), dictionary_and_backup);
        }
      }
    }
  }
  EXPECT_GT(left_partial, 0u);
  EXPECT_GT(left_new, 0u);
  EXPECT_GT(left_old, 0u);
  std::printf(
      "[ figures  ] %u runs killed: the old backup left %u times, the new one "
      "%u times, the partial name %u times\n",
      runs, left_old, left_new, left_partial);
}

// The lock of another program, held for seconds, while the run is sent
// SIGINT just before its first try at the dictionary's lock or just after
// it: the run ends by the signal at once, well before the other lets go,
// and changes nothing. On a dictionary patched already, whose lock is
// free, an interrupt noted as the lock is taken stops the run before it
// says anything of the dictionary.
struct LockSignalCase {
  const char* name;
  const char* fault;  // KANAWARP_FAULT
  bool held_by_another;
  bool already_patched;
  bool unnamed_refused = false;  // the backup under its partial name
};

void PrintTo(const LockSignalCase& c, std::ostream* out) { *out << c.name; }

const LockSignalCase LOCK_SIGNAL_CASES[] = {
    {"JustBeforeTheFirstTry", "signal_before_lock", true, false},
    {"JustAfterTheFirstTry", "signal_after_lock", true, false},
    {"AsTheLockIsTakenOnAPatchedDictionary", "signal_after_lock", false, true},
    {"BeforeTheLockOnAPatchedDictionary", "signal_before_lock", false, true},
    // The new partial backup, made but not yet locked, goes with the run.
    {"BeforeTheLockOfANewPartialBackup", "signal_before_partial_lock", false,
     false, true},
};

// How long the other program holds the lock, and how soon after its start
// an interrupted run must have ended: before the other lets go, which
// only a run that never waited for the lock can do. A bound tighter than
// that would judge the machine's load, not the run.
constexpr int HOLD_SECONDS = 30;
constexpr auto INTERRUPTED_RUN_ENDS_WITHIN = std::chrono::seconds(HOLD_SECONDS);

class InterruptedLockWait : public InFolder,
                            public testing::WithParamInterface<LockSignalCase> {
};

TEST_P(InterruptedLockWait, EndsByTheSignalAtOnceAndSaysNothing) {
  const LockSignalCase& c = GetParam();
  SampleDictionary sample;
  const Bytes dictionary = c.already_patched ? patched_sample_dictionary(sample)
                                             : make_sample_dictionary(sample);
  write_file("A.DIC", dictionary);
  pid_t holder = -1;
  if (c.held_by_another) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    holder = fork();
    if (holder == 0) {
      const int fd = open(path("A.DIC").c_str(), O_RDWR);
      if (fd < 0 || flock(fd, LOCK_EX) != 0 || write(ready[1], "x", 1) != 1) {
        _exit(127);
      }
      sleep(HOLD_SECONDS);
      _exit(0);
    }
    ASSERT_GT(holder, 0);
    close(ready[1]);
    char byte = 0;
    const bool holds = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    ASSERT_TRUE(holds) << "the other program never took the lock";
  }
  ChildOptions options = with_fault(std::string("KANAWARP_FAULT=") + c.fault);
  options.environment.push_back("KANAWARP_SIGNAL=" + std::to_string(SIGINT));
  if (c.unnamed_refused) options.environment.push_back("KANAWARP_NO_TMPFILE=1");

  const auto start = std::chrono::steady_clock::now();
  ChildResult run = run_with({"A.DIC"}, options);
  const auto took = std::chrono::steady_clock::now() - start;
  bool holder_still_holds = false;
  if (holder > 0) {
    holder_still_holds = waitpid(holder, nullptr, WNOHANG) == 0;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
  }

  EXPECT_EQ(run.status, 128 + SIGINT);
  EXPECT_EQ(run.standard_output + run.standard_error, "");
  EXPECT_EQ(read_file("A.DIC"), dictionary);
  EXPECT_EQ(folder_entries(), std::set<std::string>{"A.DIC"});
  if (c.held_by_another) {
    EXPECT_TRUE(holder_still_holds);
    EXPECT_LT(took, INTERRUPTED_RUN_ENDS_WITHIN)
        << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
        << " ms";
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedLockWait,
                         testing::ValuesIn(LOCK_SIGNAL_CASES), ByCaseName{});

// What a killed run left under the partial name is taken away by the next
// run, once no other run holds it; a partial name that names anything a
// run does not leave there makes the backup fail, and stays as it is.
struct LeftOverCase {
  const char* name;
  void (*prepare)(const std::string& folder);
  bool patched;
  const char* fault = nullptr;  // KANAWARP_FAULT, if any
};

void PrintTo(const LeftOverCase& c, std::ostream* out) { *out << c.name; }

void write_left_over(const std::string& folder, mode_t mode) {
  ::write_file(folder + "/A.KW$", Bytes(5000, 0x33));
  ASSERT_EQ(chmod((folder + "/A.KW$").c_str(), mode), 0);
}

const LeftOverCase LEFT_OVER_CASES[] = {
    {"LeftByAKilledRun", [](const std::string& f) { write_left_over(f, 0644); },
     true},
    {"Empty", [](const std::string& f) { ::write_file(f + "/A.KW$", Bytes()); },
     true},
    {"ReadOnly", [](const std::string& f) { write_left_over(f, 0444); }, false},
    {"SymbolicLinkToAFile",
     [](const std::string& f) {
       ::write_file(f + "/OTHER.DAT", Bytes(100, 0x55));
       ASSERT_EQ(symlink("OTHER.DAT", (f + "/A.KW$").c_str()), 0);
     },
     false},
    {"DanglingSymbolicLink",
     [](const std::string& f) {
       ASSERT_EQ(symlink("nowhere", (f + "/A.KW$").c_str()), 0);
     },
     false},
    {"Folder",
     [](const std::string& f) {
       ASSERT_EQ(mkdir((f + "/A.KW$").c_str(), 0755), 0);
       ::write_file(f + "/A.KW$/KEEP.DAT", Bytes(100, 0x55));
     },
     false},
    {"Fifo",
     [](const std::string& f) {
       ASSERT_EQ(mkfifo((f + "/A.KW$").c_str(), 0666), 0);
     },
     false},
    {"TheDictionaryUnderAnotherName",
     [](const std::string& f) {
       ASSERT_EQ(link((f + "/A.DIC").c_str(), (f + "/A.KW$").c_str()), 0);
     },
     false},
    {"AFileWithASecondName",
     [](const std::string& f) {
       write_left_over(f, 0644);
       ASSERT_EQ(link((f + "/A.KW$").c_str(), (f + "/KEEP.DAT").c_str()), 0);
     },
     false},
    // The run that made it puts it in place just after the first look: the
    // name is looked at again, and is free.
    {"RemovedRightAfterTheFirstLook",
     [](const std::string& f) { write_left_over(f, 0644); }, true,
     "partial_removed_after_lstat"},
    // Where a lock is a byte-range lock (NFS), only a file open for writing
    // can be locked.
    {"LeftByAKilledRunWhereLocksNeedWriting",
     [](const std::string& f) { write_left_over(f, 0644); }, true,
     "flock_needs_write"},
    // An old backup that may not be replaced refuses the backup before the
    // left-over is touched.
    {"BesideAReadOnlyOldBackup",
     [](const std::string& f) {
       write_left_over(f, 0644);
       ::write_file(f + "/A.BAK", Bytes(100, 0x55));
       ASSERT_EQ(chmod((f + "/A.BAK").c_str(), 0444), 0);
     },
     false},
};

class LeftOverPartialBackup : public InFolder,
                        public testing::WithParamInterface<LeftOverCase> {};

// A snapshot of the folder: each entry's kind and what it holds.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  return folder_snapshot(
      folder, [](const std::string& full, const struct stat& status) {
        if (S_ISDIR(status.st_mode)) {
          return "folder of " + std::to_string(::folder_entries(full).size());
        }
        return read_whole(full) + " mode " +
               std::to_string(status.st_mode & 07777) + " inode " +
               std::to_string(status.st_ino);
      });
}

TEST_P(LeftOverPartialBackup, IsTakenAwayOnlyWhenARunLeftIt) {
  const LeftOverCase& c = GetParam();
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  for (bool unnamed_refused : {false, true}) {
    SCOPED_TRACE(unnamed_refused ? "O_TMPFILE refused"
                                 : "as the system has it");
    for (const std::string& name : folder_entries()) {
      remove_tree(path(name.c_str()));
    }
    write_file("A.DIC", original);
    c.prepare(folder_);
    if (HasFatalFailure()) return;
    std::map<std::string, std::string> expected = snapshot(folder_);
    ChildOptions options =
        with_fault(unnamed_refused ? "KANAWARP_NO_TMPFILE=1" : "NOTHING=0");
    if (c.fault != nullptr) {
      options.environment.push_back(std::string("KANAWARP_FAULT=") + c.fault);
    }

    ChildResult run = run_with({"A.DIC"}, options);

    if (c.patched) {
      expect_a_dic_patched_beside_its_backup(run, sample);
      continue;
    }
    expect_backup_refused(run);
    EXPECT_EQ(snapshot(folder_), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(PartialNames, LeftOverPartialBackup,
                         testing::ValuesIn(LEFT_OVER_CASES), ByCaseName{});

}  // namespace
