// The DOS platform's rules, on the made-up DOS of fake_dos.h: what DOSBox
// cannot show (it never reports the read-only attribute, keeps no time
// stamp and always has the commit call) and what is hard to bring about
// there.
#include "platform/dos/dos_platform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "app/run.h"
#include "backup/backup.h"
#include "platform/dos/command_tail.h"
#include "tests/dos/fake_dos.h"
#include "text/texts.h"
#include "tools/sample_dictionary.h"

namespace {

using fake_dos::dos;
using platform::AccessMode;
using platform::DosPlatform;
using platform::FileHandle;
using platform::OpenMode;
using platform::OutputStream;
using platform::OutputText;
namespace dos_calls = platform::dos;

// The command tail of the program's PSP as DOS leaves it: the length of
// `text`, the text, and a carriage return after it.
std::vector<unsigned char> command_tail(const char* text) {
  std::vector<unsigned char> tail(129, 0);
  const size_t length = std::strlen(text);
  tail[0] = static_cast<unsigned char>(length);
  std::memcpy(tail.data() + 1, text, length);
  tail[1 + length] = '\r';
  return tail;
}

class DosPlatformTest : public testing::Test {
 protected:
  void SetUp() override { dos() = fake_dos::Dos{}; }

  static void add(const std::string& path, const std::string& bytes,
                  uint16_t attributes = 0) {
    dos().entries[fake_dos::canonical(path)] =
        fake_dos::Entry{bytes, attributes, 0, 0};
  }

  static const fake_dos::Entry& entry(const std::string& path) {
    return dos().entries.at(fake_dos::canonical(path));
  }

  static bool exists(const std::string& path) {
    return dos().entries.count(fake_dos::canonical(path)) != 0;
  }

  // What a case's trace says of the backup that was there before the run.
  static const char* backup_before(bool old_backup) {
    return old_backup ? "old backup" : "new backup";
  }

  // ATOK8YOU.DIC as the run holds it while it backs it up.
  static constexpr TargetPath DICTIONARY{"ATOK8YOU.DIC", "ATOK8YOU.DIC"};

  // Opens ATOK8YOU.DIC as the run does, before its backup.
  static FileHandle open_dictionary(DosPlatform& platform) {
    FileHandle dictionary = platform::NO_FILE;
    EXPECT_EQ(platform.open_locked_file("ATOK8YOU.DIC", &dictionary), 0);
    return dictionary;
  }

  // Opens ATOK8YOU.DIC with `mode` through the platform's plain open.
  static FileHandle open_dictionary_as(DosPlatform& platform, OpenMode mode) {
    FileHandle file = platform::NO_FILE;
    EXPECT_EQ(platform.open_file("ATOK8YOU.DIC", mode, &file), 0);
    return file;
  }

  // The backup stage's copy of ATOK8YOU.DIC into ATOK8YOU.KW$.
  static int copy_dictionary(DosPlatform& platform, FileHandle* backup) {
    return copy_to_backup(platform, open_dictionary(platform), "ATOK8YOU.BAK",
                          "ATOK8YOU.KW$", backup);
  }

  // Opens ATOK8YOU.DIC and a backup file for it, as the backup stage does.
  static void start_backup(DosPlatform& platform, FileHandle* source,
                           FileHandle* backup) {
    ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::read, source), 0);
    ASSERT_EQ(platform.create_backup_file("ATOK8YOU.BAK", "ATOK8YOU.KW$",
                                          *source, backup),
              0);
  }

  // Standard output to a file, as `KANAWARP ... > OUT.TXT` makes it.
  static void redirect_standard_output() {
    add("OUT.TXT", "");
    dos().handles[1] = fake_dos::Handle{fake_dos::canonical("OUT.TXT"),
                                        dos_calls::WRITE_ACCESS, 0};
  }
};

// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using LeftOverPartialBackup = DosPlatformTest;
using BackupTime = DosPlatformTest;

struct AccessCase {
  const char* path;
  int exists;
  int write;
  int read;
};

TEST_F(DosPlatformTest, AccessFollowsTheAttributes) {
  add("FILE.DIC", "x", 0x20);  // archive: no say in the access test
  add("READONLY.DIC", "x", dos_calls::READ_ONLY);
  add("FOLDER", "", dos_calls::DIRECTORY);
  add("CDROM", "", dos_calls::DIRECTORY | dos_calls::READ_ONLY);
  const AccessCase cases[] = {
      {"file.dic", 0, 0, 0}, {"readonly.dic", 0, 1, 0}, {"folder", 0, 0, 0},
      {"cdrom", 0, 1, 0},    {"missing.dic", 1, 1, 1},
  };
  DosPlatform platform;
  for (const AccessCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(platform.access_path(c.path, AccessMode::exists), c.exists);
    EXPECT_EQ(platform.access_path(c.path, AccessMode::write), c.write);
    EXPECT_EQ(platform.access_path(c.path, AccessMode::read), c.read);
  }
}

TEST_F(DosPlatformTest, OnlyFilesOnADriveOpen) {
  add("FOLDER", "", dos_calls::DIRECTORY);
  DosPlatform platform;
  FileHandle file = platform::NO_FILE;
  for (const char* path : {"NUL", "C:\\DIC\\CON.DIC", "FOLDER", "MISSING"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(platform.open_file(path, OpenMode::read, &file), -1);
  }
  EXPECT_EQ(dos().handles.size(), 3u);  // only the standard ones
}

bool same_entries(const std::map<std::string, fake_dos::Entry>& a,
                  const std::map<std::string, fake_dos::Entry>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [name, entry] : a) {
    auto found = b.find(name);
    if (found == b.end() || found->second.bytes != entry.bytes ||
        found->second.attributes != entry.attributes ||
        found->second.date != entry.date || found->second.time != entry.time) {
      return false;
    }
  }
  return true;
}

// The backup is written under a name of its own, a new file with no
// attribute set, whatever the dictionary's; NAME.BAK is not touched yet.
TEST_F(DosPlatformTest, NewBackupIsANormalFileUnderItsOwnName) {
  add("ATOK8YOU.DIC", "dictionary", dos_calls::READ_ONLY);
  add("ATOK8YOU.BAK", "old", 0x20);
  DosPlatform platform;
  FileHandle source = platform::NO_FILE;
  FileHandle backup = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("atok8you.dic", OpenMode::read, &source), 0);
  ASSERT_EQ(platform.create_backup_file("ATOK8YOU.BAK", "ATOK8YOU.KW$", source,
                                        &backup),
            0);
  EXPECT_EQ(entry("ATOK8YOU.KW$").attributes, 0);
  EXPECT_EQ(entry("ATOK8YOU.KW$").bytes, "");
  EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, "old");
  EXPECT_EQ(entry("ATOK8YOU.BAK").attributes, 0x20);
}

struct NameInTheWayCase {
  const char* name;
  uint16_t attributes;
  bool dictionary_itself;  // the name leads to the dictionary, as SUBST makes
  bool taken;
};

// The backup stage over this platform: an old backup may be replaced
// unless it is read-only, no file or the dictionary itself under another
// name (a drive made with SUBST or JOIN), which replacing would destroy;
// what a run that was cut off left under the backup's own name is taken
// away under the same rules. A refusal changes nothing.
TEST_F(LeftOverPartialBackup, OrOldBackupInTheWayOnDosIsRefusedOrTaken) {
  const uint16_t hidden_archived = 0x02 | 0x20;
  const NameInTheWayCase cases[] = {
      {"a file", 0, false, true},
      {"hidden and archived", hidden_archived, false, true},
      {"read-only", dos_calls::READ_ONLY, false, false},
      {"a folder", dos_calls::DIRECTORY, false, false},
      {"a volume label", dos_calls::VOLUME_LABEL, false, false},
      {"the dictionary", 0, true, false},
  };
  // The old backup's name, then the left-over's.
  for (const char* name : {"ATOK8YOU.BAK", "ATOK8YOU.KW$"}) {
    for (const NameInTheWayCase& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.name);
      dos() = fake_dos::Dos{};
      add("C:\\DIC", "", dos_calls::DIRECTORY);
      add("C:\\DIC\\ATOK8YOU.DIC", "dictionary");
      const std::string in_the_way = std::string("C:\\DIC\\") + name;
      if (c.dictionary_itself) {
        dos().other_names[in_the_way] = "C:\\DIC\\ATOK8YOU.DIC";
      } else {
        add(in_the_way, c.attributes & dos_calls::DIRECTORY ? "" : "in the way",
            c.attributes);
      }
      const auto before = dos().entries;
      DosPlatform platform;
      TargetPath path{"c:\\dic\\atok8you.dic", "C:\\DIC\\ATOK8YOU.DIC"};
      FileHandle dictionary = platform::NO_FILE;
      ASSERT_EQ(platform.open_locked_file(path.typed, &dictionary), 0);
      EXPECT_EQ(make_backup(platform, path, dictionary), c.taken ? 0 : -1);
      auto expected = before;
      if (c.taken) {
        expected.erase(fake_dos::canonical("C:\\DIC\\ATOK8YOU.KW$"));
        ASSERT_TRUE(exists("C:\\DIC\\ATOK8YOU.BAK"));
        EXPECT_EQ(entry("C:\\DIC\\ATOK8YOU.BAK").bytes, "dictionary");
        expected[fake_dos::canonical("C:\\DIC\\ATOK8YOU.BAK")] =
            entry("C:\\DIC\\ATOK8YOU.BAK");
      }
      EXPECT_TRUE(same_entries(dos().entries, expected));
      EXPECT_EQ(dos().handles.size(), 4u);  // the dictionary's alone
    }
  }
}

// Before DOS 3.0 there is no TRUENAME: a file under either name cannot be
// told from the dictionary and is left alone, and the backup refused.
TEST_F(DosPlatformTest, WithoutTrueNameAFileInTheWayIsRefused) {
  for (const char* name : {"ATOK8YOU.BAK", "ATOK8YOU.KW$", ""}) {
    SCOPED_TRACE(name);
    dos() = fake_dos::Dos{};
    dos().knows_true_name = false;
    add("ATOK8YOU.DIC", "dictionary");
    const bool in_the_way = *name != '\0';
    if (in_the_way) add(name, "in the way");
    const auto before = dos().entries;
    DosPlatform platform;
    const FileHandle dictionary = open_dictionary(platform);
    EXPECT_EQ(make_backup(platform, DICTIONARY, dictionary), in_the_way ? -1 : 0);
    if (in_the_way) {
      EXPECT_TRUE(same_entries(dos().entries, before));
    } else {
      EXPECT_FALSE(exists("ATOK8YOU.KW$"));
    }
  }
}

// One program runs at a time: a lock is nothing to take, and the run's one
// handle of the dictionary is only opened, for reading and writing.
TEST_F(DosPlatformTest, NothingIsLocked) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  FileHandle dictionary = platform::NO_FILE;
  ASSERT_EQ(platform.open_locked_file("ATOK8YOU.DIC", &dictionary), 0);
  ASSERT_EQ(dos().handles.count(static_cast<uint16_t>(dictionary.value)), 1u);
  EXPECT_EQ(dos().handles.at(static_cast<uint16_t>(dictionary.value)).access,
            platform::dos::READ_WRITE_ACCESS);
  EXPECT_EQ(platform.close_file(dictionary), 0);
  dos().entries.at(fake_dos::canonical("ATOK8YOU.DIC")).attributes =
      platform::dos::READ_ONLY;
  EXPECT_EQ(platform.open_locked_file("ATOK8YOU.DIC", &dictionary), -1);
}

// The length and time are those of the directory entry, which DOS writes
// at the close: MS-DOS 4.00 answers every write in full and records the
// closed file one cluster short.
TEST_F(DosPlatformTest, RecordedLengthAndTimeAreThoseOfTheClosedFile) {
  const std::string bytes(10000, 'b');
  for (bool loses_last_cluster : {false, true}) {
    SCOPED_TRACE(loses_last_cluster ? "MS-DOS 4.00" : "whole");
    dos() = fake_dos::Dos{};
    dos().loses_last_cluster = loses_last_cluster;
    add("ATOK8YOU.DIC", bytes);
    DosPlatform platform;
    FileHandle source = platform::NO_FILE;
    FileHandle backup = platform::NO_FILE;
    ASSERT_NO_FATAL_FAILURE(start_backup(platform, &source, &backup));
    ASSERT_EQ(platform.write_file(backup, bytes.data(), bytes.size()),
              static_cast<int64_t>(bytes.size()));
    ASSERT_EQ(platform.set_file_time(
                  backup, platform::FileTime{(0x2A43 << 16) | 0x6C5F, 0}),
              0);
    uint64_t length = 0;
    platform::FileTime time;
    ASSERT_EQ(platform.recorded_backup_file(backup, &length, &time), 0);
    EXPECT_EQ(length, loses_last_cluster ? bytes.size() - fake_dos::LOST_CLUSTER
                                         : bytes.size());
    EXPECT_EQ(time.seconds, (0x2A43 << 16) | 0x6C5F);
    EXPECT_EQ(dos().handles.count(static_cast<uint16_t>(backup.value)), 0u)
        << "the backup file is still open";
    EXPECT_EQ(dos().handles.size(), 4u) << "the file read back is still open";
    // Its handle still stands for it.
    platform.discard_backup_file(backup);
    EXPECT_FALSE(exists("ATOK8YOU.KW$"));
  }
}

// DOS renames over no file: an old backup is put aside as NAME.KW#, the new
// one renamed in, and only then the old one deleted, so that NAME.BAK is
// the one or the other after any call; the new names are then written to
// the disk. Without an old one nothing is moved aside or deleted.
TEST_F(DosPlatformTest, CommitPutsTheOldBackupAsideUntilTheNewOneIsInPlace) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    dos() = fake_dos::Dos{};
    add("ATOK8YOU.DIC", "dictionary");
    if (old_backup) add("ATOK8YOU.BAK", "old");
    DosPlatform platform;
    FileHandle source = platform::NO_FILE;
    FileHandle backup = platform::NO_FILE;
    ASSERT_NO_FATAL_FAILURE(start_backup(platform, &source, &backup));
    ASSERT_EQ(platform.write_file(backup, "new", 3), 3);
    uint64_t length = 0;
    platform::FileTime time;
    ASSERT_EQ(platform.recorded_backup_file(backup, &length, &time), 0);
    ASSERT_EQ(platform.close_file(source), 0);
    EXPECT_EQ(exists("ATOK8YOU.BAK"), old_backup);
    dos().calls.clear();
    ASSERT_EQ(platform.commit_backup_file(backup, "ATOK8YOU.BAK"), 0);
    std::vector<std::string> expected = {
        "rename C:\\ATOK8YOU.KW$ C:\\ATOK8YOU.BAK", "reset"};
    if (old_backup) {
      expected = {"rename C:\\ATOK8YOU.BAK C:\\ATOK8YOU.KW#",
                  "rename C:\\ATOK8YOU.KW$ C:\\ATOK8YOU.BAK",
                  "delete C:\\ATOK8YOU.KW#", "reset"};
    }
    EXPECT_EQ(dos().calls, expected);
    EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, "new");
    EXPECT_FALSE(exists("ATOK8YOU.KW$"));
    EXPECT_FALSE(exists("ATOK8YOU.KW#"));
    EXPECT_EQ(dos().handles.size(), 3u);
  }
}

struct AsideCase {
  const char* name;
  bool backup_there;       // NAME.BAK beside it
  bool dictionary_itself;  // NAME.KW# leads to the dictionary (SUBST)
};

// What a commit that a power cut stopped left as NAME.KW#, the old backup
// put aside, the next backup puts back where NAME.BAK is empty and takes
// away where the new one took that name. A NAME.KW# that is the
// dictionary under another name is left alone, and an old backup is then
// not put aside there: that commit fails and changes nothing.
TEST_F(DosPlatformTest, OldBackupLeftAsideIsPutBackOrTakenAway) {
  const AsideCase cases[] = {
      {"aside alone", false, false},
      {"aside and a backup", true, false},
      {"aside the dictionary, no backup", false, true},
      {"aside the dictionary, and a backup", true, true},
  };
  for (const AsideCase& c : cases) {
    SCOPED_TRACE(c.name);
    dos() = fake_dos::Dos{};
    add("C:\\DIC\\ATOK8YOU.DIC", "dictionary");
    if (c.dictionary_itself) {
      dos().other_names["E:\\ATOK8YOU.KW#"] = "C:\\DIC\\ATOK8YOU.DIC";
    } else {
      add("E:\\ATOK8YOU.KW#", "old");
    }
    if (c.backup_there) add("E:\\ATOK8YOU.BAK", "newer");
    DosPlatform platform;
    FileHandle source = platform::NO_FILE;
    FileHandle backup = platform::NO_FILE;
    ASSERT_EQ(
        platform.open_file("c:\\dic\\atok8you.dic", OpenMode::read, &source),
        0);
    ASSERT_EQ(platform.create_backup_file("E:\\ATOK8YOU.BAK",
                                          "E:\\ATOK8YOU.KW$", source, &backup),
              0);
    if (!c.dictionary_itself) {
      EXPECT_FALSE(exists("E:\\ATOK8YOU.KW#"));
      EXPECT_EQ(entry("E:\\ATOK8YOU.BAK").bytes,
                c.backup_there ? "newer" : "old");
    }
    ASSERT_EQ(platform.write_file(backup, "new", 3), 3);
    uint64_t length = 0;
    platform::FileTime time;
    ASSERT_EQ(platform.recorded_backup_file(backup, &length, &time), 0);
    const bool refused = c.dictionary_itself && c.backup_there;
    EXPECT_EQ(platform.commit_backup_file(backup, "E:\\ATOK8YOU.BAK"),
              refused ? -1 : 0);
    EXPECT_EQ(entry("E:\\ATOK8YOU.BAK").bytes, refused ? "newer" : "new");
    if (refused) platform.discard_backup_file(backup);
    EXPECT_FALSE(exists("E:\\ATOK8YOU.KW$"));
    EXPECT_EQ(entry("C:\\DIC\\ATOK8YOU.DIC").bytes, "dictionary");
  }
}

// An old backup made read-only, or a folder, while the copy ran is not
// replaced: the stage's look before the commit refuses a read-only one,
// and the commit itself fails on a folder, which is no file to put aside;
// either changes nothing, and the backup file given up on then goes, open
// or closed.
TEST_F(DosPlatformTest,
       RefusedCommitKeepsTheOldBackupAndDiscardRemovesTheFile) {
  for (uint16_t attributes : {dos_calls::READ_ONLY, dos_calls::DIRECTORY}) {
    for (bool recorded : {false, true}) {
      SCOPED_TRACE(std::to_string(attributes) + (recorded ? ", closed" : ""));
      dos() = fake_dos::Dos{};
      add("ATOK8YOU.DIC", "dictionary");
      DosPlatform platform;
      FileHandle source = platform::NO_FILE;
      FileHandle backup = platform::NO_FILE;
      ASSERT_NO_FATAL_FAILURE(start_backup(platform, &source, &backup));
      ASSERT_EQ(platform.write_file(backup, "new", 3), 3);
      if (recorded) {
        uint64_t length = 0;
        platform::FileTime time;
        ASSERT_EQ(platform.recorded_backup_file(backup, &length, &time), 0);
      }
      add("ATOK8YOU.BAK", "", attributes);
      if (attributes == dos_calls::READ_ONLY) {
        platform::FileFacts dictionary;
        platform::FileFacts old_backup;
        ASSERT_EQ(platform.look_at_file(source, &dictionary), 0);
        ASSERT_EQ(platform.look_at_name("ATOK8YOU.BAK", &old_backup), 0);
        EXPECT_EQ(judge_old_backup(old_backup, dictionary.identity),
                  NameVerdict::refused);
      } else {
        EXPECT_EQ(platform.commit_backup_file(backup, "ATOK8YOU.BAK"), -1);
      }
      EXPECT_EQ(entry("ATOK8YOU.BAK").attributes, attributes);
      EXPECT_TRUE(exists("ATOK8YOU.KW$"));
      platform.discard_backup_file(backup);
      EXPECT_FALSE(exists("ATOK8YOU.KW$"));
      EXPECT_EQ(dos().handles.size(), 4u);  // the dictionary's alone
    }
  }
}

TEST_F(DosPlatformTest, SeeksFromTwoToThe31AreRefusedBeforeDos) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  const FileHandle file = open_dictionary_as(platform, OpenMode::update);
  dos().calls.clear();
  EXPECT_EQ(platform.seek_file(file, 0x7FFFFFFF), 0);
  EXPECT_EQ(platform.seek_file(file, 0x80000000), -1);
  EXPECT_EQ(platform.seek_file(file, 0x100000000), -1);
  EXPECT_EQ(dos().calls, std::vector<std::string>{"seek 2147483647"});
}

TEST_F(DosPlatformTest, NoBytesToWriteIsNoCallThatWouldCutTheFile) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  const FileHandle file = open_dictionary_as(platform, OpenMode::update);
  ASSERT_EQ(platform.seek_file(file, 4), 0);
  EXPECT_EQ(platform.write_file(file, "", 0), 0);
  EXPECT_EQ(entry("ATOK8YOU.DIC").bytes, "dictionary");
}

TEST_F(DosPlatformTest, LengthLeavesThePointerWhereItWas) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  const FileHandle file = open_dictionary_as(platform, OpenMode::read);
  ASSERT_EQ(platform.seek_file(file, 3), 0);
  uint64_t length = 0;
  ASSERT_EQ(platform.file_length(file, &length), 0);
  EXPECT_EQ(length, 10u);
  char byte = 0;
  ASSERT_EQ(platform.read_file(file, &byte, 1), 1);
  EXPECT_EQ(byte, 't');
}

TEST_F(DosPlatformTest, FreeSpaceOfTheFilesDriveIn64Bits) {
  add("D:\\ATOK8YOU.DIC", "dictionary");
  dos().space = {64, 65535, 4096};  // 16 GiB, past 32 bits
  DosPlatform platform;
  FileHandle file = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("D:\\ATOK8YOU.DIC", OpenMode::read, &file), 0);
  uint64_t bytes = 0;
  ASSERT_EQ(platform.free_bytes_beside("D:\\ATOK8YOU.BAK", file, &bytes), 0);
  EXPECT_EQ(bytes, uint64_t{64} * 65535 * 4096);
  EXPECT_EQ(dos().calls.back(), "space 4");  // 36h counts from 1 for A:
}

// A drive whose free space DOS will not tell fails the backup; it is not
// taken for a full one.
TEST_F(DosPlatformTest, RefusedFreeSpaceCallFailsTheBackup) {
  add("ATOK8YOU.DIC", "dictionary");
  dos().space_refused = true;
  DosPlatform platform;
  const FileHandle dictionary = open_dictionary(platform);
  EXPECT_EQ(back_up_dictionary(platform, DICTIONARY, dictionary).message,
            Message::backup_failed);
  EXPECT_FALSE(exists("ATOK8YOU.BAK"));
  EXPECT_FALSE(exists("ATOK8YOU.KW$"));
}

TEST_F(DosPlatformTest, WithoutTheCommitCallADuplicateIsClosed) {
  add("ATOK8YOU.DIC", "dictionary");
  for (bool knows_commit : {true, false}) {
    SCOPED_TRACE(knows_commit ? "DOS 3.3" : "DOS 3.2");
    dos().knows_commit = knows_commit;
    DosPlatform platform;
    const FileHandle file = open_dictionary_as(platform, OpenMode::update);
    dos().calls.clear();
    EXPECT_EQ(platform.sync_file(file), 0);
    const std::string handle = std::to_string(file.value);
    const std::vector<std::string> expected =
        knows_commit
            ? std::vector<std::string>{"commit " + handle}
            : std::vector<std::string>{"duplicate " + handle,
                                       "close " + std::to_string(file.value + 1)};
    EXPECT_EQ(dos().calls, expected);
    EXPECT_EQ(platform.close_file(file), 0);
  }
}

// With no handle left for the duplicate, the sync has not been made.
TEST_F(DosPlatformTest, WithoutTheCommitCallARefusedDuplicateFailsTheSync) {
  add("ATOK8YOU.DIC", "dictionary");
  dos().knows_commit = false;
  DosPlatform platform;
  const FileHandle file = open_dictionary_as(platform, OpenMode::update);
  for (uint16_t n = 0; n < 20; ++n) {
    if (dos().handles.count(n) == 0) dos().handles[n] = fake_dos::Handle{};
  }
  EXPECT_EQ(platform.sync_file(file), -1);
}

// Set on the handle the copy wrote, after its last byte, the stamp is the
// one the commit and the close keep; set before it, they would put the
// clock's there.
TEST_F(BackupTime, IsTheDictionarysDateAndTimeOnDos) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    for (bool knows_commit : {true, false}) {
      dos() = fake_dos::Dos{};
      dos().knows_commit = knows_commit;
      add("ATOK8YOU.DIC", std::string(100000, 'd'));
      dos().entries.at(fake_dos::canonical("ATOK8YOU.DIC")).date = 0x2A43;
      dos().entries.at(fake_dos::canonical("ATOK8YOU.DIC")).time = 0x6C5F;
      if (old_backup) add("ATOK8YOU.BAK", "old");
      DosPlatform platform;
      const FileHandle dictionary = open_dictionary(platform);
      ASSERT_EQ(make_backup(platform, DICTIONARY, dictionary), 0);
      EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, std::string(100000, 'd'));
      EXPECT_EQ(entry("ATOK8YOU.BAK").date, 0x2A43);
      EXPECT_EQ(entry("ATOK8YOU.BAK").time, 0x6C5F);
    }
  }
}

// The backup's copy, by the backup stage with the sizes of KANAWARP.COM:
// through a buffer from DOS where DOS has memory to give, in pieces of
// as many whole clusters of the drive as the buffer and one call hold,
// from a 64 KiB boundary of memory where DOS has room for one, else
// through the program's own buffer of 4 KiB.
TEST_F(DosPlatformTest, CopyGoesThroughAsMuchAsDosGivesUpTo64KiB) {
  struct Case {
    uint32_t paragraphs_past_program;
    uint16_t sectors_per_cluster;  // of 512 bytes
    uint32_t length;
    uint16_t piece;  // bytes each read asks for, the last one aside
    unsigned calls;  // of 3Fh and 40h each: the copy runs to the length
    unsigned across_64k;  // of those, the ones that cross such a boundary
  };
  constexpr uint32_t MEGABYTE = 1 << 20;
  const Case cases[] = {
      // 64 KiB, on clusters of one sector: 0xFE00 bytes a call
      {0x8000, 1, MEGABYTE, 0xFE00, 17, 0},
      {0x400, 1, MEGABYTE, 0x4000, 64, 0},  // 16 KiB
      {0x100, 1, MEGABYTE, 4096, 256, 0},   // 4 KiB, no more than the program's own
      {0, 1, MEGABYTE, 4096, 256, 0},       // nothing to give
      // Just 64 KiB to give, where the program's block ends: no room for
      // a start on a boundary, and every full piece crosses one.
      {0x1000, 1, MEGABYTE, 0xFE00, 17, 32},
      // Clusters of 4 KiB: 15 of them, where 0xFE00 bytes would end
      // inside the 16th.
      {0x8000, 8, MEGABYTE, 0xF000, 18, 0},
      // Clusters of 1536 bytes, which divide neither the buffer of 64
      // KiB nor one of 16 KiB: 42 and 10 of them.
      {0x8000, 3, MEGABYTE, 0xFC00, 17, 0},
      {0x400, 3, MEGABYTE, 0x3C00, 69, 0},
      // A cluster of 64 KiB, more than a call moves: whole sectors.
      {0x8000, 128, MEGABYTE, 0xFE00, 17, 0},
      // A file shorter than its cluster: one read of it all.
      {0x8000, 8, 1000, 1000, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.paragraphs_past_program) + " paragraphs, " +
                 std::to_string(c.sectors_per_cluster) +
                 " sectors a cluster, " + std::to_string(c.length) + " bytes");
    std::string bytes(c.length, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = static_cast<char>(i * 7 + i / 65536);
    }
    dos() = fake_dos::Dos{};
    dos().paragraphs_past_program = c.paragraphs_past_program;
    dos().space = {c.sectors_per_cluster, 1000, 512};
    add("ATOK8YOU.DIC", bytes);
    DosPlatform platform;
    FileHandle backup = platform::NO_FILE;
    ASSERT_EQ(copy_dictionary(platform, &backup), 0);
    EXPECT_EQ(entry("ATOK8YOU.KW$").bytes, bytes);
    EXPECT_EQ(dos().reads, c.calls);
    EXPECT_EQ(dos().writes, c.calls);
    EXPECT_EQ(dos().far_transfers_across_64k, c.across_64k);
    // Each read starts where the one before it asked to end, from the
    // start of the file: every piece then starts on a cluster's boundary.
    ASSERT_EQ(dos().file_reads.size(), c.calls);
    uint32_t position = 0;
    for (size_t k = 0; k < dos().file_reads.size(); ++k) {
      SCOPED_TRACE("read " + std::to_string(k));
      const uint32_t left = c.length - position;
      EXPECT_EQ(dos().file_reads[k].position, position);
      EXPECT_EQ(dos().file_reads[k].size, left < c.piece ? left : c.piece);
      position += dos().file_reads[k].size;
    }
    // The program's block is made its one segment before a buffer is asked
    // for: a .COM program starts with all the memory there is.
    std::vector<std::string> memory_calls;
    for (const std::string& call : dos().calls) {
      if (call.rfind("resize", 0) == 0 || call.rfind("allocate", 0) == 0) {
        memory_calls.push_back(call);
      }
    }
    ASSERT_GE(memory_calls.size(), 2u);
    EXPECT_EQ(memory_calls[0], "resize 4096");
    EXPECT_EQ(memory_calls[1], "allocate 4096");
  }
}

// A drive that does not tell its space: the copy still goes through
// DOS's buffer, in whole sectors.
TEST_F(DosPlatformTest, CopyOnADriveThatHidesItsClusterMovesWholeSectors) {
  add("ATOK8YOU.DIC", std::string(100000, 'd'));
  dos().space_refused = true;
  DosPlatform platform;
  FileHandle backup = platform::NO_FILE;
  ASSERT_EQ(copy_dictionary(platform, &backup), 0);
  EXPECT_EQ(entry("ATOK8YOU.KW$").bytes, std::string(100000, 'd'));
  ASSERT_EQ(dos().file_reads.size(), 2u);
  EXPECT_EQ(dos().file_reads[0].size, 0xFE00);
}

// DOS answers a full disk with a write that moves fewer bytes than asked,
// or none, and no error: the copy fails, through DOS's buffer and through
// the program's own, and never writes on for ever.
TEST_F(DosPlatformTest, FullDiskFailsTheCopy) {
  for (uint32_t paragraphs_past_program : {0x8000u, 0u}) {
    for (uint32_t room : {0u, 1000u, 99999u}) {
      SCOPED_TRACE(std::to_string(paragraphs_past_program) + " paragraphs, " +
                   std::to_string(room) + " bytes of room");
      dos() = fake_dos::Dos{};
      dos().paragraphs_past_program = paragraphs_past_program;
      add("ATOK8YOU.DIC", std::string(100000, 'd'));
      dos().room = room;
      DosPlatform platform;
      FileHandle backup = platform::NO_FILE;
      EXPECT_EQ(copy_dictionary(platform, &backup), -1);
      EXPECT_EQ(entry("ATOK8YOU.KW$").bytes.size(), room);
      platform.discard_backup_file(backup);
      EXPECT_FALSE(exists("ATOK8YOU.KW$"));
      EXPECT_FALSE(exists("ATOK8YOU.BAK"));
    }
  }
}

TEST_F(DosPlatformTest, StandardOutputToAFileGoesOutBeforeStandardError) {
  redirect_standard_output();
  DosPlatform platform;
  platform.write_output(OutputStream::standard_output,
                        OutputText{"BLOCK\n", 6});
  EXPECT_EQ(entry("OUT.TXT").bytes, "");  // gathered
  platform.write_output(OutputStream::standard_error,
                        OutputText{"\nfailed\n", 8});
  EXPECT_EQ(entry("OUT.TXT").bytes, "BLOCK\r\n");
  EXPECT_EQ(dos().console[2], "\r\nfailed\r\n");
}

TEST_F(DosPlatformTest, StandardOutputToTheConsoleGoesOutAtOnce) {
  DosPlatform platform;
  platform.write_output(OutputStream::standard_output, OutputText{"a\nb", 3});
  EXPECT_EQ(dos().console[1], "a\r\nb");
}

TEST_F(DosPlatformTest, LongOutputToAFileKeepsEveryByteInOrder) {
  redirect_standard_output();
  std::string lines;
  std::string expected;
  for (int i = 0; i < 500; ++i) {
    lines += "BLOCK #" + std::to_string(i) + "\n";
    expected += "BLOCK #" + std::to_string(i) + "\r\n";
  }
  {
    DosPlatform platform;
    platform.write_output(OutputStream::standard_output,
                          OutputText{lines.data(), lines.size()});
    platform.flush_output();
  }
  EXPECT_EQ(entry("OUT.TXT").bytes, expected);
}

std::string long_text() {
  std::string text;
  for (int i = 0; text.size() < 1500; ++i) {
    text += "line " + std::string(static_cast<size_t>(i % 37), 'x') + "\n";
  }
  return text;
}

std::string with_carriage_returns(const std::string& text) {
  std::string converted;
  for (char c : text) {
    if (c == '\n') converted += '\r';
    converted += c;
  }
  return converted;
}

// The console takes a text in pieces: a text of many pieces, such as the
// usage text, comes out whole and in order on either stream.
TEST_F(DosPlatformTest, LongTextsReachTheConsoleWhole) {
  const std::string text = long_text();
  for (OutputStream stream :
       {OutputStream::standard_output, OutputStream::standard_error}) {
    const uint16_t handle = stream == OutputStream::standard_output ? 1 : 2;
    SCOPED_TRACE(handle);
    dos() = fake_dos::Dos{};
    DosPlatform platform;
    platform.write_output(stream, OutputText{text.data(), text.size()});
    platform.flush_output();
    EXPECT_EQ(dos().console[handle], with_carriage_returns(text));
  }
}

// A line feed becomes two bytes: one that falls on the last byte of the
// console's piece (256 bytes) or of the file output's buffer (1024), or
// just before or past it, goes out whole, as does every byte around it.
TEST_F(DosPlatformTest, LineFeedAtTheEndOfAPieceGoesOutWhole) {
  for (bool to_file : {false, true}) {
    const size_t piece = to_file ? 1024 : 256;
    for (size_t before = piece - 3; before <= piece + 1; ++before) {
      for (OutputStream stream :
           {OutputStream::standard_output, OutputStream::standard_error}) {
        if (to_file && stream == OutputStream::standard_error) continue;
        const uint16_t handle = stream == OutputStream::standard_output ? 1 : 2;
        SCOPED_TRACE(std::to_string(before) + " bytes before the line feed" +
                     (to_file ? ", to a file" : "") + ", handle " +
                     std::to_string(handle));
        dos() = fake_dos::Dos{};
        if (to_file) redirect_standard_output();
        const std::string text = std::string(before, 'x') + "\nyz\n";
        {
          DosPlatform platform;
          platform.write_output(stream, OutputText{text.data(), text.size()});
          platform.flush_output();
        }
        const std::string written =
            to_file ? entry("OUT.TXT").bytes : dos().console[handle];
        EXPECT_EQ(written, with_carriage_returns(text));
      }
    }
  }
}

// A console that fails every write or takes nothing, and standard output
// to a file on a full disk: the texts are lost, the program goes on.
TEST_F(DosPlatformTest, StreamThatTakesNothingIsGivenUp) {
  using Writes = fake_dos::Dos::ConsoleWrites;
  const std::string text = long_text();
  for (Writes writes : {Writes::fail, Writes::move_nothing}) {
    for (OutputStream stream :
         {OutputStream::standard_output, OutputStream::standard_error}) {
      SCOPED_TRACE(std::to_string(static_cast<int>(writes)) + " " +
                   std::to_string(static_cast<int>(stream)));
      dos() = fake_dos::Dos{};
      dos().console_writes = writes;
      DosPlatform platform;
      platform.write_output(stream, OutputText{text.data(), text.size()});
      platform.flush_output();
      EXPECT_EQ(dos().console[1] + dos().console[2], "");
    }
  }
  dos() = fake_dos::Dos{};
  redirect_standard_output();
  dos().room = 0;
  DosPlatform platform;
  platform.write_output(OutputStream::standard_output,
                        OutputText{text.data(), text.size()});
  platform.flush_output();
  EXPECT_EQ(entry("OUT.TXT").bytes, "");
}

// With standard output closed by the parent, the dictionary opened next
// would get its number and the progress lines would land in it.
TEST_F(DosPlatformTest, ClosedStandardHandleIsBoundToNul) {
  add("ATOK8YOU.DIC", "dictionary");
  dos().handles.erase(1);
  DosPlatform platform;
  const FileHandle file = open_dictionary_as(platform, OpenMode::update);
  EXPECT_NE(file.value, 1);
  platform.write_output(OutputStream::standard_output,
                        OutputText{"BLOCK\n", 6});
  platform.flush_output();
  EXPECT_EQ(entry("ATOK8YOU.DIC").bytes, "dictionary");
}

// The whole program over the made-up DOS: no argument asks for the usage
// text, and two or more end with status 1 after the same text, opening
// nothing.
TEST_F(DosPlatformTest, ArgumentCountDecidesTheUsageStatus) {
  struct UsageCase {
    const char* tail;
    int status;
  };
  const UsageCase cases[] = {
      {"", 0},
      {" atok8you.dic atok8you.dic", 1},
      {" atok8you.dic b.dic c.dic", 1},
  };
  std::string usage;
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.tail);
    dos() = fake_dos::Dos{};
    add("ATOK8YOU.DIC", "dictionary");
    const std::vector<unsigned char> tail = command_tail(c.tail);
    platform::CommandLine line;
    ASSERT_EQ(platform::split_command_tail(tail.data(), "KANAWARP.COM", &line),
              0);
    DosPlatform platform;
    EXPECT_EQ(run_program(platform, line.argc, line.argv), c.status);
    platform.flush_output();
    EXPECT_EQ(dos().console[1], "");
    EXPECT_EQ(dos().console[2].rfind("KANAWARP", 0), 0u) << dos().console[2];
    if (usage.empty()) usage = dos().console[2];
    EXPECT_EQ(dos().console[2], usage);
    EXPECT_EQ(dos().entries.size(), 1u);
    EXPECT_EQ(entry("ATOK8YOU.DIC").bytes, "dictionary");
  }
}

struct TailCase {
  const char* tail;  // as typed after the program's name
  std::vector<std::string> arguments;
  int result;
};

// A run of the program on a dictionary whose copy takes three calls,
// dated, with or without an old backup of its own date, and what it may
// leave: NAME.BAK absent, the old one as it was, or whole with the
// dictionary's bytes, date and time; the dictionary as it was unless the
// backup is in place.
class DosRunTest : public DosPlatformTest {
 protected:
  static constexpr uint16_t DATE = 0x2A43;
  static constexpr uint16_t TIME = 0x6C5F;
  static constexpr uint16_t OLD_DATE = 0x1A42;
  static constexpr uint16_t OLD_TIME = 0x6000;

  enum class Backup { absent, old, whole };

  void SetUp() override {
    DosPlatformTest::SetUp();
    SampleDictionary sample;
    sample.minimum_size = 150000;
    const std::vector<unsigned char> original = make_sample_dictionary(sample);
    const std::vector<unsigned char> patched =
        patched_sample_dictionary(sample);
    original_.assign(original.begin(), original.end());
    patched_.assign(patched.begin(), patched.end());
  }

  void prepare(bool old_backup) {
    dos() = fake_dos::Dos{};
    add("ATOK8YOU.DIC", original_);
    set_stamp("ATOK8YOU.DIC", DATE, TIME);
    if (old_backup) {
      add("ATOK8YOU.BAK", "old");
      set_stamp("ATOK8YOU.BAK", OLD_DATE, OLD_TIME);
    }
  }

  static void set_stamp(const std::string& path, uint16_t date, uint16_t time) {
    fake_dos::Entry& entry = dos().entries.at(fake_dos::canonical(path));
    entry.date = date;
    entry.time = time;
  }

  static int run() {
    const char* args[] = {"KANAWARP", "ATOK8YOU.DIC"};
    DosPlatform platform;
    return run_program(platform, 2, args);
  }

  // What is left of the backup; fails the test for anything else.
  Backup judge_backup(bool old_backup) const {
    if (!exists("ATOK8YOU.BAK")) return Backup::absent;
    const fake_dos::Entry& backup = entry("ATOK8YOU.BAK");
    if (old_backup && backup.bytes == "old" && backup.date == OLD_DATE &&
        backup.time == OLD_TIME) {
      return Backup::old;
    }
    EXPECT_EQ(backup.bytes.size(), original_.size());
    EXPECT_TRUE(backup.bytes == original_) << "a backup that is not whole";
    EXPECT_EQ(backup.date, DATE);
    EXPECT_EQ(backup.time, TIME);
    EXPECT_EQ(backup.attributes, 0);
    return Backup::whole;
  }

  // The dictionary changes only once the backup is in place.
  void judge_dictionary(Backup backup) const {
    if (backup != Backup::whole) {
      EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == original_)
          << "the dictionary changed without its backup";
    }
  }

  // Plays each case on a fresh folder, once without an old backup and once
  // with one, traced by the case's name and the backup.
  template <typename Case, size_t N, typename Play>
  void each_with_and_without_old_backup(const Case (&cases)[N], Play play) {
    for (const Case& c : cases) {
      for (bool old_backup : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + ", " + backup_before(old_backup));
        prepare(old_backup);
        play(c, old_backup);
      }
    }
  }

  // The DOS calls of a run that nothing hinders, for a sweep over each.
  unsigned calls_of_a_run(bool old_backup) {
    prepare(old_backup);
    EXPECT_EQ(run(), 0);
    return dos().call_count;
  }

  // What any run of a sweep leaves: the old backup never lost, the
  // dictionary changed only with its backup whole, and patched with its
  // backup whole where the run reports success.
  Backup judge_run(bool old_backup, int status) const {
    const Backup backup = judge_backup(old_backup);
    judge_dictionary(backup);
    if (old_backup) {
      EXPECT_NE(backup, Backup::absent) << "the old backup was lost";
    }
    if (status == 0) {
      EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == patched_);
      EXPECT_EQ(backup, Backup::whole);
    }
    return backup;
  }

  // A run that patched: the dictionary patched, its backup whole beside
  // it, and nothing else.
  void expect_patched(bool old_backup) const {
    EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == patched_);
    EXPECT_EQ(judge_backup(old_backup), Backup::whole);
    expect_only({"ATOK8YOU.BAK", "ATOK8YOU.DIC"});
  }

  // A run that failed changed nothing it should not have: the next run,
  // with nothing failing, patches and leaves the backup whole.
  void expect_next_run_patches() const {
    // DOS closes the files of a program that ends.
    const auto standard = dos().handles;
    for (const auto& [number, handle] : standard) {
      if (number > 2) dos().handles.erase(number);
    }
    dos().fail_at = 0;
    dos().call_count = 0;
    dos().console.clear();
    EXPECT_EQ(run(), 0);
    expect_patched(false);
  }

  // The files of the folder, by name, against those expected.
  static void expect_only(const std::vector<std::string>& names) {
    std::vector<std::string> expected;
    for (const std::string& name : names) {
      expected.push_back(fake_dos::canonical(name));
    }
    std::vector<std::string> actual;
    for (const auto& [name, entry] : dos().entries) actual.push_back(name);
    EXPECT_EQ(actual, expected);
  }

  static std::string failure_text(Message message) {
    return with_carriage_returns(outcome_row(message).text);
  }

  std::string original_;
  std::string patched_;
};

// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using LeftOverPartialBackupInADosRun = DosRunTest;
using StandardStreams = DosRunTest;

// A whole run asks the drive's space once, in the free-space test, and
// the copy moves whole clusters of that drive (4 KiB here: 15 a call)
// from the start of the file.
TEST_F(DosRunTest, RunAsksTheSpaceOnceAndCopiesWholeClusters) {
  prepare(false);
  ASSERT_EQ(run(), 0);
  unsigned space_calls = 0;
  for (const std::string& call : dos().calls) {
    if (call.rfind("space", 0) == 0) ++space_calls;
  }
  EXPECT_EQ(space_calls, 1u);
  // The identification's reads are smaller, and none starts where the
  // copy's last one does.
  const uint32_t length = static_cast<uint32_t>(original_.size());
  ASSERT_GT(length, 0x1E000u);
  ASSERT_LT(length, 0x2D000u);
  std::vector<std::pair<uint32_t, uint32_t>> copy_reads;
  for (const fake_dos::Dos::Read& read : dos().file_reads) {
    if (read.size == 0xF000 || read.position == 0x1E000) {
      copy_reads.push_back({read.position, read.size});
    }
  }
  const std::vector<std::pair<uint32_t, uint32_t>> expected = {
      {0, 0xF000}, {0xF000, 0xF000}, {0x1E000, length - 0x1E000}};
  EXPECT_EQ(copy_reads, expected);
}

// Control-C (or Control-Break, or STOP) pressed at each DOS call of a run
// in turn: the INT 23h handler notes it, and the run either stops with
// status 1 and prints nothing, or, once the backup is in place, finishes
// the patch. A run stopped between the rename and the hold of interrupts
// keeps the whole new backup.
TEST_F(DosRunTest, ControlCAtEveryDosCallStopsCleanlyOrFinishesThePatch) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    const unsigned calls = calls_of_a_run(old_backup);
    unsigned stopped = 0;
    unsigned stopped_with_new_backup = 0;
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE("Control-C at DOS call " + std::to_string(n));
      prepare(old_backup);
      dos().break_at = n;
      const int status = run();
      ASSERT_TRUE(dos().break_noted);
      const Backup backup = judge_run(old_backup, status);
      EXPECT_FALSE(exists("ATOK8YOU.KW$"));
      EXPECT_FALSE(exists("ATOK8YOU.KW#"));
      if (dos().ended_with >= 0) {
        ++stopped;
        if (backup == Backup::whole) ++stopped_with_new_backup;
        EXPECT_EQ(dos().ended_with, 1);
        EXPECT_EQ(status, 1);
        EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == original_);
        EXPECT_EQ(dos().console[1] + dos().console[2], "");
      } else {
        EXPECT_EQ(status, 0);
      }
      EXPECT_EQ(dos().handles.size(), 3u) << "a file was left open";
    }
    EXPECT_GT(stopped, 0u);
    EXPECT_LT(stopped, calls);
    EXPECT_GT(stopped_with_new_backup, 0u);
    std::printf(
        "[ figures  ] %s: %u DOS calls, %u runs stopped, %u of them with the "
        "new backup\n",
        backup_before(old_backup), calls, stopped,
        stopped_with_new_backup);
  }
}

// Each DOS call of a run failing in turn: whatever the run then reports,
// the backup is the old one where there was one, or else absent, unless it
// is the new one, whole; and the dictionary changed only with a whole
// backup. The old one put aside stays as NAME.KW# only where its deletion
// was the call that failed, the new one in place. The next run, on a
// dictionary left as it was, leaves the dictionary patched and its
// backup, and nothing else.
TEST_F(DosRunTest, EveryDosCallFailingInTurnLeavesNoCutBackup) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    const unsigned calls = calls_of_a_run(old_backup);
    unsigned left[3] = {};
    unsigned failed = 0;
    unsigned aside_runs = 0;
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE("DOS call " + std::to_string(n) + " fails");
      prepare(old_backup);
      dos().fail_at = n;
      const int status = run();
      const Backup backup = judge_run(old_backup, status);
      ++left[static_cast<int>(backup)];
      if (status != 0) ++failed;
      const bool aside_left = exists("ATOK8YOU.KW#");
      if (aside_left) {
        EXPECT_EQ(backup, Backup::whole);
        EXPECT_EQ(entry("ATOK8YOU.KW#").bytes, "old");
        ++aside_runs;
      }
      if (entry("ATOK8YOU.DIC").bytes != original_) {
        if (aside_left) {
          expect_only({"ATOK8YOU.BAK", "ATOK8YOU.DIC", "ATOK8YOU.KW#"});
        } else {
          expect_only({"ATOK8YOU.BAK", "ATOK8YOU.DIC"});
        }
        continue;
      }
      expect_next_run_patches();
    }
    EXPECT_GT(left[static_cast<int>(Backup::whole)], 0u);
    EXPECT_GT(left[static_cast<int>(old_backup ? Backup::old : Backup::absent)],
              0u);
    // Only the one call, the deletion of the old backup put aside.
    EXPECT_EQ(aside_runs, old_backup ? 1u : 0u);
    std::printf(
        "[ figures  ] %s: %u DOS calls failed in turn, %u runs failed; "
        "backup left absent %u, old %u, whole %u\n",
        backup_before(old_backup), calls, failed,
        left[static_cast<int>(Backup::absent)],
        left[static_cast<int>(Backup::old)],
        left[static_cast<int>(Backup::whole)]);
  }
}

// A rename or a delete of a run reported failed after it was made, each in
// turn, as DOS reports a disk error answered Fail once the directory entry
// has changed: the old backup is still at its name, or the new one whole;
// the dictionary changes only with its backup in place; and the next run
// leaves the dictionary patched and its backup, and nothing else.
TEST_F(DosRunTest, NameChangeReportedFailedAfterItWasMadeLosesNoBackup) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    const unsigned calls = calls_of_a_run(old_backup);
    unsigned failed = 0;
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE("DOS call " + std::to_string(n) + " fails once made");
      prepare(old_backup);
      dos().fail_at = n;
      dos().failed_call_done = true;
      const int status = run();
      const Backup backup = judge_run(old_backup, status);
      if (status != 0) ++failed;
      if (exists("ATOK8YOU.KW#")) {
        EXPECT_EQ(backup, Backup::whole);
        EXPECT_EQ(entry("ATOK8YOU.KW#").bytes, "old");
      }
      if (entry("ATOK8YOU.DIC").bytes != original_) continue;
      expect_next_run_patches();
    }
    EXPECT_GT(failed, 0u);
  }
}

// A network drive's redirector answers 3 (path not found) for a name that
// is not there, where a local drive answers 2: NAME.KW$ and NAME.BAK so
// absent, the run backs up and patches.
TEST_F(DosRunTest, NamesAnsweredPathNotFoundAreAbsent) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    prepare(old_backup);
    dos().missing_name_error = 3;
    EXPECT_EQ(run(), 0);
    expect_patched(old_backup);
  }
}

struct CriticalErrorCase {
  const char* name;
  uint8_t answer;
  bool taken_as_done;  // some run reports what never reached the disk
};

// A read or a write of a file meeting a disk error, at each of them in
// turn, and DOS taking the INT 24h handler's answer. Fail, KANAWARP.COM's
// answer, fails the call: every run fails with its message, leaves no cut
// backup and no file under the backup's own name, and changes the
// dictionary only with its backup whole. Ignore would have some run report
// a patch that is not on the disk, or keep a backup that is no copy.
TEST_F(DosRunTest, DiskErrorAnsweredFailFailsTheCall) {
  const CriticalErrorCase cases[] = {
      {"Fail", fake_dos::CRITICAL_ERROR_FAIL, false},
      {"Ignore", fake_dos::CRITICAL_ERROR_IGNORE, true},
  };
  each_with_and_without_old_backup(cases, [&](const CriticalErrorCase& c,
                                              bool old_backup) {
    calls_of_a_run(old_backup);
    const std::vector<unsigned> transfers = dos().file_transfers;
    ASSERT_FALSE(transfers.empty());
    unsigned taken_as_done = 0;
    for (unsigned n : transfers) {
      SCOPED_TRACE("disk error at DOS call " + std::to_string(n));
      prepare(old_backup);
      dos().critical_error_at = n;
      dos().critical_error_answer = c.answer;
      const int status = run();
      const bool copy =
          exists("ATOK8YOU.BAK") && entry("ATOK8YOU.BAK").bytes == original_;
      if (status == 0 && (!copy || entry("ATOK8YOU.DIC").bytes != patched_)) {
        ++taken_as_done;
      }
      if (c.taken_as_done) continue;
      EXPECT_NE(status, 0);
      EXPECT_NE(dos().console[2], "");
      judge_dictionary(judge_backup(old_backup));
      EXPECT_FALSE(exists("ATOK8YOU.KW$"));
      EXPECT_EQ(dos().handles.size(), 3u) << "a file was left open";
    }
    EXPECT_EQ(taken_as_done > 0, c.taken_as_done);
    std::printf(
        "[ figures  ] %s, %s: %zu reads and writes, %u runs "
        "taken as done\n",
        c.name, backup_before(old_backup), transfers.size(), taken_as_done);
  });
}

struct EarlyFailureCase {
  const char* name;
  const char* typed;
  // The run's handle of the dictionary, once open, is closed after the
  // message: one call more.
  unsigned calls_after_message;
};

// A run that fails before its backup, with Control-C pressed at any of its
// DOS calls changes nothing. Pressed before its message goes out (its only
// writes), it ends as a Control-C ends a program, with status 1, and
// prints nothing, whatever its failure would have said; pressed once the
// message has begun, the message is the run's end: it comes out whole,
// and the run ends with its status.
TEST_F(DosRunTest, ControlCOnARunThatFailsEarlyEndsItInterrupted) {
  const EarlyFailureCase cases[] = {
      {"missing", "MISSING.DIC", 0},
      {"read-only", "READONLY.DIC", 0},
      {"not a dictionary", "FOREIGN.DIC", 1},
      {"already patched", "PATCHED.DIC", 1},
  };
  for (const EarlyFailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto prepare_early = [&] {
      prepare(false);
      add("READONLY.DIC", original_, dos_calls::READ_ONLY);
      add("FOREIGN.DIC", std::string(4096, 'f'));
      add("PATCHED.DIC", patched_);
    };
    const char* args[] = {"KANAWARP", c.typed};
    prepare_early();
    int status = 0;
    {
      DosPlatform platform;
      status = run_program(platform, 2, args);
    }
    ASSERT_NE(status, 0);
    ASSERT_EQ(dos().ended_with, -1);
    const int unhindered_status = status;
    const std::string unhindered_error = dos().console[2];
    const auto before = dos().entries;
    const unsigned calls = dos().call_count;
    const unsigned message_calls = dos().writes;
    ASSERT_GT(message_calls, 0u);
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE("Control-C at DOS call " + std::to_string(n));
      prepare_early();
      dos().break_at = n;
      {
        DosPlatform platform;
        status = run_program(platform, 2, args);
      }
      EXPECT_TRUE(same_entries(dos().entries, before));
      if (n <= calls - message_calls - c.calls_after_message) {
        EXPECT_EQ(dos().ended_with, 1);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(dos().console[1] + dos().console[2], "");
      } else {
        EXPECT_EQ(dos().ended_with, -1);
        EXPECT_EQ(status, unhindered_status);
        EXPECT_EQ(dos().console[2], unhindered_error);
      }
    }
  }
}

// A drive that keeps no time DOS sets (a folder of the host in DOSBox): the
// backup, whole with the clock's time, is put in place, over an old one
// too, the run warns of it before the patch, and the patch goes on.
TEST_F(DosRunTest, DriveThatKeepsNoTimeWarnsAndPatches) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(backup_before(old_backup));
    prepare(old_backup);
    dos().keeps_no_time = true;
    EXPECT_EQ(run(), 0);
    auto with_path = [](std::string text, const char* path) {
      return text.replace(text.find("%s"), 2, path);
    };
    EXPECT_EQ(dos().console[2],
              with_carriage_returns(
                  with_path(BACKUP_TIME_WARNING, "ATOK8YOU.BAK") +
                  with_path(outcome_row(Message::patched).text,
                            "ATOK8YOU.DIC")));
    EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == patched_);
    EXPECT_TRUE(entry("ATOK8YOU.BAK").bytes == original_);
    EXPECT_EQ(entry("ATOK8YOU.BAK").date, fake_dos::CLOCK_DATE);
    EXPECT_EQ(entry("ATOK8YOU.BAK").time, fake_dos::CLOCK_TIME);
    expect_only({"ATOK8YOU.BAK", "ATOK8YOU.DIC"});
  }
}

struct ShortBackupCase {
  const char* name;
  bool loses_last_cluster;
  uint32_t reads_end_before;  // bytes before the end; 0 for none
};

// A backup that comes out short is a failed backup: its message, status 1,
// nothing left under its own name, an old backup kept, the dictionary as
// it was.
TEST_F(DosRunTest, ShortBackupFailsTheRun) {
  const ShortBackupCase cases[] = {
      {"MS-DOS 4.00 records the closed file a cluster short", true, 0},
      {"a read of 0 bytes before the end of the dictionary", false, 1000},
  };
  each_with_and_without_old_backup(
      cases, [&](const ShortBackupCase& c, bool old_backup) {
        dos().loses_last_cluster = c.loses_last_cluster;
        if (c.reads_end_before != 0) {
          dos().reads_end_at =
              static_cast<uint32_t>(original_.size() - c.reads_end_before);
        }
        EXPECT_EQ(run(), 1);
        EXPECT_EQ(dos().console[1], "");
        EXPECT_EQ(dos().console[2], failure_text(Message::backup_failed));
        EXPECT_EQ(judge_backup(old_backup),
                  old_backup ? Backup::old : Backup::absent);
        EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == original_);
        EXPECT_EQ(entry("ATOK8YOU.DIC").date, DATE);
        EXPECT_FALSE(exists("ATOK8YOU.KW$"));
        EXPECT_EQ(dos().handles.size(), 3u) << "a file was left open";
      });
}

struct LeftOverCase {
  const char* name;
  uint16_t attributes;
  bool removed;
};

// What a run cut off left under the backup's own name goes with the next
// run, which makes its backup and patches; one that is read-only or a
// folder is no such thing, and refuses the backup with nothing changed.
TEST_F(LeftOverPartialBackupInADosRun, IsRemovedByTheNextRun) {
  const LeftOverCase cases[] = {
      {"cut off", 0, true},
      {"cut off, archived", 0x20, true},
      {"read-only", dos_calls::READ_ONLY, false},
      {"a folder", dos_calls::DIRECTORY, false},
  };
  each_with_and_without_old_backup(cases, [&](const LeftOverCase& c,
                                              bool old_backup) {
    const std::string left_over =
        c.attributes & dos_calls::DIRECTORY ? "" : original_.substr(0, 5000);
    add("ATOK8YOU.KW$", left_over, c.attributes);
    const int status = run();
    if (c.removed) {
      EXPECT_EQ(status, 0);
      expect_patched(old_backup);
    } else {
      EXPECT_EQ(status, 1);
      EXPECT_EQ(dos().console[2], failure_text(Message::backup_failed));
      EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == original_);
      EXPECT_EQ(judge_backup(old_backup),
                old_backup ? Backup::old : Backup::absent);
      EXPECT_EQ(entry("ATOK8YOU.KW$").bytes, left_over);
      EXPECT_EQ(entry("ATOK8YOU.KW$").attributes, c.attributes);
    }
  });
}

// A DOS without double-byte characters (an IBM PC's in English, whose code
// page 437 has É at 0x90): the folder X.É holds the dictionary A, which has
// no extension. Its backup goes beside it, and the user's own X.BAK and
// X.KW$ in the folder above stay as they were. Read as Shift_JIS, 0x90
// would take the "\\" after it, and the backup would replace X.BAK and the
// run take X.KW$ away as a left-over. The message shows the letter after
// 0x90 upper-cased.
TEST_F(DosRunTest, WithoutLeadBytesTheFolderAfterAHighByteKeepsTheBackup) {
  const std::string folder = "X.\x90";
  const std::string dictionary = folder + "\\A";
  dos() = fake_dos::Dos{};
  dos().lead_byte_ranges.clear();
  add(folder, "", dos_calls::DIRECTORY);
  add(dictionary, original_);
  set_stamp(dictionary, DATE, TIME);
  add("X.BAK", "the user's own");
  add("X.KW$", "the user's too");
  const char* args[] = {"KANAWARP", "x.\x90\\a"};
  DosPlatform platform;
  EXPECT_EQ(run_program(platform, 2, args), 0);
  std::string done = outcome_row(Message::patched).text;
  done.replace(done.find("%s"), 2, "X.\x90\\A");
  EXPECT_EQ(dos().console[2], with_carriage_returns(done));
  EXPECT_TRUE(entry(dictionary).bytes == patched_);
  EXPECT_TRUE(entry(dictionary + ".BAK").bytes == original_);
  EXPECT_EQ(entry("X.BAK").bytes, "the user's own");
  EXPECT_EQ(entry("X.KW$").bytes, "the user's too");
  expect_only({"X.BAK", "X.KW$", folder, dictionary, dictionary + ".BAK"});
}

// What the system file table tells of an open file: where its directory
// entry lies (MS-DOS), nothing of that (FreeDOS, which fills the entry but
// leaves the place 0), or no table at all (an emulator's DOS).
enum class FileTable { places, no_places, none };

const char* describe(FileTable table) {
  switch (table) {
    case FileTable::places:
      return "";
    case FileTable::no_places:
      return ", a system file table without places";
    case FileTable::none:
      break;
  }
  return ", no system file table";
}

void set_file_table(FileTable table) {
  dos().keeps_file_table = table != FileTable::none;
  dos().file_table_tells_places = table == FileTable::places;
}

// A FAT driver that takes "FILE\\anything" for FILE itself (DOSBox-X's):
// a path whose last part names no file is refused as invalid, one that
// goes on through the dictionary finds that its folder part is no folder.
// Neither touches the dictionary or an old backup.
TEST_F(DosRunTest, PathThroughTheDictionaryIsRefused) {
  struct Case {
    const char* typed;
    Message message;
  };
  const Case cases[] = {
      {"ATOK8YOU.DIC\\", Message::invalid_path},
      {"ATOK8YOU.DIC\\.", Message::invalid_path},
      {"ATOK8YOU.DIC/", Message::invalid_path},
      {"ATOK8YOU.DIC\\..", Message::invalid_path},
      {"ATOK8YOU.DIC\\X", Message::backup_failed},
      {"ATOK8YOU.DIC\\X.DIC", Message::backup_failed},
  };
  for (const Case& c : cases) {
    for (FileTable table :
         {FileTable::places, FileTable::no_places, FileTable::none}) {
      SCOPED_TRACE(std::string(c.typed) + describe(table));
      prepare(true);
      dos().resolves_through_files = true;
      set_file_table(table);
      const char* args[] = {"KANAWARP", c.typed};
      DosPlatform platform;
      EXPECT_EQ(run_program(platform, 2, args), 1);
      EXPECT_EQ(dos().console[1], "");
      std::string expected = failure_text(c.message);
      const size_t at = expected.find("%s");
      if (at != std::string::npos) expected.replace(at, 2, c.typed);
      EXPECT_EQ(dos().console[2], expected);
      EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == original_);
      EXPECT_EQ(judge_backup(true), Backup::old);
      expect_only({"ATOK8YOU.BAK", "ATOK8YOU.DIC"});
    }
  }
}

// A standard stream that is the dictionary, the old backup or a partial
// backup is refused before anything changes. The made-up DOS tells which
// file a handle is from its entry in the system file table, found through
// the program's handle table, as DOS 3.1 and later keep it; without the
// table (an emulator's DOS) by the drive, length, date and time of the
// file. Standard error that is one of them gets no message: the status
// alone tells.
TEST_F(StandardStreams, ThatIsOneOfTheRunsFilesIsRefusedOnDos) {
  struct Case {
    const char* name;
    uint16_t handle;
    const char* path;
    uint8_t access;
  };
  const Case cases[] = {
      {"> ATOK8YOU.BAK", 1, "ATOK8YOU.BAK", dos_calls::WRITE_ACCESS},
      {"> ATOK8YOU.KW$", 1, "ATOK8YOU.KW$", dos_calls::WRITE_ACCESS},
      {"< ATOK8YOU.DIC", 0, "ATOK8YOU.DIC", dos_calls::READ_ACCESS},
      // Opened as it is, not emptied: its message would land in it.
      {"2>> ATOK8YOU.DIC", 2, "ATOK8YOU.DIC", dos_calls::WRITE_ACCESS},
  };
  for (const Case& c : cases) {
    for (FileTable table :
         {FileTable::places, FileTable::no_places, FileTable::none}) {
      SCOPED_TRACE(std::string(c.name) + describe(table));
      prepare(true);
      set_file_table(table);
      // As the shell's ">" makes it: a file made anew, empty.
      if (c.access == dos_calls::WRITE_ACCESS &&
          std::string(c.path) != "ATOK8YOU.DIC") {
        add(c.path, "");
      }
      dos().handles[c.handle] =
          fake_dos::Handle{fake_dos::canonical(c.path), c.access, 0};
      const std::map<std::string, fake_dos::Entry> before = dos().entries;
      EXPECT_EQ(run(), 1);
      EXPECT_EQ(dos().calls.end(),
                std::find_if(dos().calls.begin(), dos().calls.end(),
                             [](const std::string& call) {
                               return call.rfind("create", 0) == 0 ||
                                      call.rfind("delete", 0) == 0 ||
                                      call.rfind("rename", 0) == 0;
                             }))
          << "a name changed";
      EXPECT_EQ(dos().console[2],
                c.handle == 2 ? "" : failure_text(Message::backup_failed));
      EXPECT_EQ(dos().entries.size(), before.size());
      for (const auto& [name, was] : before) {
        EXPECT_EQ(dos().entries.at(name).bytes, was.bytes) << name;
        EXPECT_EQ(dos().entries.at(name).date, was.date) << name;
      }
    }
  }
}

// Files that only look alike in the table are not taken for one: where
// the table gives no places, an old backup beside the dictionary and
// standard output sent to a file of its own do not stop the run.
TEST_F(DosRunTest, OldBackupAndOutputFileAreNotTakenForTheDictionary) {
  for (FileTable table :
       {FileTable::places, FileTable::no_places, FileTable::none}) {
    SCOPED_TRACE(std::string("old backup, > RUN.LOG") + describe(table));
    prepare(true);
    set_file_table(table);
    add("RUN.LOG", "");
    dos().handles[1] = fake_dos::Handle{fake_dos::canonical("RUN.LOG"),
                                        dos_calls::WRITE_ACCESS, 0};
    EXPECT_EQ(run(), 0);
    EXPECT_TRUE(entry("ATOK8YOU.DIC").bytes == patched_);
    EXPECT_EQ(judge_backup(true), Backup::whole);
    expect_only({"ATOK8YOU.BAK", "ATOK8YOU.DIC", "RUN.LOG"});
  }
}

TEST(DosCommandTail, BlanksSeparateAndQuotesGroup) {
  const TailCase cases[] = {
      {"", {}, 0},
      {"   \t ", {}, 0},
      {" atok8you.dic", {"atok8you.dic"}, 0},
      {" a\tb  c ", {"a", "b", "c"}, 0},
      {" \"my dict.dic\"", {"my dict.dic"}, 0},
      {" a\"b c\"d \"\"", {"ab cd", ""}, 0},
      {" \"atok8you.dic", {}, -1},
      {" a \"b", {}, -1},
  };
  for (const TailCase& c : cases) {
    SCOPED_TRACE(c.tail);
    const std::vector<unsigned char> tail = command_tail(c.tail);
    platform::CommandLine line;
    ASSERT_EQ(platform::split_command_tail(tail.data(), "KANAWARP.COM", &line),
              c.result);
    if (c.result != 0) continue;
    std::vector<std::string> arguments(line.argv + 1, line.argv + line.argc);
    EXPECT_EQ(arguments, c.arguments);
    EXPECT_EQ(line.argv[line.argc], nullptr);
  }
}

// A full tail of one-letter arguments: the most arguments there can be;
// and a full tail of one argument and blanks. Some shells leave out the CR
// of a full tail: the tail ends at its length all the same, whatever lies
// past it: a letter, or a blank and letters.
TEST(DosCommandTail, FullTailEndsAtItsLength) {
  for (bool one_argument : {false, true}) {
    for (unsigned char past_the_tail : {'\r', 'z', ' '}) {
      SCOPED_TRACE(std::string(one_argument ? "x and blanks" : "x x x") +
                   ", then byte " + std::to_string(past_the_tail));
      unsigned char tail[256];
      std::memset(tail, 'z', sizeof tail);
      tail[1 + platform::COMMAND_TAIL_CAPACITY] = past_the_tail;
      tail[0] = platform::COMMAND_TAIL_CAPACITY;
      for (size_t i = 0; i < platform::COMMAND_TAIL_CAPACITY; ++i) {
        tail[1 + i] = i % 2 == 0 && (i == 0 || !one_argument) ? 'x' : ' ';
      }
      platform::CommandLine line;
      ASSERT_EQ(platform::split_command_tail(tail, "KANAWARP.COM", &line), 0);
      EXPECT_EQ(
          line.argc,
          1 + (one_argument ? 1 : static_cast<int>(platform::MOST_ARGUMENTS)));
      EXPECT_STREQ(line.argv[line.argc - 1], "x");
      EXPECT_EQ(line.argv[line.argc], nullptr);
    }
  }
}

}  // namespace
