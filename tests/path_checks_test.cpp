// The checks on the argument: wildcards, upper-casing, ".BAK" names and the
// access classes.
#include "path_checks/path_checks.h"

#include <gtest/gtest.h>

#include "tests/support/fake_platform.h"
#include "tests/support/test_support.h"

namespace {

using fake::FakePlatform;

TEST(UpperCasePath, FoldsAsciiLettersOnlyAndKeepsLongerCharacters) {
  struct Case {
    std::string typed;
    PathEncoding encoding;
    std::string upper;
  };
  const Case cases[] = {
      {"a:\\atok8\\atok8you.dic", SJIS, "A:\\ATOK8\\ATOK8YOU.DIC"},
      {"Mixed-Case_09.Dic", UTF8, "MIXED-CASE_09.DIC"},
      // テ is 0x83 0x65: its second byte is "e" and stays so.
      {sjis("テスト.dic"), SJIS, sjis("テスト.DIC")},
      // ソ is 0x83 0x5C; the byte after it is a letter again.
      {sjis("ソa"), SJIS, sjis("ソA")},
      // Half-width katakana are single bytes: the next byte is folded.
      {sjis("ｱa"), SJIS, sjis("ｱA")},
      {"\xA1x\xDFy", SJIS, "\xA1X\xDFY"},
      // Lead bytes run from 0x81 to 0x9F and from 0xE0 to 0xFC; 0x80, 0xA0
      // and 0xFD up stand alone.
      {"\xE0x.dic", SJIS, "\xE0x.DIC"},
      {"\xFCx\x9Fy", SJIS, "\xFCx\x9Fy"},
      {"\x80x\xA0y\xFDz", SJIS, "\x80X\xA0Y\xFDZ"},
      // A lead byte at the very end has no second half to skip.
      {"ab\x83", SJIS, "AB\x83"},
      // In UTF-8 the letter after 辞 (0xE8 0xBE 0x9E) is a letter of its
      // own, though 0x9E would start a Shift_JIS character.
      {"辞a.dic", UTF8, "辞A.DIC"},
      {"über/😀x", UTF8, "üBER/😀X"},
  };
  for (const Case& c : cases) {
    std::string path = c.typed;
    upper_case_path(path.data(), c.encoding);
    EXPECT_EQ(path, c.upper) << c.typed;
  }
}

TEST(PathEncoding, OnlyWellFormedUtf8IsUtf8) {
  const std::string utf8[] = {"",  "atok8you.dic", "辞書/テスト.dic",
                              "😀", "한글",         "\xC2\x80\xF4\x8F\xBF\xBF"};
  for (const std::string& text : utf8) {
    EXPECT_TRUE(is_valid_utf8(text.c_str())) << text;
  }
  const std::string not_utf8[] = {
      sjis("テスト.dic"),  // a continuation byte first
      "\xC0\xAF",          // "/" in an overlong form
      "\xE0\x80\xAF",      // the same in three bytes
      "\xED\xA0\x80",      // a surrogate
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xE8\xBE",          // 辞 cut short
      "a\xFF",
      // Bytes that start no character: continuations, the overlong leads
      // 0xC0 and 0xC1, and 0xF5 up.
      sjis("ｱｲ.dic"),  // 0xB1 0xB2
      "\xC1\xBF",
      "\xF5\x80\x80\x80",
      "\xF8\x88\x80\x80\x80",
  };
  for (const std::string& text : not_utf8) {
    EXPECT_FALSE(is_valid_utf8(text.c_str())) << readable_utf8(text);
  }
}

TEST(ClassifyAccess, TellsMissingWriteProtectedAndUnreadablePaths) {
  FakePlatform fs;
  fs.add_file("ok.dic", {1, 2, 3}, 0644);
  fs.add_file("ro.dic", {1, 2, 3}, 0444);
  fs.add_file("wo.dic", {1, 2, 3}, 0200);
  fs.add_directory("dir", 0755);
  fs.add_directory("rodir", 0555);
  EXPECT_EQ(classify_access(fs, "ok.dic"), AccessClass::usable);
  EXPECT_EQ(classify_access(fs, "missing.dic"), AccessClass::missing);
  EXPECT_EQ(classify_access(fs, "ro.dic"), AccessClass::write_protected);
  EXPECT_EQ(classify_access(fs, "wo.dic"), AccessClass::unreadable);
  // A directory passes here and is refused by the open.
  EXPECT_EQ(classify_access(fs, "dir"), AccessClass::usable);
  EXPECT_EQ(classify_access(fs, "rodir"), AccessClass::write_protected);
}

TEST(CheckTargetPath, RunsItsChecksInOrder) {
  struct Case {
    const char* path;
    Message message;
  };
  const Case cases[] = {
      // The wildcard test comes first and sees the path as typed.
      {"missing?.bak", Message::wildcard_in_path},
      {"dic/*", Message::wildcard_in_path},
      // "[" is no wildcard.
      {"[missing].dic", Message::invalid_path},
      {"atok8you.bak", Message::backup_name_given},
      {"old.Bak/atok8you.dic", Message::backup_name_given},
      {"atok8you.bak2", Message::backup_name_given},
      {"辞.Bak", Message::backup_name_given},
      {"atok8youbak", Message::invalid_path},
      {"ro.dic", Message::write_protected},
      {"ok.dic", Message::none},
  };
  for (const Case& c : cases) {
    FakePlatform fs;
    fs.add_file("ok.dic", {1}, 0644);
    fs.add_file("ro.dic", {1}, 0444);
    TargetPath target;
    EXPECT_EQ(check_target_path(fs, c.path, &target).message, c.message)
        << c.path;
  }
}

TEST(CheckTargetPath, OpensThePathAsTypedAndShowsItUpperCased) {
  FakePlatform fs;
  fs.add_file("dic/Atok8you.dic", {1}, 0644);
  TargetPath target;
  EXPECT_TRUE(check_target_path(fs, "dic/Atok8you.dic", &target).passed());
  EXPECT_STREQ(target.typed, "dic/Atok8you.dic");
  EXPECT_STREQ(target.shown, "DIC/ATOK8YOU.DIC");
  for (const std::string& operation : fs.operations) {
    EXPECT_EQ(operation.find("DIC/"), std::string::npos) << operation;
  }
}

TEST(CheckTargetPath, ReadsAPathAsUtf8WhenItIsUtf8) {
  struct Case {
    std::string typed;
    std::string shown;
    PathEncoding encoding;
  };
  const Case cases[] = {
      {"辞a.dic", "辞A.DIC", PathEncoding::utf8},
      {sjis("テa.dic"), sjis("テA.DIC"), PathEncoding::shift_jis},
  };
  for (const Case& c : cases) {
    FakePlatform fs;
    fs.add_file(c.typed, {1}, 0644);
    TargetPath target;
    EXPECT_TRUE(check_target_path(fs, c.typed.c_str(), &target).passed());
    EXPECT_EQ(std::string(target.shown), c.shown);
    EXPECT_EQ(target.encoding, c.encoding);
  }
}

// A path in the system's code page is read by the lead bytes the system
// gives: with none (MS-DOS without a table), 0x83 is a letter of its own
// and the "e" after it is folded; the "\\" after 0x90 separates.
TEST(CheckTargetPath, ReadsACodePagePathByTheSystemsLeadBytes) {
  struct Case {
    const char* name;
    platform::LeadBytes lead_bytes;
    std::string shown;
  };
  const Case cases[] = {
      {"Shift_JIS", platform::SHIFT_JIS_LEAD_BYTES,
       "\x83"
       "e.\x90\\A"},
      {"none", platform::LeadBytes{},
       "\x83"
       "E.\x90\\A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlatform fs;
    fs.lead_bytes = c.lead_bytes;
    const std::string typed =
        "\x83"
        "e.\x90\\a";
    fs.add_file(typed, {1}, 0644);
    TargetPath target;
    EXPECT_TRUE(check_target_path(fs, typed.c_str(), &target).passed());
    EXPECT_EQ(std::string(target.shown), c.shown);
    EXPECT_EQ(target.encoding, PathEncoding::shift_jis);
  }
}

TEST(CheckTargetPath, RefusesAnArgumentLongerThanAnySystemHandsOver) {
  // Such a path names no file; the message shows as much of it as is kept.
  FakePlatform fs;
  const std::string longest(TARGET_PATH_CAPACITY - 1, 'a');
  TargetPath target;
  EXPECT_EQ(check_target_path(fs, longest.c_str(), &target).message,
            Message::invalid_path);
  EXPECT_EQ(std::string(target.shown), std::string(longest.size(), 'A'));
  const std::string longer = longest + "a";
  EXPECT_EQ(check_target_path(fs, longer.c_str(), &target).message,
            Message::invalid_path);
  EXPECT_EQ(std::string(target.shown), std::string(longest.size(), 'A'));
  EXPECT_EQ(fs.operations.size(), 1u) << "only the first path reaches access";
}

}  // namespace
