#include "dictionary/stream.h"

#include <cstring>

namespace {

int seek_to(DictionaryStream& stream, uint64_t offset) {
  if (offset >= SEEK_LIMIT) return -1;
  return stream.platform->seek_file(stream.file, offset) == 0 ? 0 : -1;
}

// Reads at the file position until `wanted` bytes have come or the file
// gives no more; returns the bytes read.
size_t read_at_least(DictionaryStream& stream, unsigned char* bytes,
                     size_t capacity, size_t wanted) {
  size_t done = 0;
  while (done < wanted) {
    int64_t count =
        stream.platform->read_file(stream.file, bytes + done, capacity - done);
    if (count < 0) stream.read_failed = true;
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

}  // namespace

void attach_dictionary(platform::Platform& platform, platform::FileHandle file,
                       DictionaryStream* stream) {
  stream->platform = &platform;
  stream->file = file;
  for (ReadWindow& window : stream->windows) window.size = 0;
  stream->last_used_window = 0;
  stream->read_failed = false;
}

int64_t read_dictionary_from_file(DictionaryStream& stream, uint64_t offset,
                                  void* buffer, size_t size) {
  if (seek_to(stream, offset) != 0) return -1;
  auto* bytes = static_cast<unsigned char*>(buffer);
  if (size > READ_WINDOW_SIZE) {
    return static_cast<int64_t>(read_at_least(stream, bytes, size, size));
  }
  // The window not used last is refilled from here on, so the index and
  // the blocks each keep one.
  const size_t refilled = 1 - stream.last_used_window;
  ReadWindow& window = stream.windows[refilled];
  window.start = offset;
  window.size = read_at_least(stream, window.bytes, READ_WINDOW_SIZE, size);
  stream.last_used_window = refilled;
  const size_t count = window.size < size ? window.size : size;
  std::memcpy(bytes, window.bytes, count);
  return static_cast<int64_t>(count);
}

int64_t write_dictionary_at(DictionaryStream& stream, uint64_t offset,
                            const void* buffer, size_t size) {
  // Whatever the write achieves, no window may keep the old bytes.
  for (ReadWindow& window : stream.windows) {
    if (offset < window.start + window.size && window.start < offset + size) {
      window.size = 0;
    }
  }
  // A failed seek must not let the bytes land elsewhere in the file.
  if (seek_to(stream, offset) != 0) return -1;
  return static_cast<int64_t>(
      platform::write_whole(*stream.platform, stream.file, buffer, size));
}

int flush_dictionary(DictionaryStream& stream) {
  return stream.platform->sync_file(stream.file) == 0 ? 0 : -1;
}
