// Judges of a finished run on the fake platform, shared by the failure
// sweep and the fuzzer. Each returns "" when all is well, otherwise what
// is wrong, for the failure report.
#pragma once

#include <cstddef>
#include <string>

#include "tests/support/fake_platform.h"
#include "text/texts.h"

// The warning that a run on `typed_path` gives when its backup is whole but
// the drive did not keep its time, as it names the backup.
std::string backup_time_warning(const std::string& typed_path);

// The outcome-table message that `error_text` is, byte for byte, for a run
// on `typed_path` (with any block number from 1 where the text has one),
// after the backup-time warning where that comes first; Message::none when
// it is none of them.
Message reported_message(const std::string& error_text,
                         const std::string& typed_path);

// What a run that ended with a message has done to the files, as the
// documents' tables of what to restore tell it.
enum class DictionaryAfter {
  unchanged,
  may_be_changed,  // the mark, and perhaps the new reading shift
  patched,
};
struct RestoreFacts {
  DictionaryAfter dictionary;
  bool backup_made;  // a complete NAME.BAK, made by this run
};
struct RestoreFactsRow {
  Message message;
  RestoreFacts facts;
};
// One row for every outcome, Message::interrupted included.
extern const RestoreFactsRow RESTORE_FACTS[];
extern const size_t RESTORE_FACTS_COUNT;
RestoreFacts restore_facts(Message message);

// The dictionary and the backup a run left are as restore_facts(message)
// says: `original` is the dictionary as the run found it, `old_backup` the
// file under the backup's name then (nullptr: none).
std::string check_restore_facts(const fake::FakePlatform& fs, Message message,
                                const std::string& dictionary,
                                const std::string& backup,
                                const fake::Bytes& original,
                                const fake::Bytes* old_backup);

// Standard error holds exactly one outcome-table message, written in one
// piece after everything else (the backup-time warning, in a piece of its
// own, may come before it), and `status` is that message's status.
// `message` receives the message found.
std::string check_report(const fake::FakePlatform& fs,
                         const std::string& typed_path, int status,
                         Message* message);
