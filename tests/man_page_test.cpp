// The manual pages, English and Japanese, quote the program's texts; these
// tests hold both to them, so that a changed message cannot leave a page
// behind. A page is UTF-8 roff: its text is read with the escapes it uses
// resolved, then converted to Shift_JIS and compared with the bytes in
// text/texts.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/quoted_texts.h"
#include "tests/support/test_support.h"

namespace {

// The sections of both pages, in order, by their English and Japanese
// names.
enum Section {
  NAME,
  SYNOPSIS,
  DESCRIPTION,
  OPTIONS,
  FILES,
  EXIT_STATUS,
  DIAGNOSTICS,
  ENCODING,
  RECOVERY,
  EXAMPLES,
  SEE_ALSO,
  SECTION_COUNT
};

struct Page {
  const char* name;
  const char* path;
  // How the body of a DIAGNOSTICS entry gives its exit status.
  const char* status_pattern;
  const char* sections[SECTION_COUNT];
  // The words of the restore table in RECOVERY.
  RestoreWords restore_words;
};

void PrintTo(const Page& page, std::ostream* out) { *out << page.name; }

const Page PAGES[] = {
    {"English",
     KANAWARP_MAN_DIR "/man1/kanawarp.1",
     "Exit status ([0-9]+)",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "EXIT STATUS",
      "DIAGNOSTICS", "ENCODING", "RECOVERY", "EXAMPLES", "SEE ALSO"},
     {{"no", "maybe", "yes"}, {"no", "yes"}}},
    {"Japanese",
     KANAWARP_MAN_DIR "/ja/man1/kanawarp.1",
     "終了ステータス ([0-9]+)",
     {"名前", "書式", "説明", "オプション", "ファイル", "終了ステータス",
      "診断", "文字コード", "元に戻す方法", "例", "関連項目"},
     {{"なし", "可能性あり", "あり"}, {"なし", "あり"}}},
};

std::vector<std::string> page_lines(const Page& page) {
  return document_lines(page.path);
}

bool is_request(const std::string& line) {
  return !line.empty() && (line[0] == '.' || line[0] == '\'');
}

// The lines of one section, from its .SH line to the next.
std::vector<std::string> section(const std::vector<std::string>& lines,
                                 const std::string& name) {
  std::vector<std::string> body;
  bool inside = false;
  for (const std::string& line : lines) {
    if (line.rfind(".SH", 0) == 0) {
      inside = line == ".SH " + name || line == ".SH \"" + name + "\"";
    } else if (inside) {
      body.push_back(line);
    }
  }
  EXPECT_FALSE(body.empty()) << "no section " << name;
  return body;
}

// The escapes the page uses, with the text each stands for. Font changes
// stand for nothing but end or start a placeholder.
struct Escape {
  const char* name;  // after the backslash
  const char* text;
};
const Escape ESCAPES[] = {
    {"&", ""},    {"-", "-"},   {" ", " "},   {"~", " "},   {"e", "\\"},
    {"(aq", "'"}, {"(ha", "^"}, {"(lq", "“"}, {"(rq", "”"},
};
const char* const ROMAN_FONTS[] = {"fB", "fR", "fP"};

bool starts_with(const std::string& text, size_t at, const char* prefix) {
  return text.compare(at, std::strlen(prefix), prefix) == 0;
}

// The text of roff input lines as printed, in UTF-8. Italic words are the
// page's placeholders: PATH stands for "%s" (BACKUP too, in the warning
// that names the backup), N for "%d". An escape the page
// is not expected to use fails the test rather than being guessed at.
std::string roff_text(const std::vector<std::string>& input) {
  std::string text;
  std::string italic_word;
  bool italic = false;
  auto end_italic = [&](const std::string& line) {
    if (!italic) return;
    if (italic_word == "PATH" || italic_word == "BACKUP") {
      text += "%s";
    } else if (italic_word == "N") {
      text += "%d";
    } else {
      ADD_FAILURE() << "italic \"" << italic_word
                    << "\" is no placeholder in: " << line;
    }
    italic_word.clear();
    italic = false;
  };
  for (size_t n = 0; n < input.size(); ++n) {
    const std::string& line = input[n];
    bool joined = false;  // \c at the end: no blank before the next line
    for (size_t i = 0; i < line.size(); ++i) {
      std::string piece(1, line[i]);
      if (line[i] == '\\') {
        size_t at = i + 1;
        const Escape* escape = nullptr;
        for (const Escape& candidate : ESCAPES) {
          if (starts_with(line, at, candidate.name)) escape = &candidate;
        }
        bool roman = false;
        for (const char* font : ROMAN_FONTS) {
          roman = roman || starts_with(line, at, font);
        }
        if (escape != nullptr) {
          piece = escape->text;
          i += std::strlen(escape->name);
        } else if (roman || starts_with(line, at, "fI")) {
          end_italic(line);
          italic = !roman;
          i += 2;
          continue;
        } else if (at + 1 == line.size() && line[at] == 'c') {
          joined = true;
          break;
        } else {
          ADD_FAILURE() << "unexpected escape in: " << line;
          return text;
        }
      }
      (italic ? italic_word : text) += piece;
    }
    end_italic(line);
    if (!joined && n + 1 < input.size()) text += ' ';
  }
  return text;
}

using Diagnostic = QuotedMessage;

// Every entry of DIAGNOSTICS: a .TP tag holding the message as printed,
// and a body that tells the exit status as the page's pattern has it.
std::vector<Diagnostic> page_diagnostics(const Page& page) {
  const std::vector<std::string> lines =
      section(page_lines(page), page.sections[DIAGNOSTICS]);
  const std::regex status_pattern(page.status_pattern);
  std::vector<Diagnostic> diagnostics;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(".TP", 0) != 0 || i + 1 >= lines.size()) continue;
    Diagnostic diagnostic;
    diagnostic.text = roff_text({lines[i + 1]});
    std::vector<std::string> body;
    for (size_t j = i + 2; j < lines.size() && lines[j].rfind(".TP", 0) != 0;
         ++j) {
      if (!is_request(lines[j])) body.push_back(lines[j]);
    }
    std::smatch match;
    const std::string body_text = roff_text(body);
    if (std::regex_search(body_text, match, status_pattern)) {
      diagnostic.status = std::stoi(match[1]);
    }
    diagnostics.push_back(diagnostic);
  }
  return diagnostics;
}

// The rows of the tbl table in RECOVERY, after its format and its heading:
// tab-separated, the message last.
std::vector<RestoreRow> restore_rows(const Page& page) {
  const std::vector<std::string> lines =
      section(page_lines(page), page.sections[RECOVERY]);
  std::vector<RestoreRow> rows;
  bool table = false;
  bool format = false;
  bool heading = false;
  for (const std::string& line : lines) {
    if (line.rfind(".TS", 0) == 0) {
      table = format = heading = true;
    } else if (line.rfind(".TE", 0) == 0) {
      table = false;
    } else if (!table || is_request(line) || line == "_") {
      continue;
    } else if (format) {
      format = line.back() != '.';
    } else if (heading) {
      heading = false;
    } else {
      const size_t first_tab = line.find('\t');
      const size_t second_tab = line.find('\t', first_tab + 1);
      if (second_tab == std::string::npos) {
        ADD_FAILURE() << "a row of the table without three cells: " << line;
        continue;
      }
      rows.push_back({roff_text({line.substr(second_tab + 1)}),
                      line.substr(0, first_tab),
                      line.substr(first_tab + 1, second_tab - first_tab - 1)});
    }
  }
  EXPECT_FALSE(rows.empty()) << "no restore table in " << page.path;
  return rows;
}

class ManPage : public testing::TestWithParam<Page> {};

TEST_P(ManPage, HasItsSectionsInOrder) {
  std::vector<std::string> sections;
  for (const std::string& line : page_lines(GetParam())) {
    if (line.rfind(".SH ", 0) == 0) {
      std::string name = line.substr(4);
      if (name.size() >= 2 && name.front() == '"') {
        name = name.substr(1, name.size() - 2);
      }
      sections.push_back(name);
    }
  }
  EXPECT_EQ(sections, std::vector<std::string>(std::begin(GetParam().sections),
                                               std::end(GetParam().sections)));
}

// The table of what to restore gives every message what the run did.
TEST_P(ManPage, RestoreTableTellsOfEveryMessage) {
  expect_restore_row_for_every_message(restore_rows(GetParam()),
                                       GetParam().restore_words, false, false,
                                       GetParam().path);
}

TEST_P(ManPage, DiagnosticsQuoteEveryMessageWithItsStatus) {
  // The pages list no message that KANAWARP.COM alone prints.
  expect_every_message_quoted_once(page_diagnostics(GetParam()),
                                   GetParam().path, false);
}

// The reading table of the page shows the rows of the usage text.
TEST_P(ManPage, ReadingTableRowsAreThoseOfTheUsageText) {
  const std::vector<std::string> lines =
      section(page_lines(GetParam()), GetParam().sections[DESCRIPTION]);
  for (const char* label : READING_TABLE_LABELS) {
    SCOPED_TRACE(label);
    std::string page_row;  // in an example block, as the usage text sets it
    bool example = false;
    for (const std::string& line : lines) {
      if (line.rfind(".EX", 0) == 0) example = true;
      if (line.rfind(".EE", 0) == 0) example = false;
      if (example && line.rfind(label, 0) == 0) page_row = line;
    }
    ASSERT_FALSE(page_row.empty()) << "row missing from the page";
    EXPECT_TRUE(is_usage_text_line(page_row)) << page_row;
  }
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ManPage, testing::ValuesIn(PAGES),
                         ByCaseName{});

// The two pages say the same: the same messages in DIAGNOSTICS, and in the
// restore table, in the same order. (Each has the same sections, above.)
TEST(ManPages, EnglishAndJapaneseHaveTheSameMessages) {
  std::vector<std::string> messages[2];
  std::vector<std::string> restore_messages[2];
  for (int k = 0; k < 2; ++k) {
    for (const Diagnostic& diagnostic : page_diagnostics(PAGES[k])) {
      messages[k].push_back(diagnostic.text);
    }
    for (const RestoreRow& row : restore_rows(PAGES[k])) {
      restore_messages[k].push_back(row.text);
    }
  }
  EXPECT_EQ(messages[0], messages[1]);
  EXPECT_EQ(restore_messages[0], restore_messages[1]);
}

}  // namespace
