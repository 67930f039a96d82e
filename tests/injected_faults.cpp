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
//   KANAWARP_SIGNAL_AT=N, KANAWARP_SIGNAL=S
//                               the process sends itself signal S as its
//                               N-th file call (those below, and open,
//                               read, lseek, the stat calls, flock,
//                               ftruncate, futimens, fcntl, access) returns,
//                               as if S had arrived during it; and
//                               copy_file_range copies at most 1 MiB a call,
//                               so that the signal can land mid-copy
//   KANAWARP_CALLS_TO=PATH      the count of file calls is written to PATH
//                               as the process ends normally
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool fault_is(const char* name) {
  const char* fault = std::getenv("KANAWARP_FAULT");
  return fault != nullptr && std::strcmp(fault, name) == 0;
}

constexpr size_t SHORT_WRITE = 5;

// The file calls counted so far. A call the library makes itself, inside
// one of its own, is not counted.
unsigned long file_calls = 0;
int depth = 0;

unsigned long number_from(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? 0 : std::strtoul(value, nullptr, 10);
}

// Wraps one file call: counts it, and sends the signal when it is the one.
template <typename Call>
auto counted(Call call) {
  ++depth;
  auto result = call();
  --depth;
  if (depth == 0) {
    const int saved = errno;
    ++file_calls;
    if (file_calls == number_from("KANAWARP_SIGNAL_AT")) {
      (void)raise(static_cast<int>(number_from("KANAWARP_SIGNAL")));
    }
    errno = saved;
  }
  return result;
}

template <typename Function>
Function* next(const char* name) {
  return reinterpret_cast<Function*>(dlsym(RTLD_NEXT, name));
}

void write_call_count() {
  const char* path = std::getenv("KANAWARP_CALLS_TO");
  if (path == nullptr) return;
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_TRUNC, 0644));
  if (fd < 0) return;
  char text[32];
  const int size = std::snprintf(text, sizeof text, "%lu\n", file_calls);
  (void)syscall(SYS_write, fd, text, size);
  (void)syscall(SYS_close, fd);
}

struct CountWriter {
  ~CountWriter() { write_call_count(); }
} count_writer;

constexpr size_t COPY_PIECE = size_t{1} << 20;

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
  if (number == nullptr) {
    return counted(
        [&] { return static_cast<int>(syscall(SYS_fchmod, fd, mode)); });
  }
  errno = std::atoi(number);
  return -1;
}

extern "C" ssize_t write(int fd, const void* bytes, size_t size) {
  if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) && size > SHORT_WRITE &&
      fault_is("short_stream_writes")) {
    size = SHORT_WRITE;
  }
  return counted([&] { return syscall(SYS_write, fd, bytes, size); });
}

extern "C" int unlink(const char* path) {
  if (fault_is("slow_failing_fchmod")) wait_a_second();
  return counted([&] {
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
  });
}

extern "C" ssize_t copy_file_range(int in, off_t* in_offset, int out,
                                   off_t* out_offset, size_t size,
                                   unsigned flags) {
  if (fault_is("copy_range_einval") || fault_is("copy_range_exdev")) {
    errno = fault_is("copy_range_einval") ? EINVAL : EXDEV;
    return -1;
  }
  if (number_from("KANAWARP_SIGNAL_AT") != 0 && size > COPY_PIECE) {
    size = COPY_PIECE;
  }
  return counted([&] {
    return syscall(SYS_copy_file_range, in, in_offset, out, out_offset, size,
                   flags);
  });
}

extern "C" int fsync(int fd) {
  if (fault_is("folder_sync_eio")) {
    struct stat status;
    ++depth;  // the library's own call
    const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
    --depth;
    if (folder) {
      errno = EIO;
      return -1;
    }
  }
  return counted([&] { return static_cast<int>(syscall(SYS_fsync, fd)); });
}

extern "C" int close(int fd) {
  struct stat status;
  ++depth;  // the library's own calls
  const int flags = fcntl(fd, F_GETFL);
  const bool failing = fault_is("close_eio") && flags != -1 &&
                       (flags & O_ACCMODE) != O_RDONLY &&
                       fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  --depth;
  const int result =
      counted([&] { return static_cast<int>(syscall(SYS_close, fd)); });
  if (!failing || result != 0) return result;
  errno = EIO;
  return -1;
}

// The other file calls the program makes, only counted.

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  static auto* real = next<int(const char*, int, ...)>("open");
  return counted([&] { return real(path, flags, mode); });
}

extern "C" ssize_t read(int fd, void* bytes, size_t size) {
  return counted([&] { return syscall(SYS_read, fd, bytes, size); });
}

extern "C" off_t lseek(int fd, off_t offset, int whence) {
  return counted([&] {
    return static_cast<off_t>(syscall(SYS_lseek, fd, offset, whence));
  });
}

extern "C" int fstat(int fd, struct stat* status) {
  static auto* real = next<int(int, struct stat*)>("fstat");
  return counted([&] { return real(fd, status); });
}

extern "C" int stat(const char* path, struct stat* status) {
  static auto* real = next<int(const char*, struct stat*)>("stat");
  return counted([&] { return real(path, status); });
}

extern "C" int lstat(const char* path, struct stat* status) {
  static auto* real = next<int(const char*, struct stat*)>("lstat");
  return counted([&] { return real(path, status); });
}

extern "C" int fstatvfs(int fd, struct statvfs* status) {
  static auto* real = next<int(int, struct statvfs*)>("fstatvfs");
  return counted([&] { return real(fd, status); });
}

extern "C" int access(const char* path, int mode) {
  static auto* real = next<int(const char*, int)>("access");
  return counted([&] { return real(path, mode); });
}

extern "C" int flock(int fd, int operation) {
  static auto* real = next<int(int, int)>("flock");
  return counted([&] { return real(fd, operation); });
}

extern "C" int ftruncate(int fd, off_t length) {
  static auto* real = next<int(int, off_t)>("ftruncate");
  return counted([&] { return real(fd, length); });
}

extern "C" int futimens(int fd, const struct timespec times[2]) {
  static auto* real = next<int(int, const struct timespec*)>("futimens");
  return counted([&] { return real(fd, times); });
}

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  static auto* real = next<int(int, int, ...)>("fcntl");
  return counted([&] { return real(fd, command, argument); });
}
