/*
 * Compares texts quoted in documents with the program's own message and usage tables. Both table
 * checks walk the messages after Message::none up to Message::patched, look for each one among the
 * document's rows, mark the row that matched, and then report rows that no message claimed, so
 * gaps show in both directions. Failures are non-fatal, so one run lists every mismatch. Document
 * texts go through sjis() before they are compared, because the program's tables are matched in
 * that encoding.
 */
#include "tests/quoted_texts.h"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/run_checks.h"
#include "tests/test_support.h"
#include "text/texts.h"

namespace {

// A message as a document shows it: without the line feeds around it.
std::string without_line_feeds(const std::string& text) {
  // For "\nAB\n", first is 1 and last is 2, so two characters are kept; line feeds inside the text
  // stay. Text of line feeds alone, or none at all, gives "".
  size_t first = text.find_first_not_of('\n');
  size_t last = text.find_last_not_of('\n');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string without_leading_blanks(std::string text) {
  // With nothing but blanks the search gives npos, and erase then empties the string.
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

}  // namespace

void expect_every_message_quoted_once(const std::vector<QuotedMessage>& quoted,
                                      const std::string& where) {
  std::vector<bool> used(quoted.size(), false);
  // Message::patched is the last outcome.
  for (int m = static_cast<int>(Message::none) + 1;
       m <= static_cast<int>(Message::patched); ++m) {
    const OutcomeRow& row = outcome_row(static_cast<Message>(m));
    const std::string wanted = without_line_feeds(row.text);
    // quoted.size() stands for "not found yet", as no valid index can equal it.
    size_t found = quoted.size();
    for (size_t i = 0; i < quoted.size(); ++i) {
      if (sjis(quoted[i].text) != wanted) continue;
      EXPECT_EQ(found, quoted.size())
          << where << " quotes twice: " << quoted[i].text;
      found = i;
    }
    if (found == quoted.size()) {
      ADD_FAILURE() << "not in " << where << ": " << readable_utf8(wanted);
      continue;
    }
    used[found] = true;
    // A process's exit status keeps only its low eight bits, so a row status of -1 is expected in
    // the document as 255.
    EXPECT_EQ(quoted[found].status, row.status & 0xFF)
        << where << ": " << quoted[found].text;
  }
  for (size_t i = 0; i < quoted.size(); ++i) {
    EXPECT_TRUE(used[i]) << where
                         << " quotes what is no message of the program: "
                         << quoted[i].text;
  }
}

namespace {

// Takes one blank out along with "%s", so no stray blank remains: "a %s b" becomes "a b", and "a
// %s" becomes "a". A "%s" with no blank beside it stays.
std::string without_path(std::string text) {
  for (const char* with_blank : {"%s ", " %s"}) {
    const size_t at = text.find(with_blank);
    if (at != std::string::npos) return text.erase(at, 3);
  }
  return text;
}

}  // namespace

void expect_restore_row_for_every_message(const std::vector<RestoreRow>& rows,
                                          const RestoreWords& words,
                                          bool path_left_out,
                                          const std::string& where) {
  std::vector<bool> used(rows.size(), false);
  for (int m = static_cast<int>(Message::none) + 1;
       m <= static_cast<int>(Message::patched); ++m) {
    const Message message = static_cast<Message>(m);
    std::string wanted = without_line_feeds(outcome_row(message).text);
    if (path_left_out) wanted = without_path(wanted);
    size_t found = rows.size();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (sjis(rows[i].text) != wanted) continue;
      EXPECT_EQ(found, rows.size())
          << where << "'s restore table lists twice: " << rows[i].text;
      found = i;
    }
    if (found == rows.size()) {
      ADD_FAILURE() << "not in " << where
                    << "'s restore table: " << readable_utf8(wanted);
      continue;
    }
    used[found] = true;
    const RestoreFacts facts = restore_facts(message);
    // The enum's value is the index, so the order of words.dictionary must follow that of the
    // enum; backup words are "not made" at 0, "made" at 1.
    EXPECT_EQ(rows[found].dictionary,
              words.dictionary[static_cast<int>(facts.dictionary)])
        << where << ": " << rows[found].text;
    EXPECT_EQ(rows[found].backup, words.backup[facts.backup_made ? 1 : 0])
        << where << ": " << rows[found].text;
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_TRUE(used[i]) << where << "'s restore table lists what is no "
                         << "message of the program: " << rows[i].text;
  }
}

const char* const READING_TABLE_LABELS[4] = {"変換後読み", "単独の読み",
                                             "読みの先頭", "登録時読み"};

bool is_usage_text_line(const std::string& row) {
  // Indentation is ignored on both sides, and the line feed is added back because the usage lines
  // are compared with theirs.
  const std::string wanted = without_leading_blanks(sjis(row)) + "\n";
  for (size_t i = 0; i < USAGE_LINE_COUNT; ++i) {
    if (without_leading_blanks(USAGE_LINES[i]) == wanted) return true;
  }
  return false;
}

std::vector<std::string> document_lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // A missing file and an empty one both fail here, yet the caller still receives the empty list.
  EXPECT_FALSE(lines.empty()) << "cannot read " << path;
  return lines;
}
