// What the systems that answer stat() share, POSIX and WASI after it:
// the facts of a name or an open file, its time, and the open of a regular
// file. Used by platform/posix/ and platform/wasi/.
#pragma once

#include <errno.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "platform/platform.h"

namespace platform {

inline bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

constexpr mode_t WRITE_BITS = S_IWUSR | S_IWGRP | S_IWOTH;

// The facts of what `status` describes. Where the system keeps permission
// bits, a file with no write bit is read-only, and this run may write what
// is not (for an open file the bits are all there is to ask; the platform
// asks the system of a name). Where it keeps none, nothing is known to be
// read-only.
inline void facts_of_stat(const struct stat& status, bool keeps_permission_bits,
                          FileFacts* facts) {
  if (S_ISREG(status.st_mode)) {
    facts->kind = NameKind::regular;
  } else if (S_ISDIR(status.st_mode)) {
    facts->kind = NameKind::directory;
  } else if (S_ISLNK(status.st_mode)) {
    facts->kind = NameKind::link;
  } else {
    facts->kind = NameKind::other;
  }
  facts->identity.known = true;
  facts->identity.volume = static_cast<uint64_t>(status.st_dev);
  facts->identity.index = static_cast<uint64_t>(status.st_ino);
  facts->length = S_ISREG(status.st_mode) && status.st_size > 0
                      ? static_cast<uint64_t>(status.st_size)
                      : 0;
  facts->read_only =
      keeps_permission_bits && (status.st_mode & WRITE_BITS) == 0;
  facts->writable = !facts->read_only;
  facts->links = static_cast<uint64_t>(status.st_nlink);
}

// What look_at_file answers for the descriptor `fd` of `file`, or for the
// standard stream `file` names (descriptors 0 to 2); a stream that is
// closed is kind none.
inline int look_at_descriptor(int fd, FileHandle file,
                              bool keeps_permission_bits, FileFacts* facts) {
  *facts = FileFacts{};
  if (file == STANDARD_INPUT) fd = 0;
  if (file == STANDARD_OUTPUT) fd = 1;
  if (file == STANDARD_ERROR) fd = 2;
  struct stat status;
  if (::fstat(fd, &status) != 0) {
    return errno == EBADF && file.value < 0 ? 0 : -1;
  }
  facts_of_stat(status, keeps_permission_bits, facts);
  return 0;
}

// What `path` names, its last part not followed. A name that is not there
// is kind none; so is one whose folder is a file where `file_as_folder_is_
// nothing` (WASI answers so for a missing folder). 0, or -1 when the
// system cannot tell.
inline int look_at_stat_name(const char* path, bool keeps_permission_bits,
                             bool file_as_folder_is_nothing,
                             FileFacts* facts) {
  *facts = FileFacts{};
  struct stat status;
  if (::lstat(path, &status) != 0) {
    // A name whose folder is missing names nothing either.
    return errno == ENOENT || (file_as_folder_is_nothing && errno == ENOTDIR)
               ? 0
               : -1;
  }
  facts_of_stat(status, keeps_permission_bits, facts);
  return 0;
}

// Hands the descriptor `fd`, just opened, over as `file` when it is a
// regular file, and closes it otherwise (a folder, a FIFO, a device). 0,
// or -1 for that or a failed open (`fd` below 0).
inline int hand_over_if_regular(int fd, FileHandle* file) {
  if (fd < 0) return -1;
  struct stat status;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    (void)::close(fd);  // nothing was written: the close changes nothing
    return -1;
  }
  *file = FileHandle{fd};
  return 0;
}

inline struct timespec modification_time_of(const struct stat& status) {
#ifdef __APPLE__
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

inline FileTime file_time_of(const struct stat& status) {
  const struct timespec modified = modification_time_of(status);
  return FileTime{modified.tv_sec, static_cast<int32_t>(modified.tv_nsec)};
}

// The last-write time of the open file. 0 or -1.
inline int stat_file_time(int fd, FileTime* time) {
  struct stat status;
  if (::fstat(fd, &status) != 0) return -1;
  *time = file_time_of(status);
  return 0;
}

// Sets the last-write time, and the last access to now: some file systems
// (FUSE on libfuse 2) drop a change of the last-write time that comes
// alone. 0 or -1.
inline int set_stat_file_time(int fd, FileTime time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_NOW;
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = time.nanoseconds;
  return ::futimens(fd, times) == 0 ? 0 : -1;
}

}  // namespace platform
