// A small MS-DOS made up for the tests, behind the calls of
// platform/dos/dos_calls.h, so that the DOS platform's rules can be tried
// here, those DOSBox does not show among them: the read-only attribute, a
// DOS without the commit call, one file under two names, drives of more
// than 4 GiB.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dos/dos_calls.h"

namespace fake_dos {

struct Entry {
  std::string bytes;
  uint16_t attributes = 0;  // DIRECTORY for a folder
  uint16_t date = 0;
  uint16_t time = 0;
  // Where its directory entry lies, given when the entry is made (or
  // first looked at, for one a test made); a rename in the folder keeps
  // it, as MS-DOS writes the new name into the same entry.
  uint32_t slot = 0;
};

struct Handle {
  std::string name;  // canonical; empty for a device
  uint8_t access = platform::dos::READ_ACCESS;
  uint32_t position = 0;
  // Written since its date and time were last set: the commit and the
  // close then stamp the file with the clock's.
  bool written = false;
  // Made longer through this handle.
  bool grew = false;
};

// The error of a call made to fail: a general failure, which says nothing
// of the file.
constexpr platform::dos::Error FAULT = 0x1F;

// The answers of an INT 24h handler to a critical error that DOS plays
// here; KANAWARP.COM's answers Fail (tests/cmake/dos_tests.cmake checks its
// bytes). Fail fails the call with its own error.
constexpr uint8_t CRITICAL_ERROR_IGNORE = 0;
constexpr uint8_t CRITICAL_ERROR_FAIL = 3;
constexpr platform::dos::Error FAILED_ON_CRITICAL_ERROR = 0x53;

// What MS-DOS 4.00 lost of a file: one cluster of its FAT16 disk.
constexpr size_t LOST_CLUSTER = 4096;

// The date and time of the clock, which a written file gets.
constexpr uint16_t CLOCK_DATE = 0x5B94;
constexpr uint16_t CLOCK_TIME = 0x7A00;

struct Dos {
  // By canonical name: upper case, "\" between folders, "C:\" in front of
  // a name without drive.
  std::map<std::string, Entry> entries;
  // Names that lead to another entry, as a drive made with SUBST does.
  std::map<std::string, std::string> other_names;
  // Open handles; 0 to 2 start on the console.
  std::map<uint16_t, Handle> handles;
  // What went to the console through each handle.
  std::map<uint16_t, std::string> console;
  bool knows_commit = true;
  // The system file table can be read from the program's handle table
  // (DOS 3.1 and later); an emulator whose DOS keeps its files elsewhere
  // leaves it empty.
  bool keeps_file_table = true;
  // FreeDOS keeps the table's entries but not where each file's directory
  // entry lies: those fields stay 0.
  bool file_table_tells_places = true;
  // A FAT driver that resolves "FILE\\anything" to FILE itself, for every
  // call that takes a path but TRUENAME, as DOSBox-X's does.
  bool resolves_through_files = false;
  uint32_t next_slot = 1;
  bool knows_true_name = true;  // 60h, from DOS 3.0
  // The ranges of the lead bytes that 6300h gives, pairs of the first and
  // the last byte: Shift_JIS's, as on a PC-98 or DOS/V in Japanese; none on
  // an IBM PC's DOS in English, and on a DOS that does not know the call.
  std::vector<uint8_t> lead_byte_ranges = {0x81, 0x9F, 0xE0, 0xFC};
  platform::dos::DiskSpace space = {8, 1000, 512};
  bool space_refused = false;  // 36h answers that the drive is invalid
  // What files may still grow by. A write past it moves what fits, no
  // byte once the disk is full, and reports no error: that is how DOS
  // answers a full disk.
  uint32_t room = UINT32_MAX;
  // How the console answers a write.
  enum class ConsoleWrites { take_all, fail, move_nothing };
  ConsoleWrites console_writes = ConsoleWrites::take_all;
  // "commit 5", "duplicate 5", "space 3", "create C:\A.KW$",
  // "rename C:\A.KW$ C:\A.BAK", "reset"
  std::vector<std::string> calls;
  // Read and write calls (3Fh, 40h), on files and devices alike.
  unsigned reads = 0;
  unsigned writes = 0;
  // Each read of a file: where in the file it started, and the bytes asked.
  struct Read {
    uint32_t position;
    uint16_t size;
  };
  std::vector<Read> file_reads;
  // A program that writes on where nothing moves would run for ever: the
  // made-up DOS ends it past this many writes.
  unsigned most_writes = 100000;

  // Memory, in paragraphs. The program starts with all of it, as a .COM
  // program does; what lies past its own segment DOS can give once the
  // program has made its block that small.
  bool program_holds_all_memory = true;
  uint32_t paragraphs_past_program = 0x8000;  // 512 KiB
  // Given out, by segment, one after the other past the program's block,
  // each behind a paragraph of DOS's own (its memory control block). The
  // last one may grow into what is free past it.
  std::map<uint16_t, std::string> blocks;
  // Far reads and writes whose bytes cross a 64 KiB boundary of memory,
  // which a DOS disk driver moves in three requests, the sector across it
  // through a buffer of its own: DMA cannot cross one.
  unsigned far_transfers_across_64k = 0;

  // MS-DOS 4.00 on a FAT16 disk: every write answered in full, and a file
  // written through a handle recorded one cluster short when it is
  // closed, its last bytes lost.
  bool loses_last_cluster = false;
  // A read from this position on moves no byte, as a file cut short
  // answers however long it was when opened.
  uint32_t reads_end_at = UINT32_MAX;
  // A folder of the host, as DOSBox and DOSBox-X mount one: 57h/01h
  // answers as if it set the stamp and sets nothing, so a file written
  // keeps the clock's.
  bool keeps_no_time = false;

  // Every INT 21h call is counted. At call `break_at` (0: none) the user
  // presses Control-C: DOS calls the program's INT 23h handler, which
  // notes it, and makes the call as if nothing had happened. Call
  // `fail_at` (0: none) does nothing and answers FAULT (a call with no
  // answer, such as 0Dh, just does nothing).
  unsigned call_count = 0;
  unsigned break_at = 0;
  unsigned fail_at = 0;
  bool break_noted = false;
  // The delete or rename made to fail at `fail_at` does its work all the
  // same, as DOS does when a disk error while it writes the directory is
  // answered Fail after the entry has changed.
  bool failed_call_done = false;
  // What 43h answers for a name that is not there: 2, or 3 as a network
  // redirector answers (DOS's numbers, not the platform's).
  platform::dos::Error missing_name_error = 2;
  int ended_with = -1;  // the status of 4Ch, when the program called it

  // At call `critical_error_at` (0: none), a read or a write of a file
  // meets sectors that cannot be read or written, and DOS takes the
  // handler's answer `critical_error_answer`: Fail, or Ignore, where DOS
  // goes on as if they had moved: the file grows as written, its bytes
  // stay as they were, and what is read is what the buffer held.
  unsigned critical_error_at = 0;
  uint8_t critical_error_answer = CRITICAL_ERROR_FAIL;
  // The numbers of the calls that read or wrote a file.
  std::vector<unsigned> file_transfers;

  Dos();
};

// The segment the program runs in.
// The segment the program runs in: where a DOS with its drivers and
// shell loaded may start it, on no 64 KiB boundary.
constexpr uint16_t PROGRAM_SEGMENT = 0x0B2F;

// The DOS every call goes to; each test makes a fresh one.
Dos& dos();

// Counts a DOS call, and notes Control-C at the one it is pressed at.
// True for the call made to fail.
bool note_call();

// The canonical name of `path`, as TRUENAME gives it.
std::string canonical(const std::string& path);

// The entry a call on `path` reaches: its canonical name, or, on a FAT
// driver that resolves through files, the first file on its way.
std::string reached(const std::string& path);

}  // namespace fake_dos
