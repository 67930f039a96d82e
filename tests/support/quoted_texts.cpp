#include "tests/support/quoted_texts.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>

#include "tests/support/run_checks.h"
#include "tests/support/test_support.h"
#include "text/texts.h"

namespace {

// A message as a document shows it: without the line feeds around it.
std::string without_line_feeds(const std::string& text) {
  size_t first = text.find_first_not_of('\n');
  size_t last = text.find_last_not_of('\n');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

std::string without_leading_blanks(std::string text) {
  text.erase(0, text.find_first_not_of(' '));
  return text;
}

}  // namespace

namespace {

// Pairs each message of the program with the one entry of `texts` (UTF-8)
// that is the message as `quoted_form` makes it of the message's own text,
// without its line feeds, and calls `check` with the pair. Adds a failure
// for a message that is quoted never or twice, and for an entry that is no
// message. The backup-time warning (no outcome: the run goes on) is one
// more, whose entry goes to `check_warning`. With `check_msdos`, the message that KANAWARP.COM's start-up
// alone prints (no outcome of a run) is one more, whose entry goes to
// `check_msdos`.
void match_every_message_once(
    const std::vector<std::string>& texts, const std::string& where,
    const std::function<std::string(const std::string&)>& quoted_form,
    const std::function<void(Message, size_t)>& check,
    const std::function<void(size_t)>& check_warning,
    const std::function<void(size_t)>& check_msdos) {
  std::vector<bool> used(texts.size(), false);
  // The one entry that quotes `text`, or texts.size() after a failure.
  auto find_once = [&](const char* text) {
    const std::string wanted = quoted_form(without_line_feeds(text));
    size_t found = texts.size();
    for (size_t i = 0; i < texts.size(); ++i) {
      if (sjis(texts[i]) != wanted) continue;
      EXPECT_EQ(found, texts.size()) << where << " quotes twice: " << texts[i];
      found = i;
    }
    if (found == texts.size()) {
      ADD_FAILURE() << "not in " << where << ": " << readable_utf8(wanted);
    } else {
      used[found] = true;
    }
    return found;
  };
  // Message::patched is the last outcome.
  for (int m = static_cast<int>(Message::none) + 1;
       m <= static_cast<int>(Message::patched); ++m) {
    const Message message = static_cast<Message>(m);
    const size_t found = find_once(outcome_row(message).text);
    if (found < texts.size()) check(message, found);
  }
  {
    const size_t found = find_once(BACKUP_TIME_WARNING);
    if (found < texts.size()) check_warning(found);
  }
  if (check_msdos) {
    const size_t found = find_once(OLD_PROCESSOR_MESSAGE);
    if (found < texts.size()) check_msdos(found);
  }
  for (size_t i = 0; i < texts.size(); ++i) {
    EXPECT_TRUE(used[i]) << where
                         << " quotes what is no message of the program: "
                         << texts[i];
  }
}

std::string as_it_is(const std::string& text) { return text; }

std::string without_path(const std::string& text) {
  for (const char* with_blank : {"%s ", " %s"}) {
    const size_t at = text.find(with_blank);
    if (at != std::string::npos) return std::string(text).erase(at, 3);
  }
  return text;
}

}  // namespace

void expect_every_message_quoted_once(const std::vector<QuotedMessage>& quoted,
                                      const std::string& where,
                                      bool with_msdos_messages) {
  std::vector<std::string> texts;
  for (const QuotedMessage& entry : quoted) texts.push_back(entry.text);
  std::function<void(size_t)> check_msdos;
  if (with_msdos_messages) {
    // The start-up ends with status 1 after its message.
    check_msdos = [&](size_t i) {
      EXPECT_EQ(quoted[i].status, 1) << where << ": " << quoted[i].text;
    };
  }
  match_every_message_once(
      texts, where, as_it_is,
      [&](Message message, size_t i) {
        EXPECT_EQ(quoted[i].status, outcome_row(message).status & 0xFF)
            << where << ": " << quoted[i].text;
      },
      // The warning has no status of its own: the run goes on.
      [&](size_t i) {
        EXPECT_EQ(quoted[i].status, -1) << where << ": " << quoted[i].text;
      },
      check_msdos);
}

void expect_restore_row_for_every_message(const std::vector<RestoreRow>& rows,
                                          const RestoreWords& words,
                                          bool path_left_out,
                                          bool with_msdos_messages,
                                          const std::string& where) {
  std::vector<std::string> texts;
  for (const RestoreRow& row : rows) texts.push_back(row.text);
  auto expect_facts = [&](size_t i, RestoreFacts facts) {
    EXPECT_EQ(rows[i].dictionary,
              words.dictionary[static_cast<int>(facts.dictionary)])
        << where << ": " << rows[i].text;
    EXPECT_EQ(rows[i].backup, words.backup[facts.backup_made ? 1 : 0])
        << where << ": " << rows[i].text;
  };
  std::function<void(size_t)> check_msdos;
  if (with_msdos_messages) {
    // The start-up opens nothing.
    check_msdos = [&](size_t i) {
      expect_facts(i, {DictionaryAfter::unchanged, false});
    };
  }
  match_every_message_once(
      texts, where + "'s restore table",
      path_left_out ? without_path : as_it_is,
      [&](Message message, size_t i) {
        expect_facts(i, restore_facts(message));
      },
      // The backup is whole, with the time of the copy, and the patch goes
      // on.
      [&](size_t i) { expect_facts(i, {DictionaryAfter::patched, true}); },
      check_msdos);
}

const char* const READING_TABLE_LABELS[4] = {"変換後読み", "単独の読み",
                                             "読みの先頭", "登録時読み"};

bool is_usage_text_line(const std::string& row) {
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
  EXPECT_FALSE(lines.empty()) << "cannot read " << path;
  return lines;
}
