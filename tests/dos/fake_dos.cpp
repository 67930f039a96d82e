/*
 * Plays MS-DOS in memory, so that code written against the platform::dos calls can run without a
 * real DOS. State lives in the one Dos object that dos() returns: a test sets its switches, the
 * calls change its entries, handles and memory blocks, and the test reads back the result. A path
 * is first turned into a canonical name that keys the entries; an open handle holds that name and
 * looks its entry up again at each use. Calls standing for INT 21h go through note_call() first,
 * whose running number decides where Control-C, a failure or a critical error strikes.
 */
#include "tests/dos/fake_dos.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

namespace fake_dos {

using namespace platform::dos;

namespace {

constexpr uint16_t MOST_HANDLES = 20;

const std::set<std::string> DEVICE_NAMES = {"CON", "NUL", "PRN", "AUX"};

// A device answers to its name in any folder and with any extension.
bool is_device(const std::string& name) {
  size_t start = name.find_last_of("\\:");
  std::string base = name.substr(start == std::string::npos ? 0 : start + 1);
  return DEVICE_NAMES.count(base.substr(0, base.find('.'))) != 0;
}

// The pointer leads into the handle map and holds until that handle is erased; adding other
// handles does not move it.
Handle* find_handle(uint16_t number) {
  auto found = dos().handles.find(number);
  return found != dos().handles.end() ? &found->second : nullptr;
}

// Gives out the lowest free number, as DOS does: with 0 to 2 on the console the first file gets 3,
// and after 3 is closed the next open gets 3 again. `number` is left alone when all 20 are taken.
Error open_handle(const Handle& handle, uint16_t* number) {
  for (uint16_t n = 0; n < MOST_HANDLES; ++n) {
    if (dos().handles.count(n) == 0) {
      dos().handles[n] = handle;
      *number = n;
      return NO_ERROR;
    }
  }
  return 4;  // too many open files
}

// Whether a handle is open on the file `name` (canonical).
bool is_open(const std::string& name) {
  for (const auto& [number, handle] : dos().handles) {
    if (handle.name == name) return true;
  }
  return false;
}

// A device's handle has an empty name, which matches no entry, so nullptr is how the calls below
// tell a device from a file.
Entry* entry_of(const Handle& handle) {
  auto found = dos().entries.find(handle.name);
  return found != dos().entries.end() ? &found->second : nullptr;
}

// Notes the call as a read or a write of a file; true when it meets the
// critical error.
bool meets_critical_error() {
  dos().file_transfers.push_back(dos().call_count);
  return dos().call_count == dos().critical_error_at;
}

}  // namespace

// Works on its own member and not through dos(), which is still constructing this object at that
// moment.
Dos::Dos() {
  for (uint16_t n = 0; n <= 2; ++n) {
    handles[n] = Handle{"", platform::dos::READ_WRITE_ACCESS, 0};
  }
}

// The first call has number 1, so a setting of 0 matches none. Control-C is noted even when the
// same call is the one that fails.
bool note_call() {
  ++dos().call_count;
  if (dos().call_count == dos().break_at) dos().break_noted = true;
  return dos().call_count == dos().fail_at;
}

Dos& dos() {
  static Dos the_dos;
  return the_dos;
}

std::string canonical(const std::string& path) {
  std::string name;
  for (char c : path) {
    name += c == '/' ? '\\' : (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c;
  }
  // A name without a drive is put in the root of C: "a.txt" becomes "C:\A.TXT". This must come
  // before the lookup, as the other names are keyed by full names too.
  if (name.size() < 2 || name[1] != ':') name = "C:\\" + name;
  auto other = dos().other_names.find(name);
  return other != dos().other_names.end() ? other->second : name;
}

// With "C:\A.TXT" a plain file, "C:\A.TXT\B" gives "C:\A.TXT": the first part of the path that is
// an entry but no folder wins.
std::string reached(const std::string& path) {
  const std::string name = canonical(path);
  if (!dos().resolves_through_files) return name;
  // Position 3 is just past "C:\", so the root itself is not tried as a file.
  for (size_t separator = name.find('\\', 3); separator != std::string::npos;
       separator = name.find('\\', separator + 1)) {
    auto found = dos().entries.find(name.substr(0, separator));
    if (found != dos().entries.end() &&
        (found->second.attributes & DIRECTORY) == 0) {
      return found->first;
    }
  }
  return name;
}

}  // namespace fake_dos

namespace platform::dos {

using fake_dos::canonical;
using fake_dos::dos;

Error get_attributes(const char* path, uint16_t* attributes) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  if (fake_dos::is_device(path)) {
    *attributes = 0;
    return NO_ERROR;
  }
  auto found = dos().entries.find(fake_dos::reached(path));
  // This error can be set by the test, whereas open, delete and rename answer FILE_NOT_FOUND for a
  // missing name.
  if (found == dos().entries.end()) return dos().missing_name_error;
  *attributes = found->second.attributes;
  return NO_ERROR;
}

Error open_file(const char* path, uint8_t access, uint16_t* handle) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  if (fake_dos::is_device(path)) {
    return fake_dos::open_handle(fake_dos::Handle{"", access, 0}, handle);
  }
  const std::string name = fake_dos::reached(path);
  auto found = dos().entries.find(name);
  if (found == dos().entries.end()) return FILE_NOT_FOUND;
  const uint16_t attributes = found->second.attributes;
  // A folder is refused for any access, a read-only file only when the access asked would allow
  // writing.
  if ((attributes & DIRECTORY) != 0 ||
      (access != READ_ACCESS && (attributes & READ_ONLY) != 0)) {
    return ACCESS_DENIED;
  }
  return fake_dos::open_handle(fake_dos::Handle{name, access, 0}, handle);
}

Error create_file(const char* path, uint16_t attributes, uint16_t* handle) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  if (fake_dos::is_device(path)) {
    return fake_dos::open_handle(fake_dos::Handle{"", READ_WRITE_ACCESS, 0},
                                 handle);
  }
  const std::string name = fake_dos::reached(path);
  auto found = dos().entries.find(name);
  if (found != dos().entries.end() &&
      (found->second.attributes & (DIRECTORY | READ_ONLY)) != 0) {
    return ACCESS_DENIED;
  }
  // An existing file is emptied in place; a new one gets an entry.
  fake_dos::Entry made{"", attributes, 0, 0};
  // Creating over an existing file keeps its place in the directory; slot 0 means that none was
  // given yet, so a fresh one is taken.
  made.slot = found != dos().entries.end() && found->second.slot != 0
                  ? found->second.slot
                  : dos().next_slot++;
  dos().entries[name] = made;
  // The entry is made and listed before a handle is sought, so the file exists even when the
  // handle table is full and the call answers 4.
  dos().calls.push_back("create " + name);
  return fake_dos::open_handle(fake_dos::Handle{name, READ_WRITE_ACCESS, 0},
                               handle);
}

Error read_file(uint16_t handle, void* buffer, uint16_t size, uint16_t* count) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  // Counted before the handle is checked, so refused reads count as well.
  ++dos().reads;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  if (open->access == WRITE_ACCESS) return ACCESS_DENIED;
  fake_dos::Entry* entry = fake_dos::entry_of(*open);
  if (entry == nullptr) {  // a device: nothing to read
    *count = 0;
    return NO_ERROR;
  }
  dos().file_reads.push_back({open->position, size});
  const size_t end = entry->bytes.size() < dos().reads_end_at
                         ? entry->bytes.size()
                         : dos().reads_end_at;
  // A position past the end leaves nothing to read instead of wrapping below zero. In a file of 10
  // bytes, a read of 5 at position 8 moves 2.
  size_t left = open->position < end ? end - open->position : 0;
  size_t moved = left < size ? left : size;
  // On Fail neither position nor count changes. On Ignore the copy alone is skipped: position and
  // count go on as if the bytes had come.
  if (fake_dos::meets_critical_error()) {
    if (dos().critical_error_answer == fake_dos::CRITICAL_ERROR_FAIL) {
      return fake_dos::FAILED_ON_CRITICAL_ERROR;
    }
  } else {
    std::memcpy(buffer, entry->bytes.data() + open->position, moved);
  }
  open->position += static_cast<uint32_t>(moved);
  *count = static_cast<uint16_t>(moved);
  return NO_ERROR;
}

Error write_file(uint16_t handle, const void* buffer, uint16_t size,
                 uint16_t* count) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  // Stops a program stuck in a loop of writes, which would otherwise hang the test run.
  if (++dos().writes > dos().most_writes) {
    std::fprintf(stderr, "the program writes on where nothing moves\n");
    std::abort();
  }
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  if (open->access == READ_ACCESS) return ACCESS_DENIED;
  const char* bytes = static_cast<const char*>(buffer);
  fake_dos::Entry* entry = fake_dos::entry_of(*open);
  if (entry == nullptr) {
    using Writes = fake_dos::Dos::ConsoleWrites;
    if (dos().console_writes == Writes::fail) return 0x1D;  // write fault
    // The write succeeds with a count of 0, so a caller has to look at the count and not only at
    // the error.
    if (dos().console_writes == Writes::move_nothing) size = 0;
    dos().console[handle].append(bytes, size);
    *count = size;
    return NO_ERROR;
  }
  open->written = true;
  // In DOS a write of no bytes sets the file's length to the position: it cuts the file there, or
  // lengthens it with zeros. It returns before the critical error check and is not listed as a
  // transfer.
  if (size == 0) {
    entry->bytes.resize(open->position);
    *count = 0;
    return NO_ERROR;
  }
  const size_t end = open->position + size;
  const size_t growth =
      end > entry->bytes.size() ? end - entry->bytes.size() : 0;
  // Only growth uses up room, overwriting is free. With 100 bytes in the file, position 90 and
  // size 30, the file would grow by 20; with room for 5, size becomes 30 - 15 = 15 and the file
  // ends at 105.
  if (growth > dos().room) {
    size = static_cast<uint16_t>(size - (growth - dos().room));
  }
  const bool lost = fake_dos::meets_critical_error();
  if (lost && dos().critical_error_answer == fake_dos::CRITICAL_ERROR_FAIL) {
    return fake_dos::FAILED_ON_CRITICAL_ERROR;
  }
  if (size > 0) {
    const size_t old_size = entry->bytes.size();
    // Has to lengthen the file before the bytes are replaced, and does so even when they are lost:
    // the new part then stays zero.
    if (entry->bytes.size() < open->position + size) {
      entry->bytes.resize(open->position + size);
      open->grew = true;
    }
    if (!lost) entry->bytes.replace(open->position, size, bytes, size);
    open->position += size;
    dos().room -= static_cast<uint32_t>(entry->bytes.size() - old_size);
  }
  *count = size;
  return NO_ERROR;
}

namespace {

// As DOS does at a commit or a close: a file written since its stamp was
// set gets the clock's.
void stamp_if_written(fake_dos::Handle& open) {
  fake_dos::Entry* entry = fake_dos::entry_of(open);
  if (!open.written || entry == nullptr) return;
  entry->date = fake_dos::CLOCK_DATE;
  entry->time = fake_dos::CLOCK_TIME;
  open.written = false;
}

}  // namespace

Error close_file(uint16_t handle) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open != nullptr) {
    // Must come before the handle is erased, since the stamp depends on its written flag.
    stamp_if_written(*open);
    fake_dos::Entry* entry = fake_dos::entry_of(*open);
    // A file of 10000 bytes is left with 5904, one of 4096 or fewer with none. Files that were
    // only read or overwritten in place keep their length.
    if (dos().loses_last_cluster && open->grew && entry != nullptr) {
      const size_t size = entry->bytes.size();
      entry->bytes.resize(
          size > fake_dos::LOST_CLUSTER ? size - fake_dos::LOST_CLUSTER : 0);
    }
  }
  if (dos().handles.erase(handle) == 0) return INVALID_HANDLE;
  dos().calls.push_back("close " + std::to_string(handle));
  return NO_ERROR;
}

Error delete_file(const char* path) {
  const bool fail = fake_dos::note_call();
  // With failed_call_done set, the failing call goes on and does its work, and FAULT is returned
  // only at the end. A refusal on the way answers its own error instead.
  if (fail && !dos().failed_call_done) return fake_dos::FAULT;
  if (fake_dos::is_device(path)) return ACCESS_DENIED;
  auto found = dos().entries.find(fake_dos::reached(path));
  if (found == dos().entries.end()) return FILE_NOT_FOUND;
  // An open file is refused as SHARE refuses it: a platform that deletes
  // one has lost track of it.
  if ((found->second.attributes & (DIRECTORY | READ_ONLY)) != 0 ||
      fake_dos::is_open(found->first)) {
    return ACCESS_DENIED;
  }
  // Copied because the erase destroys the key that found->first refers to.
  const std::string deleted = found->first;
  dos().entries.erase(found);
  dos().calls.push_back("delete " + deleted);
  return fail ? fake_dos::FAULT : NO_ERROR;
}

Error rename_file(const char* path, const char* new_path) {
  const bool fail = fake_dos::note_call();
  if (fail && !dos().failed_call_done) return fake_dos::FAULT;
  if (fake_dos::is_device(path) || fake_dos::is_device(new_path)) {
    return ACCESS_DENIED;
  }
  const std::string from = fake_dos::reached(path);
  const std::string to = fake_dos::reached(new_path);
  auto found = dos().entries.find(from);
  if (found == dos().entries.end()) return FILE_NOT_FOUND;
  // Compares the first two characters, the drive letter and its colon, which canonical names start
  // with.
  if (from.compare(0, 2, to, 0, 2) != 0) return 0x11;  // not the same drive
  // DOS never replaces a file by a rename; an open one is refused as SHARE
  // refuses it.
  if (dos().entries.count(to) != 0 || fake_dos::is_open(from)) {
    return ACCESS_DENIED;
  }
  fake_dos::Entry moved = found->second;
  // Into another folder the entry moves.
  if (from.substr(0, from.rfind('\\')) != to.substr(0, to.rfind('\\'))) {
    moved.slot = dos().next_slot++;
  }
  dos().entries.erase(found);
  dos().entries[to] = moved;
  dos().calls.push_back("rename " + from + " " + to);
  return fail ? fake_dos::FAULT : NO_ERROR;
}

void reset_disk() {
  if (fake_dos::note_call()) return;
  dos().calls.push_back("reset");
}

// As DOSBox does, any offset is taken, 2^31 and more too.
Error seek_file(uint16_t handle, uint8_t origin, uint32_t offset,
                uint32_t* position) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  fake_dos::Entry* entry = fake_dos::entry_of(*open);
  uint32_t base = origin == FROM_CURRENT ? open->position
                  : origin == FROM_END && entry != nullptr
                      ? static_cast<uint32_t>(entry->bytes.size())
                      : 0;
  // The sum wraps at 32 bits, so an offset of 0xFFFFFFFF from the current position steps back by
  // one. The position may lie past the end: a read there moves nothing.
  open->position = base + offset;
  *position = open->position;
  dos().calls.push_back("seek " + std::to_string(open->position));
  return NO_ERROR;
}

// Bit 7 marks a device. For a file the low bits hold the drive, counted from A as 0, so "C:\A.TXT"
// gives 2.
Error device_information(uint16_t handle, uint16_t* information) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  *information = open->name.empty()
                     ? uint16_t{0x80 | 0x03}  // a device: the console
                     : static_cast<uint16_t>(open->name[0] - 'A');
  return NO_ERROR;
}

Error disk_space(uint8_t drive, DiskSpace* space) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  dos().calls.push_back("space " + std::to_string(drive));
  if (dos().space_refused) return INVALID_DRIVE;
  *space = dos().space;
  return NO_ERROR;
}

// A file written but not yet committed or closed still shows its old stamp, as writing only sets
// the handle's flag.
Error get_file_time(uint16_t handle, uint16_t* date, uint16_t* time) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  fake_dos::Entry* entry = fake_dos::entry_of(*open);
  if (entry == nullptr) return INVALID_HANDLE;
  *date = entry->date;
  *time = entry->time;
  return NO_ERROR;
}

Error set_file_time(uint16_t handle, uint16_t date, uint16_t time) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  fake_dos::Entry* entry = fake_dos::entry_of(*open);
  if (entry == nullptr) return INVALID_HANDLE;
  // Returns before the written flag is cleared, so the close still stamps a written file with the
  // clock.
  if (dos().keeps_no_time) return NO_ERROR;
  entry->date = date;
  entry->time = time;
  // Without this the close would replace the stamp just set with the clock's.
  open->written = false;
  return NO_ERROR;
}

Error commit_file(uint16_t handle) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  // A DOS without the call refuses it whatever the handle, so the handle is looked at only
  // afterwards.
  if (!dos().knows_commit) return INVALID_FUNCTION;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  stamp_if_written(*open);
  dos().calls.push_back("commit " + std::to_string(handle));
  return NO_ERROR;
}

Error duplicate_handle(uint16_t handle, uint16_t* copy) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  dos().calls.push_back("duplicate " + std::to_string(handle));
  return fake_dos::open_handle(*open, copy);
}

uint16_t program_segment() { return fake_dos::PROGRAM_SEGMENT; }

namespace {

// Where DOS's memory past the program starts: the program's 64 KiB, then
// the header of the first block given out.
constexpr uint32_t FIRST_BLOCK = fake_dos::PROGRAM_SEGMENT + 0x1000 + 1;

uint32_t paragraphs_of(const std::string& bytes) {
  return static_cast<uint32_t>(bytes.size() / PARAGRAPH_SIZE);
}

// The paragraph past the last block given out, and its header.
uint32_t end_of_blocks() {
  if (dos().blocks.empty()) return FIRST_BLOCK;
  // The map is ordered by segment, so its last element is the highest block.
  const auto& [start, bytes] = *dos().blocks.rbegin();
  return start + paragraphs_of(bytes) + 1;
}

// What DOS can still give past the last block.
uint32_t free_paragraphs() {
  if (dos().program_holds_all_memory) return 0;
  const uint32_t used = end_of_blocks() - FIRST_BLOCK;
  // Guards the unsigned subtraction, which would wrap to a huge number once the blocks use
  // everything.
  return used < dos().paragraphs_past_program
             ? dos().paragraphs_past_program - used
             : 0;
}

}  // namespace

Error resize_memory(uint16_t segment, uint16_t paragraphs) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  dos().calls.push_back("resize " + std::to_string(paragraphs));
  if (segment == fake_dos::PROGRAM_SEGMENT) {
    // Any size asked for the program's own block frees the memory past it; until this call
    // free_paragraphs() answers 0 and allocations fail.
    dos().program_holds_all_memory = false;
    return NO_ERROR;
  }
  auto found = dos().blocks.find(segment);
  if (found == dos().blocks.end()) return 9;  // no such block
  const uint32_t now = paragraphs_of(found->second);
  const bool last = std::next(found) == dos().blocks.end();
  // Shrinking always works. Growth needs the last block, as the others have a neighbour above
  // them, and only the added paragraphs are held against what is free.
  if (paragraphs > now && (!last || paragraphs - now > free_paragraphs())) {
    return NOT_ENOUGH_MEMORY;
  }
  // Keeps the contents up to the new size and fills growth with zeros. The bytes may move in the
  // host's memory, so a pointer from far_bytes() must not be kept across it.
  found->second.resize(paragraphs * PARAGRAPH_SIZE, '\0');
  return NO_ERROR;
}

Error allocate_memory(uint16_t paragraphs, uint16_t* segment,
                      uint16_t* largest) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  dos().calls.push_back("allocate " + std::to_string(paragraphs));
  // The new block's header takes a paragraph past the first block.
  uint32_t free = free_paragraphs();
  if (!dos().blocks.empty()) free = free > 0 ? free - 1 : 0;
  // `largest` is set only on this refusal. With no block yet and 0x8000 paragraphs free, asking
  // for 0xFFFF fails and reports 0x8000, which the caller can then ask for.
  if (paragraphs > free) {
    *largest = static_cast<uint16_t>(free < 0xFFFF ? free : 0xFFFF);
    return NOT_ENOUGH_MEMORY;
  }
  *segment = static_cast<uint16_t>(end_of_blocks() +
                                   (dos().blocks.empty() ? 0 : 1));
  dos().blocks[*segment] = std::string(paragraphs * PARAGRAPH_SIZE, '\0');
  return NO_ERROR;
}

namespace {

// The `size` bytes from the start of paragraph `segment`, inside one
// block given out; nullptr elsewhere.
char* far_bytes(uint16_t segment, uint16_t size) {
  for (auto& [start, bytes] : dos().blocks) {
    if (segment < start) continue;
    const size_t offset = static_cast<size_t>(segment - start) * PARAGRAPH_SIZE;
    // A segment past the end of a lower block fails this test and the search goes on to the next.
    // Two paragraphs into a block of 64 bytes the offset is 32, so at most 32 bytes fit.
    if (offset + size <= bytes.size()) return bytes.data() + offset;
  }
  return nullptr;
}

// A DOS disk driver cannot move bytes across a 64 KiB boundary of memory
// in one request.
void note_far_transfer(uint16_t segment, uint16_t size) {
  const uint32_t start = uint32_t{segment} * PARAGRAPH_SIZE;
  // Compares the 64 KiB pages of the first and the last byte. From segment 0x1FFF, address
  // 0x1FFF0, 16 bytes end at 0x1FFFF and stay in one page; 17 reach 0x20000 and are counted. A
  // size of 0 has no last byte.
  if (size > 0 && start / 0x10000 != (start + size - 1) / 0x10000) {
    ++dos().far_transfers_across_64k;
  }
}

}  // namespace

Error read_file_far(uint16_t handle, uint16_t segment, uint16_t size,
                    uint16_t* count) {
  char* bytes = far_bytes(segment, size);
  // Returns before read_file(), which does the counting, so a stray address does not use up a call
  // number.
  if (bytes == nullptr) return ACCESS_DENIED;  // a stray address
  note_far_transfer(segment, size);
  return read_file(handle, bytes, size, count);
}

Error write_file_far(uint16_t handle, uint16_t segment, uint16_t size,
                     uint16_t* count) {
  const char* bytes = far_bytes(segment, size);
  if (bytes == nullptr) return ACCESS_DENIED;
  note_far_transfer(segment, size);
  return write_file(handle, bytes, size, count);
}

Error true_name(const char* path, char* name) {
  if (fake_dos::note_call()) return fake_dos::FAULT;
  if (!dos().knows_true_name) return INVALID_FUNCTION;
  // Uses canonical() and not reached(), because TRUENAME is the path call that does not resolve
  // through files.
  const std::string found = canonical(path);
  // The name and its closing zero must fit: a length equal to CANONICAL_NAME_SIZE is already one
  // too long.
  if (found.size() >= CANONICAL_NAME_SIZE) return 3;  // path not found
  std::memcpy(name, found.c_str(), found.size() + 1);
  return NO_ERROR;
}

// Writes whole pairs and then a zero, so `size` must be at least 1. With the default table a size
// of 5 holds both pairs, and a size of 4 only the first, with the zero at index 2. A failed call
// gives an empty list.
void lead_byte_ranges(uint8_t* ranges, size_t size) {
  size_t used = 0;
  if (!fake_dos::note_call()) {
    const std::vector<uint8_t>& table = dos().lead_byte_ranges;
    for (; used + 2 < size && used + 1 < table.size(); used += 2) {
      ranges[used] = table[used];
      ranges[used + 1] = table[used + 1];
    }
  }
  ranges[used] = 0;
}

// Stands for reading DOS's own table in memory, not for an INT 21h call, so it is not counted and
// cannot be made to fail by number.
Error system_file_entry(uint16_t handle, FileEntry* entry) {
  if (!dos().keeps_file_table) return INVALID_FUNCTION;
  fake_dos::Handle* open = fake_dos::find_handle(handle);
  if (open == nullptr) return INVALID_HANDLE;
  fake_dos::Entry* found = fake_dos::entry_of(*open);
  if (found == nullptr) return INVALID_FUNCTION;  // a device
  // An entry a test made has its slot from the first look.
  if (found->slot == 0) found->slot = dos().next_slot++;
  entry->drive = static_cast<uint8_t>(open->name[0] - 'A');
  if (!dos().file_table_tells_places) {
    entry->directory_sector = 0;
    entry->directory_slot = 0;
    return NO_ERROR;
  }
  // No folder begins in sector 0, the boot sector.
  entry->directory_sector = 1 + found->slot / 16;
  // A sector of 512 bytes holds 16 directory entries of 32 bytes: slot 35 lies in sector 1 + 2 =
  // 3, at place 3.
  entry->directory_slot = static_cast<uint8_t>(found->slot % 16);
  return NO_ERROR;
}

bool break_noted() { return dos().break_noted; }

// Only keeps the status and returns, unlike the real call, so the test goes on and can check it.
void end_program(uint8_t status) { dos().ended_with = status; }

}  // namespace platform::dos
