#include "dictionary/stream.h"

int open_dictionary(platform::Platform& platform, const char* path,
                    platform::OpenMode mode, DictionaryStream* stream) {
  stream->platform = &platform;
  stream->file = platform::NO_FILE;
  return platform.open_file(path, mode, &stream->file) == 0 ? 0 : -1;
}

int seek_dictionary(DictionaryStream& stream, uint64_t offset) {
  if (offset >= SEEK_LIMIT) return -1;
  return stream.platform->seek_file(stream.file, offset) == 0 ? 0 : -1;
}

size_t read_dictionary(DictionaryStream& stream, void* buffer, size_t size) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    int64_t count =
        stream.platform->read_file(stream.file, bytes + done, size - done);
    if (count <= 0) break;
    done += static_cast<size_t>(count);
  }
  return done;
}

size_t write_dictionary(DictionaryStream& stream, const void* buffer,
                        size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(buffer);
  size_t done = 0;
  while (done < size) {
    int64_t count =
        stream.platform->write_file(stream.file, bytes + done, size - done);
    if (count <= 0) break;  // an error, or a write that moves nothing
    done += static_cast<size_t>(count);
  }
  return done;
}

int flush_dictionary(DictionaryStream& stream) {
  return stream.platform->sync_file(stream.file) == 0 ? 0 : -1;
}

int close_dictionary(DictionaryStream& stream) {
  if (stream.file == platform::NO_FILE) return 0;
  int result = stream.platform->close_file(stream.file);
  stream.file = platform::NO_FILE;
  return result == 0 ? 0 : -1;
}
