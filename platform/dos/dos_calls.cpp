#include "platform/dos/dos_calls.h"

// Set by the start-up's INT 23h handler, which may run while DS is on
// another segment: it reaches this byte through CS.
extern "C" volatile uint8_t kanawarp_dos_break_noted;

namespace platform::dos {

namespace {

// The registers of a call. In the tiny model every segment register holds
// the program's one segment, so a pointer is an offset in DS and ES alike.
struct Registers {
  uint32_t ax = 0;
  uint32_t bx = 0;
  uint32_t cx = 0;
  uint32_t dx = 0;
  uint32_t si = 0;
  uint32_t di = 0;
};

uint32_t offset_of(const void* pointer) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer));
}

// Calls INT 21h. DOS reports a failure by the carry flag, with the error
// code in AX; some calls have no such report and are read by the caller.
Error call_dos(Registers& r) {
  unsigned char carry;
  asm volatile("int $0x21\n\tsetc %6"
               : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
                 "+D"(r.di), "=m"(carry)
               :
               : "memory", "cc");
  return carry != 0 ? static_cast<Error>(r.ax) : NO_ERROR;
}

// The same with DS and ES on another segment for the call: DS:DX a buffer
// there, or ES the memory block that the call resizes. Both are put back
// from SS, which holds the program's one segment as they did, before the
// carry is stored. Nothing is pushed before `segment` is read: the
// compiler may address it from the stack pointer.
Error call_dos_on_segment(Registers& r, uint16_t segment) {
  unsigned char carry;
  asm volatile(
      "movw %7, %%es\n\tmovw %7, %%ds\n\tint $0x21\n\t"
      "pushw %%ss\n\tpopw %%ds\n\tpushw %%ss\n\tpopw %%es\n\tsetc %6"
      : "+a"(r.ax), "+b"(r.bx), "+c"(r.cx), "+d"(r.dx), "+S"(r.si),
        "+D"(r.di), "=m"(carry)
      : "m"(segment)
      : "memory", "cc");
  return carry != 0 ? static_cast<Error>(r.ax) : NO_ERROR;
}

uint16_t low_word(uint32_t value) { return static_cast<uint16_t>(value); }

}  // namespace

Error get_attributes(const char* path, uint16_t* attributes) {
  Registers r;
  r.ax = 0x4300;
  r.dx = offset_of(path);
  Error error = call_dos(r);
  if (error == NO_ERROR) *attributes = low_word(r.cx);
  return error;
}

Error open_file(const char* path, uint8_t access, uint16_t* handle) {
  Registers r;
  r.ax = 0x3D00u | access;
  r.dx = offset_of(path);
  Error error = call_dos(r);
  if (error == NO_ERROR) *handle = low_word(r.ax);
  return error;
}

Error create_file(const char* path, uint16_t attributes, uint16_t* handle) {
  Registers r;
  r.ax = 0x3C00;
  r.cx = attributes;
  r.dx = offset_of(path);
  Error error = call_dos(r);
  if (error == NO_ERROR) *handle = low_word(r.ax);
  return error;
}

Error read_file(uint16_t handle, void* buffer, uint16_t size, uint16_t* count) {
  Registers r;
  r.ax = 0x3F00;
  r.bx = handle;
  r.cx = size;
  r.dx = offset_of(buffer);
  Error error = call_dos(r);
  if (error == NO_ERROR) *count = low_word(r.ax);
  return error;
}

Error write_file(uint16_t handle, const void* buffer, uint16_t size,
                 uint16_t* count) {
  Registers r;
  r.ax = 0x4000;
  r.bx = handle;
  r.cx = size;
  r.dx = offset_of(buffer);
  Error error = call_dos(r);
  if (error == NO_ERROR) *count = low_word(r.ax);
  return error;
}

Error close_file(uint16_t handle) {
  Registers r;
  r.ax = 0x3E00;
  r.bx = handle;
  return call_dos(r);
}

Error delete_file(const char* path) {
  Registers r;
  r.ax = 0x4100;
  r.dx = offset_of(path);
  return call_dos(r);
}

Error rename_file(const char* path, const char* new_path) {
  // DS:DX the old name, ES:DI the new one: ES is DS here.
  Registers r;
  r.ax = 0x5600;
  r.dx = offset_of(path);
  r.di = offset_of(new_path);
  return call_dos(r);
}

void reset_disk() {
  Registers r;
  r.ax = 0x0D00;
  (void)call_dos(r);
}

Error seek_file(uint16_t handle, uint8_t origin, uint32_t offset,
                uint32_t* position) {
  Registers r;
  r.ax = 0x4200u | origin;
  r.bx = handle;
  r.cx = offset >> 16;
  r.dx = offset & 0xFFFF;
  Error error = call_dos(r);
  if (error == NO_ERROR) {
    *position = (uint32_t{low_word(r.dx)} << 16) | low_word(r.ax);
  }
  return error;
}

Error device_information(uint16_t handle, uint16_t* information) {
  Registers r;
  r.ax = 0x4400;
  r.bx = handle;
  Error error = call_dos(r);
  if (error == NO_ERROR) *information = low_word(r.dx);
  return error;
}

Error disk_space(uint8_t drive, DiskSpace* space) {
  Registers r;
  r.ax = 0x3600;
  r.dx = drive;
  call_dos(r);
  // No carry here: AX is FFFFh for a drive that does not exist.
  if (low_word(r.ax) == 0xFFFF) return INVALID_DRIVE;
  space->sectors_per_cluster = low_word(r.ax);
  space->available_clusters = low_word(r.bx);
  space->bytes_per_sector = low_word(r.cx);
  return NO_ERROR;
}

Error get_file_time(uint16_t handle, uint16_t* date, uint16_t* time) {
  Registers r;
  r.ax = 0x5700;
  r.bx = handle;
  Error error = call_dos(r);
  if (error == NO_ERROR) {
    *date = low_word(r.dx);
    *time = low_word(r.cx);
  }
  return error;
}

Error set_file_time(uint16_t handle, uint16_t date, uint16_t time) {
  Registers r;
  r.ax = 0x5701;
  r.bx = handle;
  r.cx = time;
  r.dx = date;
  return call_dos(r);
}

Error commit_file(uint16_t handle) {
  // A DOS that does not know the call fails it with error 1, or (before
  // version 5) answers AL = 0 and does nothing. AL goes in as FFh, so 0
  // there after a call without error means the call is not known; should
  // a DOS that knows it leave 0 there, the caller's fallback only writes
  // the buffers once more.
  Registers r;
  r.ax = 0x68FF;
  r.bx = handle;
  Error error = call_dos(r);
  if (error == NO_ERROR && (r.ax & 0xFF) == 0) return INVALID_FUNCTION;
  return error;
}

Error duplicate_handle(uint16_t handle, uint16_t* copy) {
  Registers r;
  r.ax = 0x4500;
  r.bx = handle;
  Error error = call_dos(r);
  if (error == NO_ERROR) *copy = low_word(r.ax);
  return error;
}

uint16_t program_segment() {
  uint16_t segment;
  asm("movw %%cs, %0" : "=r"(segment));
  return segment;
}

Error resize_memory(uint16_t segment, uint16_t paragraphs) {
  Registers r;
  r.ax = 0x4A00;
  r.bx = paragraphs;
  return call_dos_on_segment(r, segment);
}

Error allocate_memory(uint16_t paragraphs, uint16_t* segment,
                      uint16_t* largest) {
  Registers r;
  r.ax = 0x4800;
  r.bx = paragraphs;
  Error error = call_dos(r);
  if (error == NO_ERROR) *segment = low_word(r.ax);
  if (error == NOT_ENOUGH_MEMORY) *largest = low_word(r.bx);
  return error;
}

namespace {

// 3Fh or 40h on the bytes from the start of the block at `segment`.
Error move_far(uint32_t function, uint16_t handle, uint16_t segment,
               uint16_t size, uint16_t* count) {
  Registers r;
  r.ax = function;
  r.bx = handle;
  r.cx = size;
  r.dx = 0;
  Error error = call_dos_on_segment(r, segment);
  if (error == NO_ERROR) *count = low_word(r.ax);
  return error;
}

}  // namespace

Error read_file_far(uint16_t handle, uint16_t segment, uint16_t size,
                    uint16_t* count) {
  return move_far(0x3F00, handle, segment, size, count);
}

Error write_file_far(uint16_t handle, uint16_t segment, uint16_t size,
                     uint16_t* count) {
  return move_far(0x4000, handle, segment, size, count);
}

Error true_name(const char* path, char* canonical) {
  // DOS 2 does not know the call and leaves the buffer as it was: an empty
  // name is no answer.
  canonical[0] = '\0';
  Registers r;
  r.ax = 0x6000;
  r.si = offset_of(path);
  r.di = offset_of(canonical);
  Error error = call_dos(r);
  if (error == NO_ERROR && canonical[0] == '\0') return INVALID_FUNCTION;
  return error;
}

namespace {

// The table of a DOS without double-byte characters.
const uint8_t NO_LEAD_BYTES[2] = {0, 0};

uint8_t far_byte(uint16_t segment, uint32_t offset) {
  uint8_t byte;
  asm volatile("movw %w1, %%fs\n\tmovb %%fs:(%k2), %0"
               : "=q"(byte)
               : "r"(segment), "r"(offset)
               : "memory");
  return byte;
}

}  // namespace

void lead_byte_ranges(uint8_t* ranges, size_t size) {
  // DS:SI comes back on the table, in DOS's memory. A DOS that does not
  // know the call may answer without error and leave both as they were
  // (MS-DOS 3.30 outside Asia does): on an empty table of the program's.
  // The call may change every register but CS, IP, SS and SP.
  uint32_t ax = 0x6300;
  uint32_t si = offset_of(NO_LEAD_BYTES);
  uint32_t segment = 0;
  unsigned char carry;
  asm volatile(
      "pushl %%ebp\n\tpushw %%es\n\tpushw %%ds\n\tint $0x21\n\t"
      "movw %%ds, %%dx\n\tpopw %%ds\n\tpopw %%es\n\tpopl %%ebp\n\tsetc %2"
      : "+a"(ax), "+S"(si), "=m"(carry), "=d"(segment)
      :
      : "ebx", "ecx", "edi", "memory", "cc");
  size_t used = 0;
  if (carry == 0) {
    const uint16_t table_segment = static_cast<uint16_t>(segment);
    const uint32_t table = low_word(si);
    // Room is kept for the end.
    for (; used + 2 < size; used += 2) {
      const uint8_t first = far_byte(table_segment, table + used);
      if (first == 0) break;
      ranges[used] = first;
      ranges[used + 1] = far_byte(table_segment, table + used + 1);
    }
  }
  ranges[used] = 0;
}

namespace {

uint16_t far_word(uint16_t segment, uint32_t offset) {
  return static_cast<uint16_t>(far_byte(segment, offset) |
                               far_byte(segment, offset + 1) << 8);
}

uint32_t far_dword(uint16_t segment, uint32_t offset) {
  return far_word(segment, offset) |
         uint32_t{far_word(segment, offset + 2)} << 16;
}

// 52h: the segment and offset of DOS's list of lists.
void list_of_lists(uint16_t* segment, uint16_t* offset) {
  uint32_t bx = 0;
  uint16_t es = 0;
  uint32_t ax = 0x5200;
  asm volatile("int $0x21\n\tmovw %%es, %1\n\tpushw %%ss\n\tpopw %%es"
               : "+a"(ax), "=r"(es), "+b"(bx)
               :
               : "memory", "cc");
  *segment = es;
  *offset = low_word(bx);
}

// The bytes of an entry of the system file table, and where in it the
// directory entry's sector lies, by DOS version: a word from 3.1 to 3.3,
// a double word from 4.0 on.
constexpr uint16_t ENTRY_SIZE_DOS3 = 0x35;
constexpr uint16_t ENTRY_SIZE_DOS4 = 0x3B;
constexpr uint16_t END_OF_TABLES = 0xFFFF;
constexpr uint16_t IS_REMOTE = 0x8000;

}  // namespace

Error system_file_entry(uint16_t handle, FileEntry* entry) {
  Registers version;
  version.ax = 0x3000;
  (void)call_dos(version);
  const uint8_t major = static_cast<uint8_t>(version.ax & 0xFF);
  const uint8_t minor = static_cast<uint8_t>(version.ax >> 8 & 0xFF);
  if (major < 3 || (major == 3 && minor < 10)) return INVALID_FUNCTION;
  const bool dos4 = major >= 4;
  // The handle table: its size at 32h of the PSP, its address at 34h.
  const uint16_t psp = program_segment();
  if (handle >= far_word(psp, 0x32)) return INVALID_HANDLE;
  const uint16_t table_offset = far_word(psp, 0x34);
  const uint16_t table_segment = far_word(psp, 0x36);
  uint16_t index = far_byte(table_segment, uint32_t{table_offset} + handle);
  if (index == 0xFF) return INVALID_HANDLE;
  uint16_t lists_segment = 0;
  uint16_t lists_offset = 0;
  list_of_lists(&lists_segment, &lists_offset);
  uint16_t offset = far_word(lists_segment, uint32_t{lists_offset} + 4);
  uint16_t segment = far_word(lists_segment, uint32_t{lists_offset} + 6);
  // The tables are chained; a chain of more than 255 tables is no chain.
  for (int tables = 0; offset != END_OF_TABLES && tables < 255; ++tables) {
    const uint16_t count = far_word(segment, uint32_t{offset} + 4);
    if (index >= count) {
      index = static_cast<uint16_t>(index - count);
      const uint16_t next_offset = far_word(segment, offset);
      segment = far_word(segment, uint32_t{offset} + 2);
      offset = next_offset;
      continue;
    }
    const uint32_t at = uint32_t{offset} + 6 +
                        uint32_t{index} * (dos4 ? ENTRY_SIZE_DOS4
                                                : ENTRY_SIZE_DOS3);
    if (at + ENTRY_SIZE_DOS4 > 0xFFFF) return INVALID_FUNCTION;
    // An entry in use, for a file on a local drive, that names the drive
    // the handle is on: otherwise the table is not what DOS works with.
    const uint16_t handles = far_word(segment, at);
    const uint16_t information = far_word(segment, at + 5);
    uint16_t asked = 0;
    if (handles == 0 || (information & (IS_DEVICE | IS_REMOTE)) != 0 ||
        device_information(handle, &asked) != NO_ERROR ||
        (asked & (IS_DEVICE | DRIVE_BITS)) != (information & (IS_DEVICE | DRIVE_BITS)) ||
        far_byte(segment, at + 0x20) <= ' ') {
      return INVALID_FUNCTION;
    }
    entry->drive = static_cast<uint8_t>(information & DRIVE_BITS);
    entry->directory_sector =
        dos4 ? far_dword(segment, at + 0x1B) : far_word(segment, at + 0x1D);
    entry->directory_slot = far_byte(segment, at + 0x1F);
    return NO_ERROR;
  }
  return INVALID_FUNCTION;
}

bool break_noted() { return kanawarp_dos_break_noted != 0; }

void end_program(uint8_t status) {
  Registers r;
  r.ax = 0x4C00u | status;
  (void)call_dos(r);
}

}  // namespace platform::dos
