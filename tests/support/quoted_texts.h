// Checks that a document quoting the program's texts (a manual page, a
// guide) quotes them as they are: every message once, with its exit
// status, and the rows of the usage text's reading table.
#pragma once

#include <string>
#include <vector>

// The lines of the document at `path`, without their line feeds; a
// failure is added when it cannot be read or is empty.
std::vector<std::string> document_lines(const std::string& path);

// A message as a document quotes it: UTF-8, "%s" for the path and "%d" for
// the block number, and the exit status the document gives it (-1: none).
struct QuotedMessage {
  std::string text;
  int status = -1;
};

// Adds a failure for each message of the program that `quoted` leaves out,
// quotes twice or gives another status, and for each entry that is no
// message of the program. `where` names the document in the failures.
// The messages that KANAWARP.COM alone prints count when
// `with_msdos_messages` is set, and are no message of the program else.
void expect_every_message_quoted_once(const std::vector<QuotedMessage>& quoted,
                                      const std::string& where,
                                      bool with_msdos_messages);

// A row of a document's table of what to restore: a message as quoted, as
// above, and the document's words for what the run that printed it did to
// the dictionary and the backup.
struct RestoreRow {
  std::string text;
  std::string dictionary;
  std::string backup;
};

// A document's words for those facts, in the order of DictionaryAfter and
// then for no backup and a backup.
struct RestoreWords {
  const char* dictionary[3];
  const char* backup[2];
};

// Adds a failure for each message of the program that `rows` leaves out,
// lists twice or tells otherwise than restore_facts(), and for each row
// that is no message. Where `path_left_out`, the rows quote the messages
// without the path and the blank beside it. `with_msdos_messages` counts
// the messages that KANAWARP.COM alone prints, as above.
void expect_restore_row_for_every_message(const std::vector<RestoreRow>& rows,
                                          const RestoreWords& words,
                                          bool path_left_out,
                                          bool with_msdos_messages,
                                          const std::string& where);

// The labels that start the four rows of the reading table.
extern const char* const READING_TABLE_LABELS[4];

// Whether `row` (UTF-8) is a line of the usage text, blanks before it
// aside.
bool is_usage_text_line(const std::string& row);
