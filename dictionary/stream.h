// The dictionary file, as the patcher sees it: records read and written
// whole at offsets from the start of the file.
//
// Reads go through a small cache of two windows, so that walking the index
// (one window) while reading each block's shift (the other) costs a system
// call only when a record lies outside both. A record outside them is
// reached by a seek and a read of its own; a failure of either is the
// failure of that record. Writes go straight to the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "platform/system.h"

// Offsets from 2^31 on cannot be reached, as on MS-DOS, where a file
// position is a signed 32-bit number.
constexpr uint64_t SEEK_LIMIT = uint64_t{1} << 31;

// Bytes of the file held by one read window; records are far smaller.
constexpr size_t READ_WINDOW_SIZE = platform::READ_WINDOW_SIZE;

struct ReadWindow {
  uint64_t start = 0;
  size_t size = 0;  // 0: holds nothing
  unsigned char bytes[READ_WINDOW_SIZE];
};

// A stream over the run's one handle of the dictionary, which the run
// opened and closes: the stream never does.
struct DictionaryStream {
  platform::Platform* platform = nullptr;
  platform::FileHandle file = platform::NO_FILE;
  ReadWindow windows[2];
  size_t last_used_window = 0;
  bool read_failed = false;  // a read call reported an error
};

// A stream over `file`, holding nothing read yet.
void attach_dictionary(platform::Platform& platform, platform::FileHandle file,
                       DictionaryStream* stream);

// Reads up to `size` bytes at `offset` from the file, going on after short
// counts, and keeps what it read in a window. Returns the bytes read, fewer
// only at the end of the file or on a read error (which also sets
// `read_failed`); or -1 when the offset cannot be reached (2^31 or more, or
// the system refuses the seek).
int64_t read_dictionary_from_file(DictionaryStream& stream, uint64_t offset,
                                  void* buffer, size_t size);

// The same, from a window where one holds the bytes. Inline: the walk reads
// two records of every index entry, nearly always from a window.
inline int64_t read_dictionary_at(DictionaryStream& stream, uint64_t offset,
                                  void* buffer, size_t size) {
  for (size_t i = 0; i < 2; ++i) {
    const ReadWindow& window = stream.windows[i];
    if (offset >= window.start && size <= window.size &&
        offset - window.start <= window.size - size) {
      std::memcpy(buffer, window.bytes + (offset - window.start), size);
      stream.last_used_window = i;
      return static_cast<int64_t>(size);
    }
  }
  return read_dictionary_from_file(stream, offset, buffer, size);
}

// Writes all `size` bytes at `offset`, finishing short writes. Returns the
// bytes written, fewer only on an error; or -1 when the offset cannot be
// reached.
int64_t write_dictionary_at(DictionaryStream& stream, uint64_t offset,
                            const void* buffer, size_t size);

// Makes what was written durable; a write that fails late fails here. 0 or -1.
int flush_dictionary(DictionaryStream& stream);
