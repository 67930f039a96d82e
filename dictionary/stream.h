// The dictionary file, as the patcher sees it: records read and written
// whole at offsets from the start of the file.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// Offsets from 2^31 on cannot be reached, as on MS-DOS, where a file
// position is a signed 32-bit number.
constexpr uint64_t SEEK_LIMIT = uint64_t{1} << 31;

struct DictionaryStream {
  platform::Platform* platform = nullptr;
  platform::FileHandle file = platform::NO_FILE;
};

// 0, or -1 when the file cannot be opened (or is no regular file).
int open_dictionary(platform::Platform& platform, const char* path,
                    platform::OpenMode mode, DictionaryStream* stream);

// 0, or -1 for an offset of 2^31 or more, or when the system refuses.
int seek_dictionary(DictionaryStream& stream, uint64_t offset);

// Reads up to `size` bytes, going on after short counts; returns the bytes
// read, fewer only at the end of the file or on an error.
size_t read_dictionary(DictionaryStream& stream, void* buffer, size_t size);

// Writes all `size` bytes, finishing short writes; returns the bytes
// written, fewer only on an error.
size_t write_dictionary(DictionaryStream& stream, const void* buffer,
                        size_t size);

// Makes what was written durable; a write that fails late fails here. 0 or -1.
int flush_dictionary(DictionaryStream& stream);

// Closes the file if it is open. 0 or -1.
int close_dictionary(DictionaryStream& stream);
