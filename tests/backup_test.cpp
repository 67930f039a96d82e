// The backup: its name, the free-space test, the copy and its time stamp.
#include "backup/backup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "backup/backup_name.h"
#include "tests/support/fake_platform.h"
#include "tests/support/test_support.h"

namespace {

using fake::Bytes;
using fake::FailureKind;
using fake::FakePlatform;

TEST(BackupName, ReplacesOnlyTheExtensionOfTheFinalComponent) {
  struct Case {
    std::string path;
    PathSyntax syntax;
    PathEncoding encoding;
    std::string backup;
  };
  const Case cases[] = {
      {"atok8you.dic", PathSyntax::posix, UTF8, "atok8you.BAK"},
      {"dic/mydict", PathSyntax::posix, UTF8, "dic/mydict.BAK"},
      {"old.dir/mydict", PathSyntax::posix, UTF8, "old.dir/mydict.BAK"},
      {"user.dictionary", PathSyntax::posix, UTF8, "user.BAK"},
      {"name.", PathSyntax::posix, UTF8, "name.BAK"},
      {"a.b.c", PathSyntax::posix, UTF8, "a.b.BAK"},
      // A name that begins with its dot has that dot's extension.
      {".dic", PathSyntax::posix, UTF8, ".BAK"},
      {"dic/.dic", PathSyntax::posix, UTF8, "dic/.BAK"},
      {"./mydict", PathSyntax::posix, SJIS, "./mydict.BAK"},
      // On POSIX a backslash is part of a name.
      {"old.dir\\mydict", PathSyntax::posix, SJIS, "old.BAK"},
      {"A:\\DIC\\ATOK8YOU.DIC", PathSyntax::dos, SJIS, "A:\\DIC\\ATOK8YOU.BAK"},
      {"A:\\OLD.DIR\\MYDICT", PathSyntax::dos, SJIS, "A:\\OLD.DIR\\MYDICT.BAK"},
      {"A:/OLD.DIR/MYDICT", PathSyntax::dos, SJIS, "A:/OLD.DIR/MYDICT.BAK"},
      // ソ (0x83 0x5C) holds a backslash byte that is no separator.
      {sjis("ソ.DIR\\ソ"), PathSyntax::dos, SJIS, sjis("ソ.DIR\\ソ.BAK")},
      {sjis("A.ソ"), PathSyntax::dos, SJIS, sjis("A.BAK")},
      // In UTF-8 the last byte of 辞 (0xE8 0xBE 0x9E) and of ト (0xE3 0x83
      // 0x88) is a Shift_JIS lead byte; the dot or "/" after it counts.
      {"辞.dic", PathSyntax::posix, UTF8, "辞.BAK"},
      {"テスト.dic", PathSyntax::posix, UTF8, "テスト.BAK"},
      {"old.辞/mydict", PathSyntax::posix, UTF8, "old.辞/mydict.BAK"},
      {"😀.d", PathSyntax::posix, UTF8, "😀.BAK"},
  };
  for (const Case& c : cases) {
    char name[64];
    ASSERT_EQ(make_backup_name(c.path.c_str(), c.encoding, BACKUP_EXT, c.syntax,
                               name, sizeof name),
              0)
        << c.path;
    EXPECT_EQ(std::string(name), c.backup) << c.path;
  }
}

// Where the system has no double-byte characters (MS-DOS without a table of
// lead bytes, an IBM PC's in English, say), 0x90 is a letter (É in code
// page 437) and the "\\" after it separates: the backup stays in the
// dictionary's folder. Read as Shift_JIS, it would take the "\\" and name
// the user's own X.BAK in the folder above.
TEST(BackupName, BytesThatTheSystemDoesNotLeadWithStandAlone) {
  const PathCharacters no_double_bytes{PathEncoding::shift_jis,
                                       platform::LeadBytes{}};
  platform::LeadBytes from_0xA1;  // a table of another code page
  from_0xA1.add_range(0xA1, 0xFE);
  const PathCharacters other_double_bytes{PathEncoding::shift_jis, from_0xA1};
  struct Case {
    std::string path;
    PathCharacters characters;
    std::string backup;
    std::string partial;
  };
  const Case cases[] = {
      {"X.\x90\\A", no_double_bytes, "X.\x90\\A.BAK", "X.\x90\\A.KW$"},
      {"DICT.R\x82SUM\x82\\ATOK8YOU", no_double_bytes,
       "DICT.R\x82SUM\x82\\ATOK8YOU.BAK", "DICT.R\x82SUM\x82\\ATOK8YOU.KW$"},
      {"X.\x90\\A", PathEncoding::shift_jis, "X.BAK", "X.KW$"},
      {"X.\x90\\A", other_double_bytes, "X.\x90\\A.BAK", "X.\x90\\A.KW$"},
      {"X.\xB0\\A", other_double_bytes, "X.BAK", "X.KW$"},
  };
  for (const Case& c : cases) {
    char name[64];
    ASSERT_EQ(make_backup_name(c.path.c_str(), c.characters, BACKUP_EXT,
                               PathSyntax::dos, name, sizeof name),
              0)
        << c.path;
    EXPECT_EQ(std::string(name), c.backup) << c.path;
    ASSERT_EQ(make_backup_name(c.path.c_str(), c.characters, PARTIAL_BACKUP_EXT,
                               PathSyntax::dos, name, sizeof name),
              0)
        << c.path;
    EXPECT_EQ(std::string(name), c.partial) << c.path;
  }
}

TEST(BackupName, FailsWhenTheNameDoesNotFitItsBuffer) {
  // "mydict" takes ".BAK": 10 bytes and the terminator.
  char name[11];
  EXPECT_EQ(make_backup_name("mydict", PathEncoding::utf8, BACKUP_EXT,
                             PathSyntax::posix, name, sizeof name),
            0);
  EXPECT_STREQ(name, "mydict.BAK");
  EXPECT_EQ(make_backup_name("mydict", PathEncoding::utf8, BACKUP_EXT,
                             PathSyntax::posix, name, sizeof name - 1),
            -1);
}

// The backup stage on the run's handle of the dictionary, closed after it.
Outcome back_up_on(FakePlatform& fs, const TargetPath& path,
                   bool* time_kept = nullptr) {
  return on_dictionary(fs, path.typed, [&](platform::FileHandle dictionary) {
    return back_up_dictionary(fs, path, dictionary, time_kept);
  });
}

class Backup : public testing::Test {
 protected:
  void SetUp() override {
    original_ = make_sample_dictionary(sample_);
    fs_.add_file("dic/atok8you.dic", original_, 0600, {946684800, 123456789});
  }

  Outcome back_up() { return back_up_on(fs_, path_); }

  SampleDictionary sample_;
  Bytes original_;
  FakePlatform fs_;
  TargetPath path_{"dic/atok8you.dic", "DIC/ATOK8YOU.DIC"};
};

// Suites named for a behaviour, as its tests in the other layers are, so
// that ctest -R finds every test of it.
using LeftOverPartialBackup = Backup;
using BackupTime = Backup;
using StandardStreams = Backup;

TEST_F(Backup, CopiesBytesModeAndTimeAndMakesThemDurable) {
  EXPECT_TRUE(back_up().passed());
  const fake::Node& backup = fs_.node("dic/atok8you.BAK");
  EXPECT_EQ(backup.bytes, original_);
  EXPECT_EQ(backup.mode, 0600u);
  EXPECT_EQ(backup.time.seconds, 946684800);
  EXPECT_EQ(backup.time.nanoseconds, 123456789);
  EXPECT_EQ(fs_.crash().at("dic/atok8you.BAK"), original_);
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.dic"), original_);
  EXPECT_EQ(fs_.open_handle_count(), 0);
}

// The time goes on the handle the copy wrote, after its last byte, and one
// sync makes the bytes and the time durable together.
TEST_F(BackupTime, IsSetAfterTheLastByteAndSyncedWithIt) {
  for (bool system_copies : {false, true}) {
    SCOPED_TRACE(system_copies ? "the system copies" : "the program copies");
    FakePlatform fs(fs_);
    fs.copies_inside = system_copies;
    ASSERT_TRUE(back_up_on(fs, path_).passed());
    auto starts = [](const std::string& operation, const char* name) {
      return operation.rfind(name, 0) == 0;
    };
    size_t created = 0;
    while (created < fs.operations.size() &&
           !starts(fs.operations[created], "create_backup_file")) {
      ++created;
    }
    std::vector<std::string> after_the_bytes;
    for (size_t i = created + 1; i < fs.operations.size() &&
                                 !starts(fs.operations[i], "sync_folder");
         ++i) {
      const std::string& operation = fs.operations[i];
      // A look at which file it is changes nothing of it, nor does the
      // open of its folder, which the backup file's creation makes.
      if (operation == "look_at_file" ||
          operation.rfind("open_folder", 0) == 0) {
        continue;
      }
      const bool moves_bytes = operation == "read_file" ||
                               operation == "write_file" ||
                               operation == "copy_file_data";
      if (moves_bytes) {
        EXPECT_TRUE(after_the_bytes.empty()) << operation << " after the time";
      } else {
        after_the_bytes.push_back(operation);
      }
    }
    // What the file system recorded is asked once the file is durable, and
    // only then, the old backup's name looked at again just before, is it
    // put in place.
    const std::vector<std::string> expected = {
        "set_file_time", "sync_file", "recorded_backup_file",
        "look_at_name dic/atok8you.BAK", "commit_backup_file dic/atok8you.BAK"};
    EXPECT_EQ(after_the_bytes, expected);
  }
}

TEST_F(Backup, FreeSpaceExactlyTheFileLengthIsEnough) {
  fs_.report_free_bytes = true;
  fs_.reported_free_bytes = original_.size();
  EXPECT_TRUE(back_up().passed());
  fs_.reported_free_bytes = original_.size() - 1;
  EXPECT_EQ(back_up().message, Message::no_free_space);
}

TEST_F(Backup, SpaceOfAnOldBackupIsNotCounted) {
  fs_.add_file("dic/atok8you.BAK", Bytes(original_.size(), 0x55));
  // Room for the copy only once the old backup is gone.
  fs_.capacity = fs_.used_bytes() + original_.size() - 1;
  EXPECT_EQ(back_up().message, Message::no_free_space);
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.BAK"), Bytes(original_.size(), 0x55));
}

TEST_F(Backup, MoreThanFourGigabytesFreeIsNotFull) {
  fs_.report_free_bytes = true;
  fs_.reported_free_bytes = uint64_t{5} << 30;  // wraps in 32 bits
  EXPECT_TRUE(back_up().passed());
}

// A backup given up on before it is put in place goes again, and the
// removal is made durable, so that nothing is left under the partial
// backup's name; an old backup stays as it was. Once in place (a folder's
// sync failing after the commit) the whole new one stays.
TEST_F(Backup, FailedQueriesStampsOrCommitKeepTheOldBackup) {
  const Bytes old(10, 0x55);
  struct Case {
    const char* operation;
    bool in_place;  // the failure comes once the backup is in place
  };
  const Case cases[] = {
      {"file_length", false},        {"free_bytes_beside", false},
      {"get_file_time", false},      {"open_folder", false},
      {"create_backup_file", false}, {"set_file_time", false},
      {"sync_file", false},          {"recorded_backup_file", false},
      {"commit_backup_file", false}, {"sync_folder", true},
  };
  for (bool unnamed : {false, true}) {
    for (bool old_backup : {false, true}) {
      FakePlatform start(fs_);
      start.makes_unnamed_files = unnamed;
      if (old_backup) start.add_file("dic/atok8you.BAK", old, 0600, {5, 0});
      FakePlatform probe(start);
      ASSERT_TRUE(back_up_on(probe, path_).passed());
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) +
                     (unnamed ? ", unnamed file" : ", named partial") +
                     (old_backup ? ", old backup" : ", no old backup"));
        FakePlatform fs(start);
        fs.fail_at = nth_operation(probe, c.operation);
        ASSERT_NE(fs.fail_at, 0u);
        EXPECT_EQ(back_up_on(fs, path_).message,
                  Message::backup_failed);
        EXPECT_FALSE(fs.exists("dic/atok8you.KW$"));
        EXPECT_EQ(fs.crash().count("dic/atok8you.KW$"), 0u);
        EXPECT_EQ(fs.open_handle_count(), 0);
        EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
        if (c.in_place) {
          EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), original_);
        } else if (old_backup) {
          EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), old);
          EXPECT_EQ(fs.node("dic/atok8you.BAK").time.seconds, 5);
          EXPECT_EQ(fs.crash().at("dic/atok8you.BAK"), old);
        } else {
          EXPECT_FALSE(fs.exists("dic/atok8you.BAK"));
          EXPECT_EQ(fs.crash().count("dic/atok8you.BAK"), 0u);
        }
      }
    }
  }
}

// A copy that the file system records other than it was written fails the
// backup: a kernel that loses the last cluster of the closed file, a
// dictionary that reads 0 bytes before its end. Nothing stays under the
// partial backup's name; an old backup stays.
TEST_F(Backup, CopyRecordedOtherThanWrittenFailsTheBackup) {
  const Bytes old(10, 0x55);
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> fault;
  };
  const uint64_t size = original_.size();
  const Case cases[] = {
      {"recorded a sector short",
       [](FakePlatform& fs) { fs.records_short_by = fake::SECTOR_SIZE; }},
      {"recorded a byte short",
       [](FakePlatform& fs) { fs.records_short_by = 1; }},
      {"reads end a byte early",
       [size](FakePlatform& fs) { fs.reads_end_at = size - 1; }},
      {"reads end a sector early, the system copying",
       [size](FakePlatform& fs) {
         fs.reads_end_at = size - fake::SECTOR_SIZE;
         fs.copies_inside = true;
       }},
  };
  for (const Case& c : cases) {
    for (bool unnamed : {false, true}) {
      for (bool old_backup : {false, true}) {
        SCOPED_TRACE(std::string(c.name) +
                     (unnamed ? ", unnamed file" : ", named partial") +
                     (old_backup ? ", old backup" : ", no old backup"));
        FakePlatform fs(fs_);
        fs.makes_unnamed_files = unnamed;
        if (old_backup) fs.add_file("dic/atok8you.BAK", old);
        c.fault(fs);
        EXPECT_EQ(back_up_on(fs, path_).message,
                  Message::backup_failed);
        EXPECT_FALSE(fs.exists("dic/atok8you.KW$"));
        EXPECT_EQ(fs.crash().count("dic/atok8you.KW$"), 0u);
        EXPECT_EQ(fs.open_handle_count(), 0);
        EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
        if (old_backup) {
          EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), old);
        } else {
          EXPECT_FALSE(fs.exists("dic/atok8you.BAK"));
        }
      }
    }
  }
}

// A drive that keeps every byte of the backup but not its time: the backup
// is put in place all the same, with the time of the copy, over an old one
// too, and the stage tells that the time was not kept.
TEST_F(BackupTime, NotKeptLeavesTheCopyPutInPlaceAndSaysSo) {
  for (bool unnamed : {false, true}) {
    for (bool old_backup : {false, true}) {
      for (bool drops : {false, true}) {
        SCOPED_TRACE(std::string(unnamed ? "unnamed file" : "named partial") +
                     (old_backup ? ", old backup" : ", no old backup") +
                     (drops ? ", time dropped" : ", time kept"));
        FakePlatform fs(fs_);
        fs.makes_unnamed_files = unnamed;
        if (old_backup) fs.add_file("dic/atok8you.BAK", Bytes(10, 0x55));
        fs.drops_file_time = drops;
        bool time_kept = drops;  // the stage must tell
        EXPECT_TRUE(back_up_on(fs, path_, &time_kept).passed());
        EXPECT_EQ(time_kept, !drops);
        EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), original_);
        EXPECT_FALSE(fs.exists("dic/atok8you.KW$"));
        EXPECT_EQ(fs.open_handle_count(), 0);
        EXPECT_TRUE(fs.interrupts_held());
      }
    }
  }
}

// What a run that was cut off left under the partial backup's name is
// taken away, and its room counted as free, when it is a regular file the
// run may remove; anything else there refuses the backup, changing nothing.
TEST_F(LeftOverPartialBackup, IsTakenAwayOnlyWhenItMayBe) {
  const Bytes left(700, 0x66);
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> left_over;
    bool taken_away = true;
  };
  const Case cases[] = {
      {"writable file",
       [&left](FakePlatform& fs) { fs.add_file("dic/atok8you.KW$", left); }},
      {"read-only file",
       [&left](FakePlatform& fs) {
         fs.add_file("dic/atok8you.KW$", left, 0444);
       },
       false},
      {"folder", [](FakePlatform& fs) { fs.add_directory("dic/atok8you.KW$"); },
       false},
      {"the dictionary under another name",
       [](FakePlatform& fs) {
         fs.add_hard_link("dic/atok8you.KW$", "dic/atok8you.dic");
       },
       false},
  };
  for (const Case& c : cases) {
    for (bool unnamed : {false, true}) {
      SCOPED_TRACE(std::string(c.name) +
                   (unnamed ? ", unnamed file" : ", named partial"));
      FakePlatform fs(fs_);
      fs.makes_unnamed_files = unnamed;
      fs.add_file("dic/atok8you.BAK", Bytes(10, 0x55));
      c.left_over(fs);
      const FakePlatform before(fs);
      const Outcome outcome = back_up_on(fs, path_);
      EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
      EXPECT_EQ(fs.open_handle_count(), 0);
      if (c.taken_away) {
        EXPECT_TRUE(outcome.passed());
        EXPECT_FALSE(fs.exists("dic/atok8you.KW$"));
        EXPECT_EQ(fs.crash().count("dic/atok8you.KW$"), 0u);
        EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), original_);
      } else {
        EXPECT_EQ(outcome.message, Message::backup_failed);
        EXPECT_EQ(fs.node("dic/atok8you.KW$").kind,
                  before.node("dic/atok8you.KW$").kind);
        EXPECT_EQ(fs.node("dic/atok8you.KW$").bytes,
                  before.node("dic/atok8you.KW$").bytes);
        EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), Bytes(10, 0x55));
      }
    }
  }
}

// The left-over's room is the copy's: a drive that holds the dictionary's
// length only with it taken away has room enough.
TEST_F(LeftOverPartialBackup, RoomIsCountedAsFree) {
  const uint64_t left = 700;
  fs_.add_file("dic/atok8you.KW$", Bytes(left, 0x66));
  fs_.capacity = fs_.used_bytes() + original_.size() - left;
  FakePlatform exact(fs_);
  EXPECT_TRUE(back_up_on(exact, path_).passed());
  EXPECT_EQ(exact.bytes_of("dic/atok8you.BAK"), original_);
  EXPECT_FALSE(exact.exists("dic/atok8you.KW$"));
  fs_.capacity -= 1;
  EXPECT_EQ(back_up().message, Message::no_free_space);
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.KW$"), Bytes(left, 0x66));
}

// The partial backup of X.KW$ would be the dictionary itself.
TEST_F(Backup, DictionaryWithThePartialBackupsExtensionFailsTheBackup) {
  for (const char* name :
       {"dic/atok8you.KW$", "dic/atok8you.kw$", "dic/atok8you.Kw$"}) {
    SCOPED_TRACE(name);
    FakePlatform fs;
    fs.add_file(name, original_);
    const FakePlatform before(fs);
    const TargetPath path{name, "DIC/ATOK8YOU.KW$"};
    EXPECT_EQ(back_up_on(fs, path).message, Message::backup_failed);
    EXPECT_EQ(fs.paths(), before.paths());
    EXPECT_EQ(fs.bytes_of(name), original_);
    // Only the dictionary was opened for writing, as every run opens it.
    EXPECT_EQ(fs.paths_written, std::set<std::string>{name});
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

// A dictionary whose extension only looks like the partial backup's is
// backed up as any other.
TEST_F(Backup, ExtensionsNearThePartialBackupsAreBackedUp) {
  struct Case {
    const char* typed;
    const char* shown;
  };
  const Case cases[] = {
      {"dic/a.XW$", "DIC/A.XW$"}, {"dic/a.KEY", "DIC/A.KEY"},
      {"dic/a.K", "DIC/A.K"},     {"dic/a.kw", "DIC/A.KW"},
      {"dic/a.KW$X", "DIC/A.KW$X"},
  };
  for (const Case& c : cases) {
    for (bool unnamed : {false, true}) {
      SCOPED_TRACE(std::string(c.typed) +
                   (unnamed ? ", unnamed file" : ", named partial"));
      FakePlatform fs;
      fs.makes_unnamed_files = unnamed;
      fs.add_file(c.typed, original_);
      TargetPath path{c.typed, {}};
      std::strcpy(path.shown, c.shown);
      EXPECT_TRUE(back_up_on(fs, path).passed());
      EXPECT_EQ(fs.bytes_of("dic/a.BAK"), original_);
      EXPECT_EQ(fs.bytes_of(c.typed), original_);
      EXPECT_FALSE(fs.exists("dic/a.KW$"));
      EXPECT_EQ(fs.open_handle_count(), 0);
    }
  }
}

// A dictionary named as a partial backup is no left-over of its own: on a
// drive without room for a copy, the run says there is no room.
TEST_F(Backup, DictionaryWithThePartialBackupsExtensionIsNoRoomOfItsOwn) {
  FakePlatform fs;
  fs.add_file("dic/atok8you.KW$", original_);
  fs.capacity = fs.used_bytes() + original_.size() - 1;
  const TargetPath path{"dic/atok8you.KW$", "DIC/ATOK8YOU.KW$"};
  EXPECT_EQ(back_up_on(fs, path).message, Message::no_free_space);
  EXPECT_EQ(fs.paths_written, std::set<std::string>{"dic/atok8you.KW$"});
  EXPECT_EQ(fs.bytes_of("dic/atok8you.KW$"), original_);
}

// The buffer moves whatever the system leaves, to the last byte: one more
// than a whole buffer, with the system copying nothing or stopping short.
TEST_F(Backup, CopyMovesTheLastByteAfterWholeBuffers) {
  for (bool system_copies : {false, true}) {
    for (uint64_t size : {uint64_t{COPY_CHUNK} + 1, 2 * uint64_t{COPY_CHUNK} + 1}) {
      SCOPED_TRACE(std::to_string(size) + " bytes" +
                   (system_copies ? ", the system copying the first byte"
                                  : ", the program copying"));
      sample_.minimum_size = size;
      const Bytes dictionary = make_sample_dictionary(sample_);
      ASSERT_EQ(dictionary.size(), size);
      FakePlatform fs;
      fs.add_file("dic/atok8you.dic", dictionary);
      fs.copies_inside = system_copies;
      fs.inside_copy_end = 1;
      EXPECT_TRUE(back_up_on(fs, path_).passed());
      EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), dictionary);
    }
  }
}

// A left-over that a run took away stays away once the run fails and
// gives up its own backup: the removal is made durable with the folder.
TEST_F(LeftOverPartialBackup, TakenAwayByAFailedRunStaysAwayAfterAPowerCut) {
  const char* const failing[] = {"write_file", "set_file_time", "sync_file",
                                 "recorded_backup_file", "commit_backup_file"};
  for (bool unnamed : {false, true}) {
    FakePlatform start(fs_);
    start.makes_unnamed_files = unnamed;
    start.add_file("dic/atok8you.KW$", Bytes(700, 0x66));
    FakePlatform probe(start);
    ASSERT_TRUE(back_up_on(probe, path_).passed());
    for (const char* operation : failing) {
      SCOPED_TRACE(std::string(operation) +
                   (unnamed ? ", unnamed file" : ", named partial"));
      FakePlatform fs(start);
      fs.fail_at = nth_operation(probe, operation);
      ASSERT_NE(fs.fail_at, 0u);
      EXPECT_EQ(back_up_on(fs, path_).message, Message::backup_failed);
      EXPECT_FALSE(fs.exists("dic/atok8you.KW$"));
      EXPECT_EQ(fs.crash().count("dic/atok8you.KW$"), 0u);
      EXPECT_FALSE(fs.exists("dic/atok8you.BAK"));
    }
  }
}

// An interrupt is acted on between two pieces of the copy, whichever does
// it: nothing more is read or copied, and the backup is given up.
TEST_F(Backup, InterruptStopsTheCopyBetweenTwoPieces) {
  sample_.minimum_size = 4 * uint64_t{COPY_CHUNK};
  const Bytes dictionary = make_sample_dictionary(sample_);
  for (bool system_copies : {false, true}) {
    SCOPED_TRACE(system_copies ? "the system copies" : "the program copies");
    FakePlatform start;
    start.add_file("dic/atok8you.dic", dictionary);
    start.copies_inside = system_copies;
    start.inside_copy_piece = COPY_CHUNK;
    const char* piece = system_copies ? "copy_file_data" : "read_file";
    FakePlatform probe(start);
    ASSERT_TRUE(back_up_on(probe, path_).passed());
    ASSERT_NE(nth_operation(probe, piece, 3), 0u);
    FakePlatform fs(start);
    fs.interrupt_at = nth_operation(probe, piece);
    EXPECT_EQ(back_up_on(fs, path_).message, Message::interrupted);
    EXPECT_EQ(nth_operation(fs, piece, 1), 0u) << "a second piece was moved";
    EXPECT_FALSE(fs.exists("dic/atok8you.BAK"));
    EXPECT_FALSE(fs.exists("dic/atok8you.KW$"));
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
}

// An interrupt noted before the backup file is made stops the run with
// nothing changed: a left-over stays for a later run to take away.
TEST_F(Backup, InterruptBeforeTheBackupFileLeavesTheFolderAlone) {
  fs_.add_file("dic/atok8you.KW$", Bytes(700, 0x66));
  FakePlatform probe(fs_);
  ASSERT_TRUE(back_up_on(probe, path_).passed());
  const uint64_t created = nth_operation(probe, "create_backup_file");
  ASSERT_NE(created, 0u);
  // Before the stage, too: the interrupt noted already.
  for (uint64_t n = 0; n < created; ++n) {
    SCOPED_TRACE(n == 0 ? std::string("before the stage")
                        : "at " + probe.operations[n - 1]);
    FakePlatform fs(fs_);
    fs.interrupt_at = n;
    fs.interrupt_noted = n == 0;
    // The dictionary's lock is free: the run takes it.
    fs.interrupted_lock_taken = true;
    EXPECT_EQ(back_up_on(fs, path_).message, Message::interrupted);
    EXPECT_EQ(nth_operation(fs, "create_backup_file"), 0u);
    EXPECT_TRUE(fs.exists("dic/atok8you.KW$") &&
                fs.bytes_of("dic/atok8you.KW$") == Bytes(700, 0x66));
    EXPECT_EQ(fs.paths_written, std::set<std::string>{"dic/atok8you.dic"});
    EXPECT_EQ(fs.open_handle_count(), 0);
  }
  // Noted before the stage, it stops the run before the free-space test
  // could say anything of the drive.
  FakePlatform full(fs_);
  full.report_free_bytes = true;
  full.reported_free_bytes = 0;
  full.interrupt_noted = true;
  EXPECT_EQ(back_up_on(full, path_).message, Message::interrupted);
  EXPECT_EQ(nth_operation(full, "free_bytes_beside"), 0u);
}

TEST_F(Backup, ShortWritesAreFinished) {
  sample_.minimum_size = 3 * COPY_CHUNK + 17;
  FakePlatform fs;
  fs.add_file("dic/atok8you.dic", make_sample_dictionary(sample_));
  FakePlatform probe(fs);
  ASSERT_TRUE(back_up_on(probe, path_).passed());
  int writes = 0;
  for (size_t i = 0; i < probe.operations.size(); ++i) {
    if (probe.operations[i] != "write_file") continue;
    ++writes;
    FakePlatform run(fs);
    run.fail_at = i + 1;
    run.failure = FailureKind::short_count;
    EXPECT_TRUE(back_up_on(run, path_).passed()) << "write " << writes;
    EXPECT_EQ(run.bytes_of("dic/atok8you.BAK"),
              make_sample_dictionary(sample_));
  }
  EXPECT_GT(writes, 1);  // the file takes several chunks
}

TEST_F(Backup, FullDiskFailsTheBackup) {
  // The free-space test is given more than there is: the copy runs out.
  fs_.capacity = fs_.used_bytes() + original_.size() / 2;
  fs_.report_free_bytes = true;
  fs_.reported_free_bytes = original_.size();
  EXPECT_EQ(back_up().message, Message::backup_failed);
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.dic"), original_);
  EXPECT_EQ(fs_.open_handle_count(), 0);
}

// The new backup takes the old one's name in one step: the old file is
// never written (another name of it keeps its bytes), and the new one has
// the dictionary's mode.
TEST_F(Backup, ExistingBackupIsReplacedInOneStepUnlessReadOnly) {
  fs_.add_file("dic/atok8you.BAK", Bytes(10, 0x55), 0640);
  fs_.add_hard_link("dic/old-backup", "dic/atok8you.BAK");
  EXPECT_TRUE(back_up().passed());
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.BAK"), original_);
  EXPECT_EQ(fs_.node("dic/atok8you.BAK").mode, 0600u);
  EXPECT_EQ(fs_.bytes_of("dic/old-backup"), Bytes(10, 0x55));
  EXPECT_FALSE(fs_.exists("dic/atok8you.KW$"));

  fs_.add_file("dic/atok8you.BAK", Bytes(10, 0x55), 0444);
  EXPECT_EQ(back_up().message, Message::backup_failed);
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.BAK"), Bytes(10, 0x55));
}

TEST_F(Backup, BackupNameLinkedToTheDictionaryIsNeverEmptied) {
  fs_.add_hard_link("dic/atok8you.BAK", "dic/atok8you.dic");
  EXPECT_EQ(back_up().message, Message::backup_failed);
  EXPECT_EQ(fs_.bytes_of("dic/atok8you.dic"), original_);
}

// Looked at by its name once it is in place, the backup must be the file
// the run wrote, whole. A rename that answers yes and does nothing, one
// that leaves another file there, or a file cut by the file system each
// fail the backup before the dictionary changes. The old backup is then
// whatever the rename left under its name: as it was after a rename that
// did nothing.
TEST_F(Backup, BackupNotStandingWhereItWasPutFails) {
  using Plays = FakePlatform::CommitPlays;
  const Bytes old(10, 0x55);
  struct Case {
    const char* name;
    Plays plays;
  };
  const Case cases[] = {
      {"a rename that does nothing", Plays::does_nothing},
      {"another file under the name", Plays::leaves_another_file},
      {"a file cut short", Plays::leaves_short_file},
  };
  for (bool old_backup : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) +
                   (old_backup ? ", old backup" : ", no old backup"));
      FakePlatform fs(fs_);
      if (old_backup) fs.add_file("dic/atok8you.BAK", old, 0600, {5, 0});
      fs.commit_plays = c.plays;
      EXPECT_EQ(back_up_on(fs, path_).message, Message::backup_failed);
      EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
      if (c.plays == Plays::does_nothing && old_backup) {
        EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), old);
      }
    }
  }
}

// No standard stream may be the dictionary, the old backup or what a run
// cut off left under the partial backup's name: the run would cut, lose or
// patch the file under the stream. Refused before anything changes.
TEST_F(StandardStreams, ThatIsOneOfTheFilesIsRefused) {
  const Bytes old(10, 0x55);
  const Bytes left_over(20, 0x33);
  struct Case {
    platform::FileHandle stream;
    const char* path;
  };
  const Case cases[] = {
      {platform::STANDARD_OUTPUT, "dic/atok8you.BAK"},
      {platform::STANDARD_OUTPUT, "dic/atok8you.KW$"},
      {platform::STANDARD_INPUT, "dic/atok8you.dic"},
      {platform::STANDARD_ERROR, "dic/atok8you.dic"},
      {platform::STANDARD_ERROR, "dic/atok8you.BAK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("stream ") + std::to_string(c.stream.value) + " " +
                 c.path);
    FakePlatform fs(fs_);
    fs.add_file("dic/atok8you.BAK", old, 0600, {5, 0});
    fs.add_file("dic/atok8you.KW$", left_over, 0600, {6, 0});
    fs.redirect_standard_stream(c.stream, c.path);
    const std::vector<std::string> before = fs.paths();
    const Outcome outcome = back_up_on(fs, path_);
    EXPECT_EQ(outcome.message, Message::backup_failed);
    // Its message would be written into that file.
    EXPECT_EQ(outcome.unsaid, c.stream == platform::STANDARD_ERROR);
    EXPECT_EQ(fs.paths(), before);
    EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
    EXPECT_EQ(fs.bytes_of("dic/atok8you.BAK"), old);
    EXPECT_EQ(fs.bytes_of("dic/atok8you.KW$"), left_over);
    // Opened for update as the run holds it, and written by nothing.
    EXPECT_EQ(fs.paths_written, std::set<std::string>{"dic/atok8you.dic"});
  }
  // A stream that is another file is no matter.
  FakePlatform fs(fs_);
  fs.add_file("dic/log.txt", Bytes{});
  fs.redirect_standard_stream(platform::STANDARD_OUTPUT, "dic/log.txt");
  EXPECT_TRUE(back_up_on(fs, path_).passed());
}

// The names the backup makes and removes lie in a folder, and are neither
// the dictionary itself (a hard link under the backup's name) nor anything
// but a regular file.
TEST_F(Backup, NamesBesideTheDictionaryMustBeFilesOfTheirOwn) {
  for (const char* name : {"dic/atok8you.BAK", "dic/atok8you.KW$"}) {
    SCOPED_TRACE(name);
    FakePlatform fs(fs_);
    fs.add_hard_link(name, "dic/atok8you.dic");
    EXPECT_EQ(back_up_on(fs, path_).message, Message::backup_failed);
    EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
    EXPECT_TRUE(fs.exists(name));
  }
  // The folder part names a file, not a folder.
  FakePlatform fs(fs_);
  fs.add_file("dic/atok8you.dic/x", original_);
  const TargetPath through{"dic/atok8you.dic/x", "DIC/ATOK8YOU.DIC/X"};
  EXPECT_EQ(back_up_on(fs, through).message, Message::backup_failed);
  EXPECT_EQ(fs.bytes_of("dic/atok8you.dic"), original_);
  EXPECT_FALSE(fs.exists("dic/atok8you.dic/x.BAK"));
}

}  // namespace
