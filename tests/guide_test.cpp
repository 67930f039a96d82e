// The Japanese guides that the MS-DOS and Windows downloads carry list the
// program's messages and its reading table; these tests hold them to the
// texts in text/texts.cpp, as the manual pages are held, and README.md's
// table of what to restore too, and its test command to CI's. A guide is kept
// in UTF-8 here and converted to Shift_JIS (MS-DOS) or UTF-8 with a byte
// order mark (Windows) when the downloads are made.
//
// In the list of messages, each entry is a line "◆ message", with
// 〈パス名〉 for the path (〈バックアップ名〉 in the warning that names the
// backup) and 〈番号〉 for the block number, and the lines
// below it tell the exit status as "ERRORLEVEL N". The section "■ バック
// アップと元に戻す方法" holds a table of every message, its rows under a
// rule of hyphens: whether the dictionary was changed, whether a backup
// was made, and the message, without the path, to fit the screen.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/support/quoted_texts.h"
#include "tests/support/test_support.h"

namespace {

struct Guide {
  const char* name;
  const char* path;
  bool msdos;  // lists the messages that KANAWARP.COM alone prints
};

void PrintTo(const Guide& guide, std::ostream* out) { *out << guide.name; }

const Guide GUIDES[] = {
    {"MsDos", KANAWARP_GUIDE_DIR "/guide-msdos.txt", true},
    {"Windows", KANAWARP_GUIDE_DIR "/guide-windows.txt", false},
};

std::vector<std::string> guide_lines(const Guide& guide) {
  return document_lines(guide.path);
}

bool starts_with(const std::string& text, const std::string& prefix) {
  return text.rfind(prefix, 0) == 0;
}

std::string replaced(std::string text, const std::string& from,
                     const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

using Entry = QuotedMessage;

// The entries of the section "■ メッセージ", up to the next section.
std::vector<Entry> guide_entries(const Guide& guide) {
  const std::regex status_pattern("ERRORLEVEL ([0-9]+)");
  std::vector<Entry> entries;
  bool inside = false;
  for (const std::string& line : guide_lines(guide)) {
    if (starts_with(line, "■")) {
      inside = line == "■ メッセージ";
    } else if (inside && starts_with(line, "◆ ")) {
      Entry entry;
      entry.text = replaced(
          replaced(replaced(line.substr(std::string("◆ ").size()),
                            "〈パス名〉", "%s"),
                   "〈バックアップ名〉", "%s"),
          "〈番号〉", "%d");
      entries.push_back(entry);
    } else if (inside && !entries.empty() && entries.back().status < 0) {
      std::smatch match;
      if (std::regex_search(line, match, status_pattern)) {
        entries.back().status = std::stoi(match[1]);
      }
    }
  }
  EXPECT_FALSE(entries.empty()) << "no messages in " << guide.path;
  return entries;
}

std::vector<RestoreRow> restore_rows(const Guide& guide) {
  const std::regex row_pattern("^    (\\S+) +(\\S+) +(.+)$");
  std::vector<RestoreRow> rows;
  bool inside = false;
  bool table = false;
  for (const std::string& line : guide_lines(guide)) {
    if (starts_with(line, "■")) {
      inside = line == "■ バックアップと元に戻す方法";
      table = false;
    } else if (inside && starts_with(line, "    --")) {
      table = true;
    } else if (table && line.empty()) {
      table = false;
    } else if (table) {
      std::smatch match;
      if (std::regex_match(line, match, row_pattern)) {
        rows.push_back(
            {replaced(match[3], "〈番号〉", "%d"), match[1], match[2]});
      } else {
        ADD_FAILURE() << "a row of the table without three cells: " << line;
      }
    }
  }
  EXPECT_FALSE(rows.empty()) << "no restore table in " << guide.path;
  return rows;
}

class GuideTest : public testing::TestWithParam<Guide> {};

// The table of what to restore gives every message what the run did.
TEST_P(GuideTest, RestoreTableTellsOfEveryMessage) {
  expect_restore_row_for_every_message(
      restore_rows(GetParam()),
      {{"なし", "可能性あり", "あり"}, {"なし", "あり"}}, true, GetParam().msdos,
      GetParam().path);
}

TEST_P(GuideTest, ListsEveryMessageOnceWithItsStatus) {
  expect_every_message_quoted_once(guide_entries(GetParam()), GetParam().path,
                                   GetParam().msdos);
}

// The reading table shows the rows of the usage text, as it sets them.
TEST_P(GuideTest, ReadingTableRowsAreThoseOfTheUsageText) {
  const std::vector<std::string> lines = guide_lines(GetParam());
  for (const char* label : READING_TABLE_LABELS) {
    SCOPED_TRACE(label);
    std::string guide_row;
    for (const std::string& line : lines) {
      if (starts_with(line, std::string("        ") + label)) guide_row = line;
    }
    ASSERT_FALSE(guide_row.empty()) << "row missing from the guide";
    EXPECT_TRUE(is_usage_text_line(guide_row)) << guide_row;
  }
}

// Every line fits an 80-column screen, a PC-98's under TYPE included: in
// Shift_JIS a double-byte character takes two columns and a single byte
// one, so its columns are its bytes. (sjis() fails the run on a character
// that code page 932 lacks.)
TEST_P(GuideTest, EveryLineIsShiftJisOfAtMost78Columns) {
  for (const std::string& line : guide_lines(GetParam())) {
    EXPECT_LE(sjis(line).size(), 78u) << line;
  }
}

// README.md has the same table, under "## Undo a patch": rows of
// "| `message` | changed | backup |", with PATH for the path (BACKUP in
// the warning that names the backup) and N for the block number.
TEST(Readme, RestoreTableTellsOfEveryMessage) {
  const std::regex row_pattern("^\\| `(.+)` \\| (\\S+) \\| (\\S+) \\|$");
  std::vector<RestoreRow> rows;
  bool inside = false;
  for (const std::string& line : document_lines(KANAWARP_README)) {
    if (starts_with(line, "## ")) inside = line == "## Undo a patch";
    std::smatch match;
    if (inside && std::regex_match(line, match, row_pattern)) {
      rows.push_back(
          {replaced(replaced(replaced(match[1], "PATH", "%s"), "BACKUP", "%s"),
                    "第N", "第%d"),
           match[2], match[3]});
    }
  }
  EXPECT_FALSE(rows.empty()) << "no restore table in " << KANAWARP_README;
  expect_restore_row_for_every_message(
      rows, {{"no", "maybe", "yes"}, {"no", "yes"}}, false, true,
      KANAWARP_README);
}

// CI's first step is README.md's test command (under "## Build it", the
// block after "Build it and run every test:"), word for word, what it
// installs included, so that the command a user runs is the one CI keeps
// working.
TEST(Readme, TestCommandIsTheFirstStepOfCi) {
  const std::vector<std::string> readme = document_lines(KANAWARP_README);
  std::string command;
  for (size_t i = 0; i + 2 < readme.size() && command.empty(); ++i) {
    if (readme[i] == "Build it and run every test:" && readme[i + 1].empty() &&
        readme[i + 2] == "```" && i + 3 < readme.size()) {
      command = readme[i + 3];
    }
  }
  ASSERT_FALSE(command.empty()) << "no test command in " << KANAWARP_README;
  std::string first_step;
  for (const std::string& line : document_lines(KANAWARP_CI_RUN)) {
    if (starts_with(line, "apt-get update && ")) {
      first_step = line;
      break;
    }
  }
  EXPECT_EQ(first_step, command + " || exit 1");
}

INSTANTIATE_TEST_SUITE_P(BothSystems, GuideTest, testing::ValuesIn(GUIDES),
                         ByCaseName{});

}  // namespace
