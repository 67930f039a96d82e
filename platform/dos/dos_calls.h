// The MS-DOS services the program uses (INT 21h), one function each.
//
// Every call answers 0 or the error code DOS gave. The platform above them
// holds every rule; these only move registers, so that the same rules can
// be tried on another system against a DOS made up for the test.
#pragma once

#include <cstddef>
#include <cstdint>

namespace platform::dos {

using Error = uint16_t;
constexpr Error NO_ERROR = 0;
constexpr Error INVALID_FUNCTION = 1;
constexpr Error FILE_NOT_FOUND = 2;
constexpr Error PATH_NOT_FOUND = 3;
constexpr Error ACCESS_DENIED = 5;
constexpr Error INVALID_HANDLE = 6;
constexpr Error NOT_ENOUGH_MEMORY = 8;
constexpr Error INVALID_DRIVE = 15;

// Attribute bits of a directory entry.
constexpr uint16_t READ_ONLY = 0x01;
constexpr uint16_t VOLUME_LABEL = 0x08;
constexpr uint16_t DIRECTORY = 0x10;

// Access codes of the open call (compatibility sharing mode).
constexpr uint8_t READ_ACCESS = 0;
constexpr uint8_t WRITE_ACCESS = 1;
constexpr uint8_t READ_WRITE_ACCESS = 2;

// Origins of a move of the file pointer.
constexpr uint8_t FROM_START = 0;
constexpr uint8_t FROM_CURRENT = 1;
constexpr uint8_t FROM_END = 2;

// Bits of the device information of a handle.
constexpr uint16_t IS_DEVICE = 0x80;
constexpr uint16_t DRIVE_BITS = 0x3F;  // for a file: the drive, 0 for A:

// A canonical name from TRUENAME: a buffer of 128 bytes.
constexpr size_t CANONICAL_NAME_SIZE = 128;

struct DiskSpace {
  uint16_t sectors_per_cluster;
  uint16_t available_clusters;
  uint16_t bytes_per_sector;
};

// 43h/00h: the attributes of a file or a directory.
Error get_attributes(const char* path, uint16_t* attributes);
// 3Dh: opens an existing file.
Error open_file(const char* path, uint8_t access, uint16_t* handle);
// 3Ch: makes a file, or empties an existing one, and opens it for writing.
Error create_file(const char* path, uint16_t attributes, uint16_t* handle);
// 3Fh, 40h: move up to `size` bytes. A write of 0 bytes sets the end of
// the file at its pointer.
Error read_file(uint16_t handle, void* buffer, uint16_t size, uint16_t* count);
Error write_file(uint16_t handle, const void* buffer, uint16_t size,
                 uint16_t* count);
// 3Eh.
Error close_file(uint16_t handle);
// 41h: removes a file's directory entry.
Error delete_file(const char* path);
// 56h: gives a file another name on its drive. It never replaces a file
// that has the new name: DOS refuses the call then.
Error rename_file(const char* path, const char* new_path);
// 0Dh: writes every buffer DOS holds changed to its disk, directory
// sectors too (a disk cache that hooks the call writes its own). It has no
// answer.
void reset_disk();
// 42h: moves the file pointer; `position` gets where it is then.
Error seek_file(uint16_t handle, uint8_t origin, uint32_t offset,
                uint32_t* position);
// 44h/00h.
Error device_information(uint16_t handle, uint16_t* information);
// 36h, with the drive numbered from 1 for A:.
Error disk_space(uint8_t drive, DiskSpace* space);
// 57h/00h and 57h/01h: the last-write date and time of an open file.
Error get_file_time(uint16_t handle, uint16_t* date, uint16_t* time);
Error set_file_time(uint16_t handle, uint16_t date, uint16_t time);
// 68h (DOS 3.3 and later): writes the file's buffers and its directory
// entry. INVALID_FUNCTION from a DOS that has no such call.
Error commit_file(uint16_t handle);
// 45h: a second handle for the same open file.
Error duplicate_handle(uint16_t handle, uint16_t* copy);
// 60h: the canonical name of a path, into CANONICAL_NAME_SIZE bytes.
Error true_name(const char* path, char* canonical);

// 6300h (DOS 2.25, and from 3.2 where the code page has double-byte
// characters): the ranges of the bytes that begin one, copied as pairs of
// the first and the last byte into `ranges`, which holds `size` bytes, and
// ended by a zero. A DOS without the call or without such characters gives
// the end alone.
void lead_byte_ranges(uint8_t* ranges, size_t size);
// What the system file table holds of an open file: its drive and where
// its directory entry lies.
struct FileEntry {
  uint8_t drive = 0;  // 0 for A:
  uint32_t directory_sector = 0;
  uint8_t directory_slot = 0;
};

// The system file table's entry for the program's `handle`, reached from
// the handle table of its program segment prefix and the list of lists
// (52h). INVALID_FUNCTION where the table cannot be read so (before DOS
// 3.1, a file on a network or an emulator's drive, an entry that does
// not answer to the handle).
Error system_file_entry(uint16_t handle, FileEntry* entry);

// Memory outside the program's own segment, counted in paragraphs of 16
// bytes. A .COM program is given all the memory DOS has when it starts.
constexpr uint32_t PARAGRAPH_SIZE = 16;

// The segment of the program, which is that of its program segment
// prefix and of its memory block.
uint16_t program_segment();
// 4Ah: makes the memory block at `segment` `paragraphs` long.
Error resize_memory(uint16_t segment, uint16_t paragraphs);
// 48h: a block of `paragraphs`; on NOT_ENOUGH_MEMORY `largest` gets the
// most that DOS could give.
Error allocate_memory(uint16_t paragraphs, uint16_t* segment,
                      uint16_t* largest);
// 3Fh, 40h on the bytes from the start of the block at `segment`.
Error read_file_far(uint16_t handle, uint16_t segment, uint16_t size,
                    uint16_t* count);
Error write_file_far(uint16_t handle, uint16_t segment, uint16_t size,
                     uint16_t* count);

// Control-C, Control-Break, STOP on a PC-98: whether DOS has called the
// program's handler (INT 23h) since the start. The handler only notes it
// and lets DOS go on with the call it was in.
bool break_noted();
// 4Ch: ends the program with `status`.
void end_program(uint8_t status);

}  // namespace platform::dos
