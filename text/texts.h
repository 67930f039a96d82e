// Every text kanawarp prints, compares with or writes, as Shift_JIS bytes.
// The bytes themselves live in texts.cpp.
#pragma once

#include <cstddef>

// The outcomes a run can end in; each has one message and one exit status.
enum class Message {
  none,  // the stage passed; nothing to report
  wildcard_in_path,
  backup_name_given,
  invalid_path,
  write_protected,
  not_readable,
  cannot_open,
  id_unreadable,
  not_a_dictionary,
  already_patched,
  no_free_space,
  backup_failed,
  id_rewrite_failed,
  header_unreadable,
  index_start_unreadable,
  index_entry_unreachable,
  index_entry_unreadable,
  shift_unreachable,
  shift_unreadable,
  shift_write_failed,
  patched,
  // An interrupt stopped the run before the dictionary changed. No
  // message: the system ends the process its own way.
  interrupted,
};

struct OutcomeRow {
  const char* text;  // "%s" stands for the path, "%d" for the block number
  int status;        // the value handed to the process exit; -1 shows as 255
};

const OutcomeRow& outcome_row(Message message);

// "1.20", cut from the revision keyword the program carries.
const char* version_text();

// The options that ask what the program is instead of naming a dictionary,
// each matched whole and byte for byte.
extern const char HELP_OPTION[];        // "--help"
extern const char SHORT_HELP_OPTION[];  // "-h"
extern const char VERSION_OPTION[];     // "--version"
extern const char SLASH_HELP_OPTION[];  // "/?"
// The answer to VERSION_OPTION, with the version for "%s".
extern const char VERSION_LINE[];  // "kanawarp %s\n"

// The usage text, in the pieces it is written in: the title line is
// TITLE_PREFIX (with the version for "%s"), TITLE_SUBTITLE and a line end.
extern const char TITLE_PREFIX[];
extern const char TITLE_SUBTITLE[];
extern const char* const USAGE_LINES[];
extern const size_t USAGE_LINE_COUNT;

// The progress lines of the patch, as templates for format_text().
extern const char INDEX_START_LINE[];  // "INDEX START: 0x%08lX\n"
extern const char BLOCK_TEXT[];        // "BLOCK #%03d : 0x%08lX  "
extern const char SHIFT_TEXT[];        // "( YOMI SHIFT : 0x%04hX "
extern const char NEW_SHIFT_TEXT[];    // "-> 0x%04hX )\n"
extern const char UNCHANGED_TEXT[];    // ")\n"
extern const char EXTENDED_BLOCKS_NOTICE[];

// The warning of a backup put in place with every byte of the dictionary
// but not its last-write time, which the drive did not keep; "%s" stands
// for the backup's path as messages show paths. The run goes on.
extern const char BACKUP_TIME_WARNING[];

// The identification record's texts, without terminators.
extern const unsigned char GENUINE_ID[15];  // "ATOK8変換用辞書"
extern const unsigned char ID_MARK[4];      // "ちん"

// On MS-DOS, what the start-up of KANAWARP.COM prints on a processor older
// than the 80386 before it ends with status 1. Its own 8086 code finds the
// text by this name, hence the C linkage.
extern "C" const char OLD_PROCESSOR_MESSAGE[];
