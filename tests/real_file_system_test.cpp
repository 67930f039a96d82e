// The built program on real file systems that run out of room (a small
// tmpfs mounted for the test, root only) or keep no permission bits, with
// few descriptors, and with system calls that fail as they seldom do.
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "tests/real_files.h"
#include "tests/test_support.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr uint64_t PAGE = 4096;

// Runs kanawarp on `argument` inside `directory`. What it prints is caught
// in a folder of its own, off the drive under test.
ChildResult run_kanawarp(const std::string& directory,
                         const std::string& argument,
                         const ChildOptions& options = {}) {
  ChildResult result;
  const std::string scratch = make_temporary_folder("fs-streams");
  if (scratch.empty()) return result;
  result = run_child({KANAWARP_BINARY, argument}, directory, scratch, options);
  remove_tree(scratch);
  return result;
}

void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  ASSERT_TRUE(out.good()) << path;
}

bool exists(const std::string& path) {
  struct stat status;
  return stat(path.c_str(), &status) == 0;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in),
               std::istreambuf_iterator<char>());
}

struct timespec modified_time(const std::string& path) {
  struct stat status;
  EXPECT_EQ(stat(path.c_str(), &status), 0) << path;
  return status.st_mtim;
}

bool same_time(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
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
  const struct timespec original_time = modified_time(path("atok8you.dic"));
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
    EXPECT_TRUE(same_time(modified_time(path("atok8you.BAK")), original_time));
    EXPECT_EQ(free_bytes(mount_point_), 0u);
    return;
  }
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_output, "");
  EXPECT_EQ(run.standard_error,
            sjis("\n空き容量不足でバックアップファイルを作成できません。\n"));
  EXPECT_EQ(read_file(path("atok8you.dic")), original);
  EXPECT_TRUE(same_time(modified_time(path("atok8you.dic")), original_time));
  if (c.old_backup_pages > 0) {
    EXPECT_EQ(read_file(path("atok8you.BAK")), old_backup);
  } else {
    EXPECT_FALSE(exists(path("atok8you.BAK")));
  }
}

INSTANTIATE_TEST_SUITE_P(Tmpfs, FreeSpace, testing::ValuesIn(SPACE_CASES),
                         [](const testing::TestParamInfo<SpaceCase>& param) {
                           return std::string(param.param.name);
                         });

// A folder of its own for each test, removed after it.
class InFolder : public testing::Test {
 protected:
  void SetUp() override {
    directory_ = make_temporary_folder("fs");
    ASSERT_FALSE(directory_.empty());
  }
  void TearDown() override { remove_tree(directory_); }

  std::string path(const char* name) const { return directory_ + "/" + name; }

  std::string directory_;
};

// A file system that keeps no permission bits (FAT through FUSE) refuses
// fchmod: a library loaded into the program makes every call fail with the
// error number given. Where the error says the file system cannot keep the
// bits, the new backup keeps the mode it was made with and the run goes on;
// any other error fails the backup, and the new file is removed again.
class NoPermissionBits : public InFolder {
 protected:
  ChildResult run_with_fchmod_failing(int error) {
    return run_kanawarp(directory_, "atok8you.dic",
                        with_fault("FCHMOD_ERRNO=" + std::to_string(error)));
  }
};

TEST_F(NoPermissionBits, NewBackupKeepsTheModeItGetsAndTheRunGoesOn) {
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  const std::string dictionary = directory_ + "/atok8you.dic";
  const std::string backup = directory_ + "/atok8you.BAK";
  for (int error : {ENOSYS, EOPNOTSUPP, EPERM}) {
    SCOPED_TRACE(std::strerror(error));
    unlink(backup.c_str());
    write_file(dictionary, original);
    const struct timespec original_time = modified_time(dictionary);

    ChildResult run = run_with_fchmod_failing(error);

    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standard_error,
              sjis("\nATOK8YOU.DIC をチチンプイプイしました。\n"));
    EXPECT_EQ(read_file(dictionary), patched_sample_dictionary(sample));
    EXPECT_EQ(read_file(backup), original);
    EXPECT_TRUE(same_time(modified_time(backup), original_time));
  }
}

// The removal of the new backup is made durable after it, or a power cut
// could bring the empty file back.
TEST_F(NoPermissionBits, AnyOtherFailureFailsTheBackupAndLeavesNone) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  const std::string dictionary = directory_ + "/atok8you.dic";
  write_file(dictionary, original);
  const std::string log_folder = make_temporary_folder("fs-calls");
  ASSERT_FALSE(log_folder.empty());
  ChildOptions options = with_fault("FCHMOD_ERRNO=" + std::to_string(EIO));
  options.environment.push_back("KANAWARP_CALL_LOG=" + log_folder + "/calls");

  ChildResult run = run_kanawarp(directory_, "atok8you.dic", options);
  const std::string calls = read_whole(log_folder + "/calls");
  remove_tree(log_folder);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_error,
            sjis("バックアップファイルが作成できません。\n"));
  EXPECT_EQ(read_file(dictionary), original);
  EXPECT_FALSE(exists(directory_ + "/atok8you.BAK"));
  EXPECT_EQ(calls, "unlink atok8you.BAK\nfsync folder\n");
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
      write_file(path("atok8you.dic"), original);
      unlink(path("atok8you.BAK").c_str());
      if (with_old_backup) write_file(path("atok8you.BAK"), old_backup);
      ChildOptions options;
      options.open_file_limit = limit;
      options.streams = ChildStreams::shared;

      ChildResult run = run_kanawarp(directory_, "atok8you.dic", options);

      const bool backup_there = exists(path("atok8you.BAK"));
      if (run.status == 0) {
        EXPECT_EQ(run.standard_output,
                  sjis(std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE));
        EXPECT_EQ(read_file(path("atok8you.dic")),
                  patched_sample_dictionary(sample));
        EXPECT_EQ(read_file(path("atok8you.BAK")), original);
        continue;
      }
      EXPECT_EQ(run.status, 1);
      EXPECT_TRUE(run.standard_output == sjis(OPEN_MESSAGE) ||
                  run.standard_output == sjis(BACKUP_MESSAGE))
          << readable_utf8(run.standard_output);
      EXPECT_EQ(read_file(path("atok8you.dic")), original);
      if (backup_there) {
        EXPECT_TRUE(with_old_backup);
        EXPECT_EQ(read_file(path("atok8you.BAK")), old_backup);
      }
      // With a few descriptors to spare, every run patches.
      EXPECT_LT(limit, ENOUGH);
    }
  }
}

// A.DIC and A.TXT both back up to A.BAK. The run on A.DIC makes A.BAK
// anew, then cannot take it on (fchmod fails) and gives it up, slowly; the
// run on A.TXT, waiting for its lock meanwhile, must not make its backup
// in the file the first run is about to remove: it ends patched with
// A.BAK whole beside it.
TEST_F(InFolder, RunWaitingForANewBackupThatIsGivenUpKeepsItsOwn) {
  SampleDictionary given_up;
  SampleDictionary waited_for;
  waited_for.first_shift = 0x1357;
  write_file(path("A.DIC"), make_sample_dictionary(given_up));
  write_file(path("A.TXT"), make_sample_dictionary(waited_for));
  const std::string scratch_one = make_temporary_folder("fs-streams");
  const std::string scratch_two = make_temporary_folder("fs-streams");
  ASSERT_FALSE(scratch_one.empty() || scratch_two.empty());

  const pid_t giving_up =
      start_child({KANAWARP_BINARY, "A.DIC"}, directory_, scratch_one,
                  with_fault("KANAWARP_FAULT=slow_failing_fchmod"));
  ASSERT_GT(giving_up, 0);
  // The backup is made and locked before fchmod, which then waits a second.
  for (int i = 0; i < 5000 && !exists(path("A.BAK")); ++i) usleep(100);
  ASSERT_TRUE(exists(path("A.BAK")));
  const pid_t waiting =
      start_child({KANAWARP_BINARY, "A.TXT"}, directory_, scratch_two);
  ASSERT_GT(waiting, 0);
  const ChildResult gave_up = finish_child(giving_up, scratch_one);
  const ChildResult waited = finish_child(waiting, scratch_two);
  remove_tree(scratch_one);
  remove_tree(scratch_two);

  EXPECT_EQ(gave_up.status, 1);
  EXPECT_EQ(gave_up.standard_error, sjis(BACKUP_MESSAGE));
  EXPECT_EQ(read_file(path("A.DIC")), make_sample_dictionary(given_up));
  EXPECT_EQ(waited.status, 0);
  EXPECT_EQ(waited.standard_error,
            sjis("\nA.TXT をチチンプイプイしました。\n"));
  EXPECT_EQ(read_file(path("A.TXT")), patched_sample_dictionary(waited_for));
  ASSERT_TRUE(exists(path("A.BAK")));
  EXPECT_EQ(read_file(path("A.BAK")), make_sample_dictionary(waited_for));
}

// Between the look at an old backup and its open, another program puts a
// second name of the dictionary there: the run refuses it and leaves that
// name alone.
TEST_F(InFolder, BackupNameSwappedForTheDictionaryIsNeitherEmptiedNorRemoved) {
  const Bytes original = make_sample_dictionary(SampleDictionary{});
  write_file(path("atok8you.dic"), original);
  write_file(path("atok8you.BAK"), Bytes(1000, 0x55));
  ChildOptions options = with_fault("KANAWARP_FAULT=backup_linked_after_lstat");
  options.environment.push_back("KANAWARP_LINK_TARGET=atok8you.dic");

  ChildResult run = run_kanawarp(directory_, "atok8you.dic", options);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.standard_error, sjis(BACKUP_MESSAGE));
  EXPECT_EQ(read_file(path("atok8you.dic")), original);
  struct stat dictionary;
  struct stat backup;
  ASSERT_EQ(stat(path("atok8you.dic").c_str(), &dictionary), 0);
  ASSERT_EQ(stat(path("atok8you.BAK").c_str(), &backup), 0);
  EXPECT_EQ(backup.st_ino, dictionary.st_ino);
}

struct FaultCase {
  const char* name;
  const char* fault;  // KANAWARP_FAULT
  bool old_backup;    // an old atok8you.BAK beside the dictionary
  int expected_status;
  // Both streams in one file, in the order they were written; UTF-8.
  std::string expected_streams;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

const FaultCase FAULT_CASES[] = {
    // The texts come out whole and in order, however little each write
    // takes.
    {"ShortWritesOnBothStreams", "short_stream_writes", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    // The system cannot copy between these files: the program moves the
    // bytes itself.
    {"CopyRangeAnswersEinval", "copy_range_einval", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"CopyRangeAnswersExdev", "copy_range_exdev", true, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
    {"CopyRangeAnswersEopnotsupp", "copy_range_eopnotsupp", false, 0,
     std::string(OUTPUT_OF_THE_SAMPLE) + PATCHED_MESSAGE},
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
    // The backup's name or its last bytes may not have reached the disk: it
    // is no backup, and nothing of it is left.
    {"FolderSyncFails", "folder_sync_eio", false, 1, BACKUP_MESSAGE},
    {"FolderSyncFailsOverAnOldBackup", "folder_sync_eio", true, 1,
     BACKUP_MESSAGE},
    {"CloseFails", "close_eio", false, 1, BACKUP_MESSAGE},
    {"CloseFailsOverAnOldBackup", "close_eio", true, 1, BACKUP_MESSAGE},
};

class InjectedFaults : public InFolder,
                       public testing::WithParamInterface<FaultCase> {};

TEST_P(InjectedFaults, EndAsTheStageSaysAndLeaveNoHalfBackup) {
  const FaultCase& c = GetParam();
  SampleDictionary sample;
  const Bytes original = make_sample_dictionary(sample);
  write_file(path("atok8you.dic"), original);
  if (c.old_backup) write_file(path("atok8you.BAK"), Bytes(100000, 0x55));
  const struct timespec original_time = modified_time(path("atok8you.dic"));
  ChildOptions options = with_fault(std::string("KANAWARP_FAULT=") + c.fault);
  options.streams = ChildStreams::shared;

  ChildResult run = run_kanawarp(directory_, "atok8you.dic", options);

  EXPECT_EQ(run.status, c.expected_status);
  EXPECT_EQ(run.standard_output, sjis(c.expected_streams))
      << readable_utf8(run.standard_output);
  if (c.expected_status == 0) {
    EXPECT_EQ(read_file(path("atok8you.dic")),
              patched_sample_dictionary(sample));
    EXPECT_EQ(read_file(path("atok8you.BAK")), original);
    EXPECT_TRUE(same_time(modified_time(path("atok8you.BAK")), original_time));
  } else {
    EXPECT_EQ(read_file(path("atok8you.dic")), original);
    EXPECT_FALSE(exists(path("atok8you.BAK")));
  }
}

INSTANTIATE_TEST_SUITE_P(Calls, InjectedFaults, testing::ValuesIn(FAULT_CASES),
                         [](const testing::TestParamInfo<FaultCase>& param) {
                           return std::string(param.param.name);
                         });

// A signal at each file call of a run in turn (the library sends it as the
// call returns): SIGINT at every call, and SIGTERM, SIGHUP and SIGQUIT in
// turn at every third, with and without an old backup, over a dictionary
// whose kernel copy takes three pieces. Each run is ended by the signal
// with the dictionary as it was and the backup's name as it was (nothing,
// or the old backup untouched), or, once the backup is whole, finishes the
// patch with status 0; and the next run behaves as on that state.
TEST_F(InFolder, SignalAtEveryFileCallLeavesNothingHalfDone) {
  SampleDictionary sample;
  sample.minimum_size = 3 * (uint64_t{1} << 20) - 1000;
  const Bytes original = make_sample_dictionary(sample);
  const Bytes old_backup(100000, 0x55);
  // Compared as read, whole: a large file read byte by byte is slow in a
  // build with sanitizers.
  const std::string original_bytes(original.begin(), original.end());
  const Bytes patched = patched_sample_dictionary(sample);
  const std::string patched_bytes(patched.begin(), patched.end());
  const std::string old_bytes(old_backup.begin(), old_backup.end());
  const std::string dictionary = path("atok8you.dic");
  const std::string backup = path("atok8you.BAK");
  const std::string counted = path("calls");
  const struct timespec old_time = {1000000000, 0};

  auto prepare = [&](bool with_old_backup) {
    write_file(dictionary, original);
    unlink(backup.c_str());
    if (with_old_backup) {
      write_file(backup, old_backup);
      const struct timespec times[2] = {old_time, old_time};
      ASSERT_EQ(utimensat(AT_FDCWD, backup.c_str(), times, 0), 0);
    }
  };
  auto signalled = [&](unsigned long call, int signal) {
    ChildOptions options =
        with_fault("KANAWARP_SIGNAL_AT=" + std::to_string(call));
    options.environment.push_back("KANAWARP_SIGNAL=" + std::to_string(signal));
    options.environment.push_back("KANAWARP_CALLS_TO=" + counted);
    return run_kanawarp(directory_, "atok8you.dic", options);
  };

  const int OTHERS[] = {SIGTERM, SIGHUP, SIGQUIT};
  unsigned runs = 0;
  unsigned ended_by_signal = 0;
  for (bool with_old_backup : {false, true}) {
    prepare(with_old_backup);
    ChildResult clean = signalled(0, 0);
    ASSERT_EQ(clean.status, 0);
    const unsigned long calls =
        std::strtoul(read_whole(counted).c_str(), nullptr, 10);
    ASSERT_GT(calls, 10u);
    for (unsigned long call = 1; call <= calls; ++call) {
      std::vector<int> signals = {SIGINT};
      if (call % 3 == 0) signals.push_back(OTHERS[(call / 3) % 3]);
      for (int signal : signals) {
        SCOPED_TRACE(std::string(with_old_backup ? "old backup" : "no backup") +
                     ", signal " + std::to_string(signal) + " at call " +
                     std::to_string(call));
        prepare(with_old_backup);
        const struct timespec original_time = modified_time(dictionary);
        ChildResult run = signalled(call, signal);
        ++runs;
        const std::string left = read_whole(dictionary);
        const bool is_patched = left == patched_bytes;
        if (run.signal == signal) {
          ++ended_by_signal;
          EXPECT_TRUE(left == original_bytes);
          EXPECT_EQ(run.standard_output + run.standard_error, "");
          if (exists(backup)) {
            EXPECT_TRUE(with_old_backup);
            EXPECT_TRUE(read_whole(backup) == old_bytes);
            EXPECT_TRUE(same_time(modified_time(backup), old_time));
          }
        } else {
          EXPECT_EQ(run.status, 0);
          EXPECT_TRUE(is_patched);
          EXPECT_TRUE(read_whole(backup) == original_bytes);
          EXPECT_TRUE(same_time(modified_time(backup), original_time));
          EXPECT_EQ(run.standard_error, sjis(PATCHED_MESSAGE));
        }
        // The next run, left alone, finds a state it knows.
        ChildResult next = run_kanawarp(directory_, "atok8you.dic");
        EXPECT_EQ(next.status, is_patched ? 255 : 0);
        EXPECT_TRUE(read_whole(dictionary) == patched_bytes);
        EXPECT_TRUE(read_whole(backup) == original_bytes);
      }
    }
  }
  EXPECT_GT(ended_by_signal, 0u);
  EXPECT_LT(ended_by_signal, runs);
  std::printf("[ figures  ] %u runs, %u ended by the signal\n", runs,
              ended_by_signal);
}

}  // namespace
