// The names beside the dictionary on the POSIX platform itself, in a
// temporary folder: every state of tests/support/name_states.h as the old
// backup and as a left-over, judged from the facts PosixPlatform reports
// and through the backup stage over it.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <string>

#include "backup/backup.h"
#include "platform/posix/posix_platform.h"
#include "tests/support/name_states.h"
#include "tests/support/real_files.h"
#include "tests/support/test_support.h"

namespace {

using name_states::Role;
using name_states::Row;
using name_states::State;

void write_file(const std::string& path, const std::string& bytes,
                mode_t mode = 0644) {
  {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
  }
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Puts `state` at `name` in `folder`, beside A.DIC. False, with the reason
// in `why`, when this run cannot play it.
bool play(const std::string& folder, State state, const std::string& name,
          std::string* why) {
  const std::string at = folder + "/" + name;
  switch (state) {
    case State::nothing:
      return true;
    case State::whole_file:
      write_file(at, "in the way");
      return true;
    case State::read_only:
      write_file(at, "in the way", 0444);
      return true;
    case State::folder:
      EXPECT_EQ(mkdir(at.c_str(), 0755), 0);
      write_file(at + "/KEEP.DAT", "in the way");
      return true;
    case State::hard_link:
      write_file(folder + "/KEEP.DAT", "in the way");
      EXPECT_EQ(link((folder + "/KEEP.DAT").c_str(), at.c_str()), 0);
      return true;
    case State::link_to_a_file:
      write_file(folder + "/OTHER.DAT", "in the way");
      EXPECT_EQ(symlink("OTHER.DAT", at.c_str()), 0);
      return true;
    case State::dangling_link:
      EXPECT_EQ(symlink("nowhere", at.c_str()), 0);
      return true;
    case State::the_dictionary:
      EXPECT_EQ(link((folder + "/A.DIC").c_str(), at.c_str()), 0);
      return true;
    case State::another_users_file:
      // Played as root: the run becomes nobody, in a folder anyone may
      // write, where the file stays root's.
      if (geteuid() != 0) {
        *why = "making another user's file needs root";
        return false;
      }
      write_file(at, "in the way");
      EXPECT_EQ(chmod(folder.c_str(), 01777), 0);
      EXPECT_EQ(chown((folder + "/A.DIC").c_str(), ORDINARY_USER,
                      ORDINARY_USER),
                0);
      if (seteuid(ORDINARY_USER) != 0) {
        *why = "this run cannot become nobody";
        return false;
      }
      if (access(folder.c_str(), W_OK | X_OK) != 0) {
        EXPECT_EQ(seteuid(0), 0);
        *why = "nobody cannot reach the temporary folder";
        return false;
      }
      return true;
  }
  return false;
}

// Each entry of `folder`: its kind, bytes, mode and file.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> entries;
  for (const char* name : {"A.DIC", "A.BAK", "A.KW$", "KEEP.DAT", "OTHER.DAT",
                           "A.BAK/KEEP.DAT", "A.KW$/KEEP.DAT"}) {
    const std::string at = folder + "/" + name;
    struct stat status {};
    if (lstat(at.c_str(), &status) != 0) continue;
    std::string entry;
    if (S_ISLNK(status.st_mode)) {
      char target[256];
      const ssize_t size = readlink(at.c_str(), target, sizeof target);
      entry = "link to " + std::string(target, size > 0 ? size : 0);
    } else if (S_ISDIR(status.st_mode)) {
      entry = "folder";
    } else {
      entry = read_whole(at);
    }
    entries[name] = entry + " mode " + std::to_string(status.st_mode) +
                    " file " + std::to_string(status.st_ino) + " owner " +
                    std::to_string(status.st_uid);
  }
  return entries;
}

// The descriptors this process has open.
std::set<std::string> open_descriptors() {
  std::set<std::string> open;
  DIR* listing = opendir("/proc/self/fd");
  EXPECT_NE(listing, nullptr);
  if (listing == nullptr) return open;
  while (const dirent* entry = readdir(listing)) open.insert(entry->d_name);
  EXPECT_EQ(closedir(listing), 0);
  return open;
}

// Gives root back its own user at the end of a case, however it ends.
struct BackAsRoot {
  ~BackAsRoot() {
    if (getuid() == 0 && geteuid() != 0) {
      EXPECT_EQ(seteuid(0), 0);
    }
  }
};

TEST(BackupNameRule, OnPosixInAFolder) {
  SampleDictionary sample;
  const auto sample_bytes = make_sample_dictionary(sample);
  const std::string original(sample_bytes.begin(), sample_bytes.end());
  for (const Row& row : name_states::ROWS) {
    for (Role role : {Role::old_backup, Role::left_over}) {
      SCOPED_TRACE(std::string(row.name) + " " + name_states::role_name(role));
      const std::string folder = make_temporary_folder("name-rule");
      ASSERT_FALSE(folder.empty());
      const std::string name = role == Role::old_backup ? "A.BAK" : "A.KW$";
      write_file(folder + "/A.DIC", original, 0644);
      std::string why;
      BackAsRoot back_as_root;
      if (!play(folder, row.state, name, &why)) {
        name_states::say_not_playable(row, role, why.c_str());
        remove_tree(folder);
        continue;
      }
      const auto before = snapshot(folder);
      const std::string dictionary_path = folder + "/A.DIC";
      TargetPath path{dictionary_path.c_str(), ""};
      ASSERT_LT(dictionary_path.size(), sizeof path.shown);
      std::strcpy(path.shown, upper_cased(dictionary_path).c_str());

      platform::PosixPlatform posix;
      platform::FileHandle dictionary = platform::NO_FILE;
      const bool opened = posix.open_locked_file(path.typed, &dictionary) == 0;
      EXPECT_TRUE(opened);
      if (opened) {
        // The facts POSIX reports, and the one decision made from them.
        platform::FileFacts held;
        platform::FileFacts facts;
        EXPECT_EQ(posix.look_at_file(dictionary, &held), 0);
        EXPECT_EQ(posix.look_at_name((folder + "/" + name).c_str(), &facts),
                  0);
        EXPECT_EQ(
            name_states::wrong_decision(row, role, facts, held.identity), "");

        // The backup stage over the same names.
        const Outcome outcome = back_up_dictionary(posix, path, dictionary);
        EXPECT_EQ(posix.close_file(dictionary), 0);
        if (name_states::backup_made(row, role)) {
          EXPECT_TRUE(outcome.passed());
          EXPECT_EQ(read_whole(folder + "/A.BAK"), original);
          auto others = snapshot(folder);
          EXPECT_EQ(others.count("A.KW$"), 0u);
          auto others_before = before;
          for (const char* made : {"A.BAK", "A.KW$"}) {
            others.erase(made);
            others_before.erase(made);
          }
          EXPECT_EQ(others, others_before);
        } else {
          EXPECT_EQ(outcome.message, Message::backup_failed);
          EXPECT_EQ(snapshot(folder), before);
        }
      }
      if (geteuid() != getuid()) {
        ASSERT_EQ(seteuid(getuid()), 0);
      }
      EXPECT_EQ(read_whole(folder + "/A.DIC"), original);
      remove_tree(folder);
    }
  }
}

// What the platform still refuses at its own act (a FIFO that came to
// stand at the partial name after the stage looked, never opened) fails
// the backup file with nothing of it left open, the folder's handle
// included.
TEST(BackupNameRule, RefusedByPosixAtTheActLeavesNothingOpen) {
  const std::string folder = make_temporary_folder("name-rule");
  ASSERT_FALSE(folder.empty());
  write_file(folder + "/A.DIC", "the dictionary");
  ASSERT_EQ(mkfifo((folder + "/A.KW$").c_str(), 0644), 0);
  {
    platform::PosixPlatform posix;
    platform::FileHandle dictionary = platform::NO_FILE;
    ASSERT_EQ(posix.open_locked_file((folder + "/A.DIC").c_str(), &dictionary),
              0);
    const std::set<std::string> open_before = open_descriptors();
    platform::FileHandle file = platform::NO_FILE;
    EXPECT_EQ(posix.create_backup_file((folder + "/A.BAK").c_str(),
                                       (folder + "/A.KW$").c_str(), dictionary,
                                       &file),
              -1);
    EXPECT_EQ(open_descriptors(), open_before);
    EXPECT_EQ(posix.close_file(dictionary), 0);
  }
  remove_tree(folder);
}

}  // namespace
