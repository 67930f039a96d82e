// Loaded into the program under test (LD_PRELOAD) in place of some system
// calls, so that it meets faults a real system shows only now and then.
// Each call does what the system does unless the environment asks for its
// fault:
//   FCHMOD_ERRNO=N              fchmod fails with error N, as on a file
//                               system that keeps no permission bits
//   KANAWARP_FAULT=short_stream_writes
//                               a write to standard output or error moves
//                               at most a few bytes
//   KANAWARP_FAULT=copy_range_einval, copy_range_exdev
//                               copy_file_range fails with EINVAL, EXDEV
//   KANAWARP_FAULT=folder_sync_eio
//                               fsync of a folder fails with EIO
//   KANAWARP_FAULT=close_eio    close of a regular file open for writing
//                               closes it and fails with EIO, as a late
//                               write error on a network file system does
//   KANAWARP_FAULT=slow_failing_fchmod
//                               fchmod waits a second and fails with EIO,
//                               and unlink waits a second before it
//                               removes: a run giving up on a new backup
//                               is slow at it, as on a loaded machine
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool fault_is(const char* name) {
  const char* fault = std::getenv("KANAWARP_FAULT");
  return fault != nullptr && std::strcmp(fault, name) == 0;
}

constexpr size_t SHORT_WRITE = 5;

void wait_a_second() {
  struct timespec left = {1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (fault_is("slow_failing_fchmod")) {
    wait_a_second();
    errno = EIO;
    return -1;
  }
  const char* number = std::getenv("FCHMOD_ERRNO");
  if (number == nullptr) return static_cast<int>(syscall(SYS_fchmod, fd, mode));
  errno = std::atoi(number);
  return -1;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) && size > SHORT_WRITE &&
      fault_is("short_stream_writes")) {
    size = SHORT_WRITE;
  }
  return syscall(SYS_write, fd, bytes, size);
}

extern "C" int unlink(const char* path) {
  if (fault_is("slow_failing_fchmod")) wait_a_second();
  return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
}

extern "C" ssize_t copy_file_range(int in, off_t* in_offset, int out,
                                   off_t* out_offset, size_t size,
                                   unsigned flags) {
  if (fault_is("copy_range_einval") || fault_is("copy_range_exdev")) {
    errno = fault_is("copy_range_einval") ? EINVAL : EXDEV;
    return -1;
  }
  return syscall(SYS_copy_file_range, in, in_offset, out, out_offset, size,
                 flags);
}

extern "C" int fsync(int fd) {
  struct stat status;
  if (fault_is("folder_sync_eio") && fstat(fd, &status) == 0 &&
      S_ISDIR(status.st_mode)) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int close(int fd) {
  struct stat status;
  const int flags = fcntl(fd, F_GETFL);
  const bool failing = fault_is("close_eio") && flags != -1 &&
                       (flags & O_ACCMODE) != O_RDONLY &&
                       fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  const int result = static_cast<int>(syscall(SYS_close, fd));
  if (!failing || result != 0) return result;
  errno = EIO;
  return -1;
}
