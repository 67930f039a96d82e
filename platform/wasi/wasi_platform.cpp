#include "platform/wasi/wasi_platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

#include "platform/stat_files.h"
#include "platform/wasi/shift_jis_table.h"

namespace platform {

namespace {

// A handle here is a descriptor.
int descriptor(FileHandle file) { return static_cast<int>(file.value); }

constexpr int STANDARD_OUTPUT_FD = 1;
constexpr int STANDARD_ERROR_FD = 2;

// Used where the run has failed already and a second error adds nothing.
void close_quietly(int fd) { (void)::close(fd); }

// WASI reports no permission bits (see the header): nothing is known to be
// read-only, and the host refuses what it keeps so.
constexpr bool KEEPS_PERMISSION_BITS = false;

// A lead byte takes the byte after it where that can be a second byte, as
// iconv skips an unknown pair whole.
bool is_pair(const unsigned char* bytes, size_t size) {
  const unsigned char lead = bytes[0];
  const bool is_lead =
      (lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC);
  if (!is_lead || size < 2) return false;
  const unsigned char trail = bytes[1];
  return (trail >= 0x40 && trail <= 0x7E) || (trail >= 0x80 && trail <= 0xFC);
}

// The UTF-8 of `character` into `out`, which holds 3 bytes; its length.
size_t encode_utf8(uint16_t character, char* out) {
  if (character < 0x80) {
    out[0] = static_cast<char>(character);
    return 1;
  }
  if (character < 0x800) {
    out[0] = static_cast<char>(0xC0 | (character >> 6));
    out[1] = static_cast<char>(0x80 | (character & 0x3F));
    return 2;
  }
  out[0] = static_cast<char>(0xE0 | (character >> 12));
  out[1] = static_cast<char>(0x80 | ((character >> 6) & 0x3F));
  out[2] = static_cast<char>(0x80 | (character & 0x3F));
  return 3;
}

}  // namespace

WasiPlatform::~WasiPlatform() { flush_output(); }

int WasiPlatform::access_path(const char* path, AccessMode mode) {
  return ::access(path, static_cast<int>(mode)) == 0 ? 0 : 1;
}

int WasiPlatform::look_at_name(const char* path, FileFacts* facts) {
  return look_at_stat_name(path, KEEPS_PERMISSION_BITS, true, facts);
}

int WasiPlatform::look_at_file(FileHandle file, FileFacts* facts) {
  return look_at_descriptor(descriptor(file), file, KEEPS_PERMISSION_BITS,
                            facts);
}

int WasiPlatform::open_file(const char* path, OpenMode mode,
                            FileHandle* file) {
  const int flags = mode == OpenMode::update ? O_RDWR : O_RDONLY;
  return hand_over_if_regular(::open(path, flags | O_NONBLOCK), file);
}

int WasiPlatform::open_locked_file(const char* path, FileHandle* file) {
  // WASI has no locks: the open is all (see the header).
  return open_file(path, OpenMode::update, file);
}

int WasiPlatform::create_backup_file(const char* path,
                                     const char* partial_path,
                                     FileHandle source, FileHandle* file) {
  const size_t partial_length = std::strlen(partial_path);
  struct stat source_status;
  (void)path;  // judged by the backup stage; replaced only at the commit
  if (backup_.file != NO_FILE || partial_length >= PARTIAL_PATH_CAPACITY ||
      ::fstat(descriptor(source), &source_status) != 0) {
    return -1;
  }
  // One run at a time: a file under the partial name is what a run that
  // was cut off left, which the backup stage judged may go. What stands
  // there now goes, unless it is no regular file or the dictionary itself
  // under another name.
  struct stat left_over;
  if (::lstat(partial_path, &left_over) == 0) {
    if (!S_ISREG(left_over.st_mode) || same_file(left_over, source_status) ||
        ::unlink(partial_path) != 0) {
      return -1;
    }
  } else if (errno != ENOENT) {
    return -1;
  }
  const int fd = ::open(partial_path, O_WRONLY | O_CREAT | O_EXCL);
  if (fd < 0) return -1;
  if (::fstat(fd, &backup_.own) != 0) {
    close_quietly(fd);
    (void)::unlink(partial_path);
    return -1;
  }
  backup_.file = FileHandle{fd};
  backup_.open = true;
  std::memcpy(backup_.partial_path, partial_path, partial_length + 1);
  backup_.source = source_status;
  *file = FileHandle{fd};
  return 0;
}

int WasiPlatform::recorded_backup_file(FileHandle file, uint64_t* length,
                                       FileTime* time) {
  if (file == NO_FILE || file != backup_.file || !backup_.open) return -1;
  struct stat status;
  if (::fstat(descriptor(file), &status) != 0) return -1;
  *length = static_cast<uint64_t>(status.st_size);
  *time = file_time_of(status);
  return 0;
}

int WasiPlatform::commit_backup_file(FileHandle file, const char* path) {
  if (file == NO_FILE || file != backup_.file) return -1;
  // The close's answer comes before the file is put in place.
  if (backup_.open) {
    backup_.open = false;
    if (::close(descriptor(file)) != 0) return -1;
  }
  if (backup_.committed || ::rename(backup_.partial_path, path) != 0) {
    return -1;
  }
  // Kept, should the run find another file in its place after all.
  backup_.committed = true;
  return 0;
}

void WasiPlatform::discard_backup_file(FileHandle file) {
  if (file == NO_FILE || file != backup_.file) return;
  if (backup_.open) close_quietly(descriptor(file));
  // Once put in place, the partial name goes only while it is still this
  // file's: the rename may have left it there after all.
  struct stat status;
  if (!backup_.committed ||
      (::lstat(backup_.partial_path, &status) == 0 &&
       same_file(status, backup_.own))) {
    (void)::unlink(backup_.partial_path);
  }
  backup_ = BackupFile{};
}

int WasiPlatform::seek_file(FileHandle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  return ::lseek(descriptor(file), static_cast<off_t>(offset), SEEK_SET) < 0 ? -1 : 0;
}

int64_t WasiPlatform::read_file(FileHandle file, void* buffer, size_t size) {
  const ssize_t count = ::read(descriptor(file), buffer, size);
  return count < 0 ? -1 : count;
}

int64_t WasiPlatform::write_file(FileHandle file, const void* buffer,
                                 size_t size) {
  const ssize_t count = ::write(descriptor(file), buffer, size);
  return count < 0 ? -1 : count;
}

int WasiPlatform::sync_file(FileHandle file) {
  return ::fsync(descriptor(file)) == 0 ? 0 : -1;
}

int WasiPlatform::close_file(FileHandle file) {
  return ::close(descriptor(file)) == 0 ? 0 : -1;
}

int WasiPlatform::file_length(FileHandle file, uint64_t* length) {
  struct stat status;
  if (::fstat(descriptor(file), &status) != 0) return -1;
  *length = static_cast<uint64_t>(status.st_size);
  return 0;
}

int WasiPlatform::free_bytes_beside(const char*, FileHandle, uint64_t* bytes) {
  // WASI cannot tell: as much as can be (see the header).
  *bytes = UINT64_MAX;
  return 0;
}

int WasiPlatform::get_file_time(FileHandle file, FileTime* time) {
  return stat_file_time(descriptor(file), time);
}

int WasiPlatform::set_file_time(FileHandle file, FileTime time) {
  // Both times, as on POSIX.
  return set_stat_file_time(descriptor(file), time);
}

void WasiPlatform::write_output(OutputStream stream, const OutputText& text) {
  const int descriptor =
      stream == OutputStream::standard_error ? STANDARD_ERROR_FD
                                             : STANDARD_OUTPUT_FD;
  const size_t path_start = text.path_start < text.size ? text.path_start : 0;
  const size_t path_size =
      text.path_size <= text.size - path_start ? text.path_size : 0;
  const size_t path_end = path_start + path_size;
  // The texts are Shift_JIS, a path is as the host handed it over: both
  // go out in UTF-8.
  convert(descriptor, text.bytes, path_start, false);
  convert(descriptor, text.bytes + path_start, path_size,
          text.path_encoding == PathEncoding::utf8);
  convert(descriptor, text.bytes + path_end, text.size - path_end, false);
  send(descriptor);
}

void WasiPlatform::flush_output() {}

void WasiPlatform::end_interrupted() {
  // Never reached: no interrupt arrives. The status of an interrupted
  // command, should one ever.
  _Exit(130);
}

void WasiPlatform::convert(int descriptor, const char* text, size_t size,
                           bool utf8) {
  if (utf8) {
    put(descriptor, text, size);
    return;
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t at = 0;
  while (at < size) {
    uint16_t character = wasi::SINGLE_BYTE_CHARACTERS[bytes[at]];
    size_t length = 1;
    if (is_pair(bytes + at, size - at)) {
      character = wasi::DOUBLE_BYTE_CHARACTERS[wasi::double_byte_index(
          bytes[at], bytes[at + 1])];
      length = 2;
    }
    // A character the table lacks, or a byte that starts none: one "?",
    // as iconv's conversion shows it on Linux.
    char utf8_bytes[3] = {'?'};
    const size_t utf8_length =
        character == wasi::NO_CHARACTER ? 1 : encode_utf8(character, utf8_bytes);
    put(descriptor, utf8_bytes, utf8_length);
    at += length;
  }
}

void WasiPlatform::put(int descriptor, const char* bytes, size_t size) {
  while (size > 0) {
    if (chunk_used_ == CHUNK_SIZE) send(descriptor);
    size_t room = CHUNK_SIZE - chunk_used_;
    size_t count = size < room ? size : room;
    std::memcpy(chunk_ + chunk_used_, bytes, count);
    chunk_used_ += count;
    bytes += count;
    size -= count;
  }
}

void WasiPlatform::send(int descriptor) {
  // A stream that cannot take the text has nowhere to report that.
  const char* bytes = chunk_;
  size_t left = chunk_used_;
  while (left > 0) {
    const ssize_t count = ::write(descriptor, bytes, left);
    if (count <= 0) break;
    bytes += count;
    left -= static_cast<size_t>(count);
  }
  chunk_used_ = 0;
}

}  // namespace platform
