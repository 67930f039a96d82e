#include "tests/support/run_checks.h"

#include <cstring>

#include "backup/backup_name.h"
#include "tests/support/test_support.h"

namespace {

bool is_block_number(const std::string& text) {
  if (text.empty() || text.size() > 10 || text[0] == '0') return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool matches_row(const std::string& error_text, const char* row_text,
                 const std::string& shown_path) {
  const char* number = std::strstr(row_text, "%d");
  if (number == nullptr) {
    return error_text == formatted(row_text, shown_path);
  }
  // The block number may have any count of digits: the text around it
  // must match, and between them stands a number.
  const std::string before =
      formatted(std::string(row_text, number).c_str(), shown_path);
  const std::string after = formatted(number + 2, shown_path);
  if (error_text.size() < before.size() + after.size()) return false;
  if (error_text.compare(0, before.size(), before) != 0) return false;
  if (error_text.compare(error_text.size() - after.size(), after.size(),
                         after) != 0) {
    return false;
  }
  return is_block_number(error_text.substr(
      before.size(), error_text.size() - before.size() - after.size()));
}

}  // namespace

std::string backup_time_warning(const std::string& typed_path) {
  const std::string shown = upper_cased(typed_path);
  char name[BACKUP_NAME_CAPACITY];
  if (make_backup_name(shown.c_str(), native_path_encoding(shown.c_str()),
                       BACKUP_EXT, NATIVE_PATH_SYNTAX, name,
                       sizeof name) != 0) {
    return "";
  }
  return formatted(BACKUP_TIME_WARNING, name);
}

Message reported_message(const std::string& full_error_text,
                         const std::string& typed_path) {
  const std::string warning = backup_time_warning(typed_path);
  const std::string error_text =
      full_error_text.rfind(warning, 0) == 0
          ? full_error_text.substr(warning.size())
          : full_error_text;
  const std::string shown = upper_cased(typed_path);
  for (int m = static_cast<int>(Message::wildcard_in_path);
       m <= static_cast<int>(Message::patched); ++m) {
    const Message message = static_cast<Message>(m);
    if (matches_row(error_text, outcome_row(message).text, shown)) {
      return message;
    }
  }
  return Message::none;
}

std::string check_report(const fake::FakePlatform& fs,
                         const std::string& typed_path, int status,
                         Message* message) {
  *message = reported_message(fs.standard_error, typed_path);
  if (*message == Message::none) {
    return "standard error holds no single outcome message: \"" +
           fs.standard_error + "\"";
  }
  size_t error_writes = 0;
  bool warned = false;
  for (const fake::StreamWrite& write : fs.stream_writes) {
    if (write.stream != platform::OutputStream::standard_error) continue;
    if (error_writes == 0 && write.text == backup_time_warning(typed_path)) {
      warned = true;
      continue;
    }
    ++error_writes;
  }
  if (error_writes != 1 || fs.stream_writes.back().stream !=
                               platform::OutputStream::standard_error) {
    return "the message is not the one last thing written";
  }
  if (warned && restore_facts(*message).backup_made == false) {
    return "a backup-time warning from a run that made no backup";
  }
  if (status != outcome_row(*message).status) {
    return "status " + std::to_string(status) + " for a message of status " +
           std::to_string(outcome_row(*message).status);
  }
  if (fs.open_handle_count() != 0) return "a file was left open";
  return "";
}

// One row for every outcome, in the order of Message, interrupted
// included: a run that an interrupt stopped prints no message and so has
// no row in the documents, but the interrupt sweep judges it by its row.
const RestoreFactsRow RESTORE_FACTS[] = {
    // Before the backup: the checks, and identification.
    {Message::none, {DictionaryAfter::unchanged, false}},
    {Message::wildcard_in_path, {DictionaryAfter::unchanged, false}},
    {Message::backup_name_given, {DictionaryAfter::unchanged, false}},
    {Message::invalid_path, {DictionaryAfter::unchanged, false}},
    {Message::write_protected, {DictionaryAfter::unchanged, false}},
    {Message::not_readable, {DictionaryAfter::unchanged, false}},
    {Message::cannot_open, {DictionaryAfter::unchanged, false}},
    {Message::id_unreadable, {DictionaryAfter::unchanged, false}},
    {Message::not_a_dictionary, {DictionaryAfter::unchanged, false}},
    {Message::already_patched, {DictionaryAfter::unchanged, false}},
    {Message::no_free_space, {DictionaryAfter::unchanged, false}},
    // An unfinished backup is removed.
    {Message::backup_failed, {DictionaryAfter::unchanged, false}},
    {Message::id_rewrite_failed, {DictionaryAfter::may_be_changed, true}},
    {Message::header_unreadable, {DictionaryAfter::may_be_changed, true}},
    {Message::index_start_unreadable, {DictionaryAfter::may_be_changed, true}},
    {Message::index_entry_unreachable, {DictionaryAfter::may_be_changed, true}},
    {Message::index_entry_unreadable, {DictionaryAfter::may_be_changed, true}},
    {Message::shift_unreachable, {DictionaryAfter::may_be_changed, true}},
    {Message::shift_unreadable, {DictionaryAfter::may_be_changed, true}},
    {Message::shift_write_failed, {DictionaryAfter::may_be_changed, true}},
    {Message::patched, {DictionaryAfter::patched, true}},
    // Stopped before the dictionary changed, its unfinished backup removed.
    {Message::interrupted, {DictionaryAfter::unchanged, false}},
};
const size_t RESTORE_FACTS_COUNT =
    sizeof RESTORE_FACTS / sizeof RESTORE_FACTS[0];

RestoreFacts restore_facts(Message message) {
  for (const RestoreFactsRow& row : RESTORE_FACTS) {
    if (row.message == message) return row.facts;
  }
  // No row: facts no run can leave, so that every check that reads them
  // fails (RestoreFacts.GiveEveryOutcomeOneRow names the missing row).
  return {DictionaryAfter::patched, true};
}

std::string check_restore_facts(const fake::FakePlatform& fs, Message message,
                                const std::string& dictionary,
                                const std::string& backup,
                                const fake::Bytes& original,
                                const fake::Bytes* old_backup) {
  const RestoreFacts facts = restore_facts(message);
  const std::string after =
      " after " + readable_utf8(outcome_row(message).text);
  if (facts.dictionary == DictionaryAfter::unchanged &&
      fs.bytes_of(dictionary) != original) {
    return "the dictionary was changed" + after;
  }
  const bool backup_whole =
      fs.exists(backup) && fs.bytes_of(backup) == original;
  if (facts.backup_made && !backup_whole) return "no whole backup" + after;
  const bool backup_as_found =
      old_backup == nullptr
          ? !fs.exists(backup)
          : !fs.exists(backup) || fs.bytes_of(backup) == *old_backup;
  // A run that stopped once its backup was in place (its folder's sync
  // failed, or an interrupt came before the hold) leaves it: a copy of the
  // dictionary as it still is, whose copying back changes nothing.
  const bool backup_of_unchanged =
      backup_whole && fs.bytes_of(dictionary) == original;
  if (!facts.backup_made && !backup_as_found && !backup_of_unchanged) {
    return "a backup was made" + after;
  }
  return "";
}
