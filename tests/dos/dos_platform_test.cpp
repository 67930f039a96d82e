// The DOS platform's rules, on the made-up DOS of fake_dos.h: what DOSBox
// cannot show (it never reports the read-only attribute, keeps no time
// stamp and always has the commit call) and what is hard to bring about
// there.
#include "platform/dos/dos_platform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/run.h"
#include "backup/backup.h"
#include "platform/dos/command_tail.h"
#include "tests/dos/fake_dos.h"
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

  // Standard output to a file, as `KANAWARP ... > OUT.TXT` makes it.
  static void redirect_standard_output() {
    add("OUT.TXT", "");
    dos().handles[1] = fake_dos::Handle{fake_dos::canonical("OUT.TXT"),
                                        dos_calls::WRITE_ACCESS, 0};
  }
};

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

TEST_F(DosPlatformTest, NewBackupIsANormalFile) {
  add("ATOK8YOU.DIC", "dictionary", dos_calls::READ_ONLY);
  DosPlatform platform;
  FileHandle source = platform::NO_FILE;
  FileHandle backup = platform::NO_FILE;
  FileHandle lock = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("atok8you.dic", OpenMode::read, &source), 0);
  ASSERT_EQ(platform.create_backup_file("ATOK8YOU.BAK", source, &backup, &lock),
            0);
  EXPECT_EQ(entry("ATOK8YOU.BAK").attributes, 0);
}

struct OldBackupCase {
  const char* name;
  uint16_t attributes;
  bool replaced;
};

TEST_F(DosPlatformTest, OldBackupIsEmptiedInPlaceUnlessReadOnlyOrNoFile) {
  const OldBackupCase cases[] = {
      {"hidden and archived", 0x02 | 0x20, true},
      {"read-only", dos_calls::READ_ONLY, false},
      {"a folder", dos_calls::DIRECTORY, false},
  };
  for (const OldBackupCase& c : cases) {
    SCOPED_TRACE(c.name);
    dos() = fake_dos::Dos{};
    add("ATOK8YOU.DIC", "dictionary");
    add("ATOK8YOU.BAK", c.attributes & dos_calls::DIRECTORY ? "" : "old",
        c.attributes);
    const fake_dos::Entry before = entry("ATOK8YOU.BAK");
    DosPlatform platform;
    FileHandle source = platform::NO_FILE;
    FileHandle backup = platform::NO_FILE;
    FileHandle lock = platform::NO_FILE;
    ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::read, &source), 0);
    EXPECT_EQ(
        platform.create_backup_file("ATOK8YOU.BAK", source, &backup, &lock),
        c.replaced ? 0 : -1);
    EXPECT_EQ(entry("ATOK8YOU.BAK").attributes, c.attributes);
    EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, c.replaced ? "" : before.bytes);
  }
}

// A drive made with SUBST shows the dictionary under a second name, which
// may be the backup's: emptying it would empty the dictionary.
TEST_F(DosPlatformTest, BackupNameOfTheDictionaryItselfIsRefused) {
  add("C:\\DIC\\ATOK8YOU.DIC", "dictionary");
  dos().other_names["E:\\ATOK8YOU.BAK"] = "C:\\DIC\\ATOK8YOU.DIC";
  DosPlatform platform;
  FileHandle source = platform::NO_FILE;
  FileHandle backup = platform::NO_FILE;
  FileHandle lock = platform::NO_FILE;
  ASSERT_EQ(
      platform.open_file("c:\\dic\\atok8you.dic", OpenMode::read, &source), 0);
  EXPECT_EQ(
      platform.create_backup_file("E:\\ATOK8YOU.BAK", source, &backup, &lock),
      -1);
  EXPECT_EQ(entry("C:\\DIC\\ATOK8YOU.DIC").bytes, "dictionary");
}

// One program runs at a time: a lock is nothing to take. A backup the run
// gives up on is deleted.
TEST_F(DosPlatformTest, NothingIsLockedAndABackupGivenUpIsDeleted) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  FileHandle dictionary_lock = 7;
  EXPECT_EQ(platform.lock_file("ATOK8YOU.DIC", &dictionary_lock), 0);
  EXPECT_EQ(dictionary_lock, platform::NO_FILE);
  FileHandle source = platform::NO_FILE;
  FileHandle backup = platform::NO_FILE;
  FileHandle lock = 7;
  ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::read, &source), 0);
  ASSERT_EQ(platform.create_backup_file("ATOK8YOU.BAK", source, &backup, &lock),
            0);
  EXPECT_EQ(lock, platform::NO_FILE);
  ASSERT_EQ(platform.close_file(backup), 0);
  EXPECT_EQ(platform.remove_file("atok8you.bak"), 0);
  EXPECT_EQ(dos().entries.count(fake_dos::canonical("ATOK8YOU.BAK")), 0u);
  EXPECT_EQ(platform.remove_file("atok8you.bak"), -1);
}

TEST_F(DosPlatformTest, SeeksFromTwoToThe31AreRefusedBeforeDos) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  FileHandle file = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::update, &file), 0);
  dos().calls.clear();
  EXPECT_EQ(platform.seek_file(file, 0x7FFFFFFF), 0);
  EXPECT_EQ(platform.seek_file(file, 0x80000000), -1);
  EXPECT_EQ(platform.seek_file(file, 0x100000000), -1);
  EXPECT_EQ(dos().calls, std::vector<std::string>{"seek 2147483647"});
}

TEST_F(DosPlatformTest, NoBytesToWriteIsNoCallThatWouldCutTheFile) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  FileHandle file = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::update, &file), 0);
  ASSERT_EQ(platform.seek_file(file, 4), 0);
  EXPECT_EQ(platform.write_file(file, "", 0), 0);
  EXPECT_EQ(entry("ATOK8YOU.DIC").bytes, "dictionary");
}

TEST_F(DosPlatformTest, LengthLeavesThePointerWhereItWas) {
  add("ATOK8YOU.DIC", "dictionary");
  DosPlatform platform;
  FileHandle file = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::read, &file), 0);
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
  ASSERT_EQ(platform.free_bytes_on_drive(file, &bytes), 0);
  EXPECT_EQ(bytes, uint64_t{64} * 65535 * 4096);
  EXPECT_EQ(dos().calls.back(), "space 4");  // 36h counts from 1 for A:
}

// A drive whose free space DOS will not tell fails the backup; it is not
// taken for a full one.
TEST_F(DosPlatformTest, RefusedFreeSpaceCallFailsTheBackup) {
  add("ATOK8YOU.DIC", "dictionary");
  dos().space_refused = true;
  DosPlatform platform;
  TargetPath path{"ATOK8YOU.DIC", "ATOK8YOU.DIC"};
  FileHandle lock = platform::NO_FILE;
  EXPECT_EQ(back_up_dictionary(platform, path, &lock).message,
            Message::backup_failed);
  EXPECT_EQ(dos().entries.count(fake_dos::canonical("ATOK8YOU.BAK")), 0u);
}

TEST_F(DosPlatformTest, WithoutTheCommitCallADuplicateIsClosed) {
  add("ATOK8YOU.DIC", "dictionary");
  for (bool knows_commit : {true, false}) {
    SCOPED_TRACE(knows_commit ? "DOS 3.3" : "DOS 3.2");
    dos().knows_commit = knows_commit;
    DosPlatform platform;
    FileHandle file = platform::NO_FILE;
    ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::update, &file), 0);
    dos().calls.clear();
    EXPECT_EQ(platform.sync_file(file), 0);
    const std::string handle = std::to_string(file);
    const std::vector<std::string> expected =
        knows_commit
            ? std::vector<std::string>{"commit " + handle}
            : std::vector<std::string>{"duplicate " + handle,
                                       "close " + std::to_string(file + 1)};
    EXPECT_EQ(dos().calls, expected);
    EXPECT_EQ(platform.close_file(file), 0);
  }
}

// With no handle left for the duplicate, the sync has not been made.
TEST_F(DosPlatformTest, WithoutTheCommitCallARefusedDuplicateFailsTheSync) {
  add("ATOK8YOU.DIC", "dictionary");
  dos().knows_commit = false;
  DosPlatform platform;
  FileHandle file = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::update, &file), 0);
  for (uint16_t n = 0; n < 20; ++n) {
    if (dos().handles.count(n) == 0) dos().handles[n] = fake_dos::Handle{};
  }
  EXPECT_EQ(platform.sync_file(file), -1);
}

// Set on the handle the copy wrote, after its last byte, the stamp is the
// one the commit and the close keep; set before it, they would put the
// clock's there.
TEST_F(DosPlatformTest, BackupKeepsTheDictionarysDateAndTime) {
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(old_backup ? "old backup" : "new backup");
    for (bool knows_commit : {true, false}) {
      dos() = fake_dos::Dos{};
      dos().knows_commit = knows_commit;
      add("ATOK8YOU.DIC", std::string(100000, 'd'));
      dos().entries.at(fake_dos::canonical("ATOK8YOU.DIC")).date = 0x2A43;
      dos().entries.at(fake_dos::canonical("ATOK8YOU.DIC")).time = 0x6C5F;
      if (old_backup) add("ATOK8YOU.BAK", "old");
      DosPlatform platform;
      BackupFile backup;
      ASSERT_EQ(copy_to_backup(platform, "ATOK8YOU.DIC", "ATOK8YOU.BAK",
                               &backup),
                0);
      EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, std::string(100000, 'd'));
      EXPECT_EQ(entry("ATOK8YOU.BAK").date, 0x2A43);
      EXPECT_EQ(entry("ATOK8YOU.BAK").time, 0x6C5F);
    }
  }
}

// The backup's copy of a megabyte, by the backup stage with the sizes of
// KANAWARP.COM: through a buffer from DOS where DOS has memory to give,
// else through the program's own buffer of 4 KiB.
TEST_F(DosPlatformTest, CopyGoesThroughAsMuchAsDosGivesUpTo64KiB) {
  struct Case {
    uint32_t paragraphs_past_program;
    unsigned reads;  // the last of them finds the end, twice when copied
    unsigned writes;  // by DOS, as the program's own loop looks once more
  };
  const Case cases[] = {
      {0x8000, 17 + 2, 17},    // 64 KiB, moved 0xFE00 bytes a call
      {0x400, 64 + 2, 64},     // 16 KiB
      {0x100, 256 + 1, 256},   // 4 KiB, no more than the program's own
      {0, 256 + 1, 256},       // nothing to give
  };
  std::string megabyte(1 << 20, '\0');
  for (size_t i = 0; i < megabyte.size(); ++i) {
    megabyte[i] = static_cast<char>(i * 7 + i / 65536);
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.paragraphs_past_program);
    dos() = fake_dos::Dos{};
    dos().paragraphs_past_program = c.paragraphs_past_program;
    add("ATOK8YOU.DIC", megabyte);
    DosPlatform platform;
    BackupFile backup;
    ASSERT_EQ(copy_to_backup(platform, "ATOK8YOU.DIC", "ATOK8YOU.BAK",
                             &backup),
              0);
    EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, megabyte);
    EXPECT_EQ(dos().reads, c.reads);
    EXPECT_EQ(dos().writes, c.writes);
    // The program's block is made its one segment before a buffer is asked
    // for: a .COM program starts with all the memory there is.
    ASSERT_GE(dos().calls.size(), 2u);
    EXPECT_EQ(dos().calls[0], "resize 4096");
    EXPECT_EQ(dos().calls[1], "allocate 4096");
  }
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
      BackupFile backup;
      EXPECT_EQ(
          copy_to_backup(platform, "ATOK8YOU.DIC", "ATOK8YOU.BAK", &backup), 1);
      EXPECT_EQ(entry("ATOK8YOU.BAK").bytes.size(), room);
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
  FileHandle file = platform::NO_FILE;
  ASSERT_EQ(platform.open_file("ATOK8YOU.DIC", OpenMode::update, &file), 0);
  EXPECT_NE(file, 1);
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
    unsigned char tail[129] = {};
    const size_t length = std::strlen(c.tail);
    tail[0] = static_cast<unsigned char>(length);
    std::memcpy(tail + 1, c.tail, length);
    tail[1 + length] = '\r';
    platform::CommandLine line;
    ASSERT_EQ(platform::split_command_tail(tail, "KANAWARP.COM", &line), 0);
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

// Control-C (or Control-Break, or STOP) pressed at each DOS call of a run
// in turn, over a dictionary whose copy takes three calls: the INT 23h
// handler notes it, and the run either stops with status 1, the
// dictionary as it was and no backup but the old one as it was, or, once
// the backup is whole, finishes the patch.
TEST_F(DosPlatformTest, ControlCAtEveryDosCallStopsCleanlyOrFinishesThePatch) {
  SampleDictionary sample;
  sample.minimum_size = 150000;
  const std::vector<unsigned char> original = make_sample_dictionary(sample);
  const std::vector<unsigned char> patched = patched_sample_dictionary(sample);
  const std::string original_bytes(original.begin(), original.end());
  const std::string patched_bytes(patched.begin(), patched.end());
  const char* args[] = {"KANAWARP", "ATOK8YOU.DIC"};
  for (bool old_backup : {false, true}) {
    SCOPED_TRACE(old_backup ? "old backup" : "new backup");
    auto prepare = [&](unsigned break_at) {
      dos() = fake_dos::Dos{};
      dos().break_at = break_at;
      add("ATOK8YOU.DIC", original_bytes);
      dos().entries.at(fake_dos::canonical("ATOK8YOU.DIC")).date = 0x2A43;
      if (old_backup) add("ATOK8YOU.BAK", "old");
    };
    prepare(0);
    {
      DosPlatform platform;
      ASSERT_EQ(run_program(platform, 2, args), 0);
    }
    const unsigned calls = dos().call_count;
    unsigned stopped = 0;
    for (unsigned n = 1; n <= calls; ++n) {
      SCOPED_TRACE("Control-C at DOS call " + std::to_string(n));
      prepare(n);
      int status = 0;
      {
        DosPlatform platform;
        status = run_program(platform, 2, args);
      }
      ASSERT_TRUE(dos().break_noted);
      const bool has_backup =
          dos().entries.count(fake_dos::canonical("ATOK8YOU.BAK")) != 0;
      if (dos().ended_with >= 0) {
        ++stopped;
        EXPECT_EQ(dos().ended_with, 1);
        EXPECT_EQ(status, 1);
        EXPECT_EQ(entry("ATOK8YOU.DIC").bytes, original_bytes);
        if (has_backup) {
          EXPECT_TRUE(old_backup);
          EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, "old");
        }
        EXPECT_EQ(dos().console[1] + dos().console[2], "");
      } else {
        EXPECT_EQ(status, 0);
        EXPECT_EQ(entry("ATOK8YOU.DIC").bytes, patched_bytes);
        ASSERT_TRUE(has_backup);
        EXPECT_EQ(entry("ATOK8YOU.BAK").bytes, original_bytes);
        EXPECT_EQ(entry("ATOK8YOU.BAK").date, 0x2A43);
      }
      EXPECT_EQ(dos().handles.size(), 3u) << "a file was left open";
    }
    EXPECT_GT(stopped, 0u);
    EXPECT_LT(stopped, calls);
    std::printf("[ figures  ] %s: %u DOS calls, %u runs stopped\n",
                old_backup ? "old backup" : "new backup", calls, stopped);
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
    unsigned char tail[129] = {};
    const size_t length = std::strlen(c.tail);
    tail[0] = static_cast<unsigned char>(length);
    std::memcpy(tail + 1, c.tail, length);
    tail[1 + length] = '\r';
    platform::CommandLine line;
    ASSERT_EQ(platform::split_command_tail(tail, "KANAWARP.COM", &line),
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
