// The built program's backup: its name and folder, an old backup or a link
// in its way, a copy cut short, and whose it is after a run as root.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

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
  expect_backup_refused(result);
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

      expect_backup_refused(result);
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
    expect_backup_refused(result);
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
      expect_backup_refused(result);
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

}  // namespace
