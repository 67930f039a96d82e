// Loaded into the program under test (LD_PRELOAD) in place of some system
// calls, so that it meets faults a real system shows only now and then.
// Each call does what the system does unless the environment asks for its
// fault:
//   FCHMOD_ERRNO=N              fchmod fails with error N, as on a file
//                               system that keeps no permission bits
//   KANAWARP_FAULT=short_stream_writes
//                               a write to standard output or error moves
//                               at most a few bytes
//   KANAWARP_FAULT=stream_writes_would_block
//                               every other write to standard output or
//                               error fails with EAGAIN, as on a full pipe
//                               another program made non-blocking
//   KANAWARP_FAULT=copy_range_einval, copy_range_exdev,
//                  copy_range_eopnotsupp, copy_range_enosys,
//                  copy_range_eio
//                               copy_file_range fails with EINVAL, EXDEV,
//                               EOPNOTSUPP, ENOSYS (an old kernel), EIO
//   KANAWARP_FAULT=write_enospc, write_eio
//                               once 64 KiB have gone to files open for
//                               writing only (the backup), each write or
//                               copy_file_range to one fails with ENOSPC,
//                               EIO
//   KANAWARP_FAULT=file_sync_enospc, file_sync_eio
//                               fsync of a file open for writing only
//                               fails with ENOSPC, EIO
//   KANAWARP_FAULT=backup_lstat_eio
//                               lstat of a name ending in .BAK fails with
//                               EIO
//   KANAWARP_FAULT=partial_lstat_eio
//                               lstat of a name ending in .KW$ that exists
//                               fails with EIO, as where the file system
//                               cannot look at an entry just made
//   KANAWARP_FAULT=mtime_alone_dropped
//                               futimens that leaves the access time out
//                               (UTIME_OMIT) answers 0 and changes
//                               nothing, as FUSE on libfuse 2 does
//   KANAWARP_FAULT=file_times_ignored
//                               futimens answers 0 and changes nothing
//   KANAWARP_FAULT=dictionary_read_eio
//                               read of a regular file open for reading
//                               and writing (the dictionary) fails with EIO
//   KANAWARP_FAULT=lock_enolck  flock that asks for an exclusive lock fails
//                               with ENOLCK, as where the system keeps no
//                               locks (some network file systems)
//   KANAWARP_FAULT=signal_before_lock, signal_after_lock
//                               the process sends itself KANAWARP_SIGNAL
//                               just before, or just after, its first
//                               flock that asks for an exclusive lock
//   KANAWARP_FAULT=signal_at_error_write
//                               the process sends itself KANAWARP_SIGNAL
//                               as its first write to standard error
//                               returns, or with KANAWARP_SIGNAL_BEFORE=1
//                               just before it is made
//   KANAWARP_NO_TMPFILE=1       open with O_TMPFILE fails with EOPNOTSUPP,
//                               as on a file system that makes no file
//                               without a name
//   KANAWARP_FAULT=folder_sync_eio, folder_sync_einval, folder_sync_enotsup
//                               fsync of a folder fails with EIO, EINVAL,
//                               ENOTSUP
//   KANAWARP_FAULT=backup_removed_before_lstat, backup_removed_after_lstat,
//                  backup_removed_after_access
//                               the first lstat of a name ending in .BAK
//                               finds it removed, or the name is removed
//                               after its first lstat or access, as
//                               another run giving up on that backup does
//                               just then
//   KANAWARP_FAULT=partial_removed_after_lstat
//                               the name is removed after the first lstat
//                               of a name ending in .KW$, as the run that
//                               made it does when it puts it in place
//   KANAWARP_FAULT=partial_removed_after_create
//                               the name is removed after the first file
//                               made (O_CREAT | O_EXCL) under a name ending
//                               in .KW$, as another run that takes it for a
//                               left-over does before it is locked
//   KANAWARP_FAULT=left_over_before_link, left_over_before_create
//                               just before the first linkat, or the first
//                               file made (O_CREAT | O_EXCL) under a name
//                               ending in .KW$, a left-over of another run
//                               (mode 0644, 100 bytes) is made under the
//                               name it links to or makes
//   KANAWARP_FAULT=linkat_enospc
//                               linkat fails with ENOSPC
//   KANAWARP_FAULT=proc_fd_stat_enoent
//                               stat of a name under /proc/self/fd/ fails
//                               with ENOENT, as where no /proc is mounted
//   KANAWARP_FAULT=proc_fd_foreign
//                               stat and linkat of /proc/self/fd/N (N above
//                               2) take /proc/self/fd/0 instead, as a /proc
//                               of another process's namespace names
//                               another file: standard input's
//   KANAWARP_FAULT=flock_needs_write
//                               flock that asks for an exclusive lock on a
//                               descriptor not open for writing fails with
//                               EBADF, as on NFS
//   KANAWARP_FAULT=signal_before_partial_lock
//                               the process sends itself KANAWARP_SIGNAL
//                               just before its first flock that asks for
//                               an exclusive lock on a file named *.KW$
//   KANAWARP_FAULT=signal_when_lock_busy
//                               the process sends itself KANAWARP_SIGNAL
//                               when a flock that asks for an exclusive
//                               lock finds another holding it, as if the
//                               signal came during the wait
//   KANAWARP_FAULT=cue_before_fchmod, KANAWARP_CUE=PATH
//                               fchmod waits until the file PATH exists,
//                               so that a test can hold a run while it
//                               holds its new backup's lock
//   KANAWARP_FAULT=backup_linked_after_lstat
//                               after the first lstat of a name ending in
//                               .BAK, the name is a hard link to the file
//                               named by KANAWARP_LINK_TARGET
//   KANAWARP_FAULT=rename_does_nothing, rename_leaves_another_file,
//                  rename_leaves_short_file
//                               a rename to a name ending in .BAK answers 0
//                               and does nothing; or renames, and then
//                               another file of the same bytes stands
//                               under the name, or the file is a byte
//                               shorter, as a file system behind the
//                               kernel may leave it
//   KANAWARP_FAULT=close_eio    close (or fclose) of a regular file open
//                               for writing closes it and fails with EIO,
//                               as a late write error on a network file
//                               system does
//   KANAWARP_FAULT=acl_read_eio, acl_write_enospc
//                               fgetxattr of an access ACL fails with EIO;
//                               fsetxattr of one fails with ENOSPC, as
//                               where no room is left for the attribute
//   KANAWARP_FAULT=slow_failing_fchmod
//                               fchmod waits a second and fails with EIO,
//                               and unlink waits a second before it
//                               removes: a run giving up on a new backup
//                               is slow at it, as on a loaded machine
//   KANAWARP_SIGNAL_AT=N, KANAWARP_SIGNAL=S
//                               the process sends itself signal S as its
//                               N-th file call (those below, and open,
//                               read, lseek, the stat calls, flock,
//                               ftruncate, futimens, fcntl, access, faccessat,
//                               linkat, rename, fchown and the calls of extended
//                               attributes) returns, as if S had arrived during
//                               it, or with KANAWARP_SIGNAL_BEFORE=1 just
//                               before the call is made; and
//                               copy_file_range copies at most 1 MiB a call,
//                               so that the signal can land mid-copy
//   KANAWARP_RENAME_WHEN=before_dictionary_read, before_copy,
//                        before_dictionary_write
//   with KANAWARP_RENAME_FROM=A, KANAWARP_RENAME_TO=B
//                               another program renames A over B once: just
//                               before the first read of a regular file
//                               open for reading and writing (the
//                               dictionary's identification), just before
//                               the first byte goes to a file open for
//                               writing only (the backup's copy), or just
//                               before the first write to a file open for
//                               reading and writing (the patch's)
//   KANAWARP_CALLS_TO=PATH      the count of file calls is written to PATH
//                               as the process ends normally
// With KANAWARP_CALL_LOG=PATH, each unlink ("unlink NAME"), each fsync
// of a folder ("fsync folder") and each injected failure of
// copy_file_range ("copy_file_range fails with ERROR") adds a line to the
// file PATH.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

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
  if (depth == 0 && file_calls + 1 == number_from("KANAWARP_SIGNAL_AT") &&
      number_from("KANAWARP_SIGNAL_BEFORE") != 0) {
    (void)raise(static_cast<int>(number_from("KANAWARP_SIGNAL")));
  }
  ++depth;
  auto result = call();
  --depth;
  if (depth == 0) {
    const int saved = errno;
    ++file_calls;
    if (file_calls == number_from("KANAWARP_SIGNAL_AT") &&
        number_from("KANAWARP_SIGNAL_BEFORE") == 0) {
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

struct NamedError {
  const char* name;
  int error;
};

// The error that the fault PREFIX followed by one of the names in `errors`
// answers; 0 when no such fault is asked for.
int fault_error(const char* prefix, const NamedError* errors, size_t count) {
  const char* fault = std::getenv("KANAWARP_FAULT");
  const size_t length = std::strlen(prefix);
  if (fault == nullptr || std::strncmp(fault, prefix, length) != 0) return 0;
  for (size_t i = 0; i < count; ++i) {
    const NamedError& named = errors[i];
    if (std::strcmp(fault + length, named.name) == 0) return named.error;
  }
  return 0;
}

const NamedError COPY_ERRORS[] = {{"einval", EINVAL},
                                  {"exdev", EXDEV},
                                  {"eopnotsupp", EOPNOTSUPP},
                                  {"enosys", ENOSYS},
                                  {"eio", EIO}};
const NamedError FOLDER_SYNC_ERRORS[] = {
    {"eio", EIO}, {"einval", EINVAL}, {"enotsup", ENOTSUP}};
const NamedError FULL_OR_FAILING[] = {{"enospc", ENOSPC}, {"eio", EIO}};

// Whether `fd` is a regular file open with `access` (O_WRONLY, O_RDWR);
// the standard streams, caught in files, are not counted.
bool regular_file_open_for(int fd, int access) {
  if (fd <= STDERR_FILENO) return false;
  struct stat status;
  ++depth;  // the library's own calls
  const int flags = fcntl(fd, F_GETFL);
  const bool result = flags != -1 && (flags & O_ACCMODE) == access &&
                      fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  --depth;
  return result;
}

// Whether `fd` is a regular file open for writing only, as the backup is
// and the dictionary (open for reading and writing) is not.
bool written_only(int fd) { return regular_file_open_for(fd, O_WRONLY); }

// The bytes that have gone to files open for writing only.
size_t written_to_backup = 0;
constexpr size_t WRITTEN_BEFORE_FAILING = size_t{64} << 10;

// The error a write of `size` bytes to `fd` fails with under the fault
// write_*, or 0; `size` shrinks to what still fits before the failure.
int write_fault(int fd, size_t* size) {
  const int error =
      fault_error("write_", FULL_OR_FAILING, std::size(FULL_OR_FAILING));
  if (error == 0 || !written_only(fd)) return 0;
  if (written_to_backup >= WRITTEN_BEFORE_FAILING) return error;
  const size_t room = WRITTEN_BEFORE_FAILING - written_to_backup;
  if (*size > room) *size = room;
  written_to_backup += *size;
  return 0;
}

// Adds `line` to the call log, with the system's own calls, so that the
// log itself is no call it records.
void log_call(const char* line) {
  const char* log = std::getenv("KANAWARP_CALL_LOG");
  if (log == nullptr) return;
  const int fd = static_cast<int>(
      syscall(SYS_openat, AT_FDCWD, log,
              O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd < 0) return;
  (void)syscall(SYS_write, fd, line, std::strlen(line));
  (void)syscall(SYS_write, fd, "\n", 1);
  (void)syscall(SYS_close, fd);
}

void log_error(const char* call, int error) {
  const std::string line = std::string(call) + " fails with " +
                           (error == ENOSYS   ? "ENOSYS"
                            : error == EIO    ? "EIO"
                            : error == EXDEV  ? "EXDEV"
                            : error == EINVAL ? "EINVAL"
                                              : "EOPNOTSUPP");
  log_call(line.c_str());
}

bool ends_with(const char* path, const char* end) {
  const size_t length = std::strlen(path);
  const size_t end_length = std::strlen(end);
  return length >= end_length &&
         std::strcmp(path + length - end_length, end) == 0;
}

bool names_a_backup(const char* path) { return ends_with(path, ".BAK"); }

// Renames KANAWARP_RENAME_FROM over KANAWARP_RENAME_TO, once, when the
// moment asked for is `when`.
void rename_if(const char* when) {
  static bool renamed = false;
  const char* asked = std::getenv("KANAWARP_RENAME_WHEN");
  const char* from = std::getenv("KANAWARP_RENAME_FROM");
  const char* to = std::getenv("KANAWARP_RENAME_TO");
  if (renamed || asked == nullptr || from == nullptr || to == nullptr ||
      std::strcmp(asked, when) != 0) {
    return;
  }
  renamed = true;
  const int saved = errno;
  static auto* real = next<int(const char*, const char*)>("rename");
  (void)real(from, to);
  errno = saved;
}

// Whether `fd` is a regular file open for reading and writing, as the
// dictionary is.
bool read_and_written(int fd) { return regular_file_open_for(fd, O_RDWR); }

bool names_a_partial_backup(const char* path) {
  return ends_with(path, ".KW$");
}

constexpr char PROC_FD[] = "/proc/self/fd/";

bool names_a_proc_fd(const char* path) {
  return std::strncmp(path, PROC_FD, sizeof PROC_FD - 1) == 0;
}

// Under proc_fd_foreign, /proc/self/fd/N names standard input's file.
const char* as_proc_sees_it(const char* path) {
  if (!fault_is("proc_fd_foreign") || !names_a_proc_fd(path)) return path;
  const long fd = std::strtol(path + sizeof PROC_FD - 1, nullptr, 10);
  return fd > STDERR_FILENO ? "/proc/self/fd/0" : path;
}

// A left-over of another run at `name`, as a killed run leaves it.
void make_left_over(int folder, const char* name) {
  const int fd = static_cast<int>(
      syscall(SYS_openat, folder, name, O_WRONLY | O_CREAT | O_EXCL, 0644));
  if (fd < 0) return;
  const std::string bytes(100, 'L');
  (void)syscall(SYS_write, fd, bytes.data(), bytes.size());
  (void)syscall(SYS_close, fd);
}

// Whether the open file `fd` is named *.KW$.
bool names_a_partial_backup(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char name[4096];
  const long size = syscall(SYS_readlinkat, AT_FDCWD, link, name,
                            sizeof name - 1);
  if (size <= 0) return false;
  name[size] = '\0';
  return names_a_partial_backup(name);
}

void wait_for_cue() {
  const char* cue = std::getenv("KANAWARP_CUE");
  if (cue == nullptr) return;
  while (syscall(SYS_faccessat, AT_FDCWD, cue, F_OK, 0) != 0) {
    struct timespec pause = {0, 10 * 1000 * 1000};
    (void)nanosleep(&pause, nullptr);
  }
}

void wait_a_second() {
  struct timespec left = {1, 0};
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

}  // namespace

extern "C" int fchmod(int fd, mode_t mode) {
  if (fault_is("cue_before_fchmod")) wait_for_cue();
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
  if (written_only(fd)) rename_if("before_copy");
  if (read_and_written(fd)) rename_if("before_dictionary_write");
  if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) && size > SHORT_WRITE &&
      fault_is("short_stream_writes")) {
    size = SHORT_WRITE;
  }
  static bool stream_blocked = false;
  if ((fd == STDOUT_FILENO || fd == STDERR_FILENO) &&
      fault_is("stream_writes_would_block")) {
    stream_blocked = !stream_blocked;
    if (stream_blocked) {
      errno = EAGAIN;
      return -1;
    }
  }
  const int error = write_fault(fd, &size);
  if (error != 0) {
    errno = error;
    return -1;
  }
  static bool error_written = false;
  const bool first_to_error = fd == STDERR_FILENO && !error_written &&
                              fault_is("signal_at_error_write");
  if (first_to_error) error_written = true;
  const int signal = static_cast<int>(number_from("KANAWARP_SIGNAL"));
  const bool before = number_from("KANAWARP_SIGNAL_BEFORE") != 0;
  if (first_to_error && before) (void)raise(signal);
  const ssize_t result =
      counted([&] { return syscall(SYS_write, fd, bytes, size); });
  if (first_to_error && !before) {
    const int saved = errno;
    (void)raise(signal);
    errno = saved;
  }
  return result;
}

extern "C" int unlink(const char* path) {
  if (fault_is("slow_failing_fchmod")) wait_a_second();
  const std::string line = std::string("unlink ") + path;
  log_call(line.c_str());
  return counted([&] {
    return static_cast<int>(syscall(SYS_unlinkat, AT_FDCWD, path, 0));
  });
}

extern "C" ssize_t copy_file_range(int in, off_t* in_offset, int out,
                                   off_t* out_offset, size_t size,
                                   unsigned flags) {
  if (written_only(out)) rename_if("before_copy");
  const int error =
      fault_error("copy_range_", COPY_ERRORS, std::size(COPY_ERRORS));
  if (error != 0) {
    log_error("copy_file_range", error);
    errno = error;
    return -1;
  }
  const int write_error = write_fault(out, &size);
  if (write_error != 0) {
    errno = write_error;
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
  struct stat status;
  ++depth;  // the library's own call
  const bool folder = fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  --depth;
  if (folder) log_call("fsync folder");
  const int error = fault_error("folder_sync_", FOLDER_SYNC_ERRORS,
                                std::size(FOLDER_SYNC_ERRORS));
  if (folder && error != 0) {
    errno = error;
    return -1;
  }
  const int file_error =
      fault_error("file_sync_", FULL_OR_FAILING, std::size(FULL_OR_FAILING));
  if (file_error != 0 && written_only(fd)) {
    errno = file_error;
    return -1;
  }
  return counted([&] { return static_cast<int>(syscall(SYS_fsync, fd)); });
}

namespace {

// Whether the close of `fd` fails under close_eio.
bool close_fails(int fd) {
  struct stat status;
  ++depth;  // the library's own calls
  const int flags = fcntl(fd, F_GETFL);
  const bool failing = fault_is("close_eio") && flags != -1 &&
                       (flags & O_ACCMODE) != O_RDONLY &&
                       fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
  --depth;
  return failing;
}

}  // namespace

extern "C" int close(int fd) {
  const bool failing = close_fails(fd);
  const int result =
      counted([&] { return static_cast<int>(syscall(SYS_close, fd)); });
  if (!failing || result != 0) return result;
  errno = EIO;
  return -1;
}

// The C library closes a stream's descriptor by a call of its own, which
// the close above does not see.
extern "C" int fclose(FILE* stream) {
  static auto* real = next<int(FILE*)>("fclose");
  const bool failing = close_fails(fileno(stream));
  const int result = real(stream);
  if (!failing || result != 0) return result;
  errno = EIO;
  return EOF;
}

// The other file calls the program makes, only counted.

extern "C" int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  // A file with no name takes its mode from the call as a new file does.
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  static auto* real = next<int(const char*, int, ...)>("open");
  if ((flags & O_TMPFILE) == O_TMPFILE &&
      number_from("KANAWARP_NO_TMPFILE") != 0) {
    errno = EOPNOTSUPP;
    return -1;
  }
  static bool partial_made = false;
  const bool makes_partial = !partial_made &&
                             (flags & (O_CREAT | O_EXCL)) ==
                                 (O_CREAT | O_EXCL) &&
                             names_a_partial_backup(path);
  if (makes_partial && fault_is("left_over_before_create")) {
    partial_made = true;
    make_left_over(AT_FDCWD, path);
  }
  const int fd = counted([&] { return real(path, flags, mode); });
  if (fd >= 0 && makes_partial) {
    partial_made = true;
    if (fault_is("partial_removed_after_create")) {
      (void)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    }
  }
  return fd;
}

extern "C" ssize_t read(int fd, void* bytes, size_t size) {
  if (read_and_written(fd)) {
    rename_if("before_dictionary_read");
    if (fault_is("dictionary_read_eio")) {
      errno = EIO;
      return -1;
    }
  }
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
  if (fault_is("proc_fd_stat_enoent") && names_a_proc_fd(path)) {
    errno = ENOENT;
    return -1;
  }
  path = as_proc_sees_it(path);
  return counted([&] { return real(path, status); });
}

extern "C" int lstat(const char* path, struct stat* status) {
  static auto* real = next<int(const char*, struct stat*)>("lstat");
  static bool backup_looked_at = false;
  const bool first_of_a_backup = !backup_looked_at && names_a_backup(path);
  if (first_of_a_backup) backup_looked_at = true;
  if (first_of_a_backup && fault_is("backup_removed_before_lstat")) {
    (void)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
  }
  if (names_a_backup(path) && fault_is("backup_lstat_eio")) {
    errno = EIO;
    return -1;
  }
  static bool partial_looked_at = false;
  const bool first_of_a_partial =
      !partial_looked_at && names_a_partial_backup(path);
  if (first_of_a_partial) partial_looked_at = true;
  const int result = counted([&] { return real(path, status); });
  if (result == 0 && ends_with(path, ".KW$") &&
      fault_is("partial_lstat_eio")) {
    errno = EIO;
    return -1;
  }
  if (first_of_a_partial && fault_is("partial_removed_after_lstat")) {
    (void)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
  }
  if (first_of_a_backup && (fault_is("backup_removed_after_lstat") ||
                            fault_is("backup_linked_after_lstat"))) {
    (void)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
    const char* target = std::getenv("KANAWARP_LINK_TARGET");
    if (fault_is("backup_linked_after_lstat") && target != nullptr) {
      (void)syscall(SYS_linkat, AT_FDCWD, target, AT_FDCWD, path, 0);
    }
  }
  return result;
}

extern "C" int fstatvfs(int fd, struct statvfs* status) {
  static auto* real = next<int(int, struct statvfs*)>("fstatvfs");
  return counted([&] { return real(fd, status); });
}

// access() and faccessat() alike: the first asked of a backup's name is
// the one a removal follows.
static bool backup_access_asked = false;

template <typename Ask>
int access_test(const char* path, Ask ask) {
  const bool first_of_a_backup = !backup_access_asked && names_a_backup(path);
  if (first_of_a_backup) backup_access_asked = true;
  const int result = counted(ask);
  if (first_of_a_backup && fault_is("backup_removed_after_access")) {
    (void)syscall(SYS_unlinkat, AT_FDCWD, path, 0);
  }
  return result;
}

extern "C" int access(const char* path, int mode) {
  static auto* real = next<int(const char*, int)>("access");
  return access_test(path, [&] { return real(path, mode); });
}

extern "C" int faccessat(int folder, const char* path, int mode, int flags) {
  static auto* real = next<int(int, const char*, int, int)>("faccessat");
  return access_test(path, [&] { return real(folder, path, mode, flags); });
}

extern "C" int flock(int fd, int operation) {
  static auto* real = next<int(int, int)>("flock");
  static bool exclusive_asked = false;
  const bool first_exclusive = !exclusive_asked && (operation & LOCK_EX) != 0;
  if (first_exclusive) exclusive_asked = true;
  const int signal = static_cast<int>(number_from("KANAWARP_SIGNAL"));
  if (first_exclusive && fault_is("signal_before_lock")) (void)raise(signal);
  static bool partial_locked = false;
  if (!partial_locked && (operation & LOCK_EX) != 0 &&
      fault_is("signal_before_partial_lock") && names_a_partial_backup(fd)) {
    partial_locked = true;
    (void)raise(signal);
  }
  if ((operation & LOCK_EX) != 0 && fault_is("lock_enolck")) {
    errno = ENOLCK;
    return -1;
  }
  if ((operation & LOCK_EX) != 0 && fault_is("flock_needs_write")) {
    ++depth;  // the library's own call
    const int flags = fcntl(fd, F_GETFL);
    --depth;
    if (flags == -1 || (flags & O_ACCMODE) == O_RDONLY) {
      errno = EBADF;
      return -1;
    }
  }
  const int result = counted([&] { return real(fd, operation); });
  if (result != 0 && errno == EWOULDBLOCK && (operation & LOCK_EX) != 0 &&
      fault_is("signal_when_lock_busy")) {
    const int saved = errno;
    (void)raise(signal);
    errno = saved;
  }
  if (first_exclusive && fault_is("signal_after_lock")) {
    const int saved = errno;
    (void)raise(signal);
    errno = saved;
  }
  return result;
}

extern "C" int ftruncate(int fd, off_t length) {
  static auto* real = next<int(int, off_t)>("ftruncate");
  return counted([&] { return real(fd, length); });
}

extern "C" int futimens(int fd, const struct timespec times[2]) {
  static auto* real = next<int(int, const struct timespec*)>("futimens");
  if (fault_is("file_times_ignored") ||
      (fault_is("mtime_alone_dropped") && times != nullptr &&
       times[0].tv_nsec == UTIME_OMIT)) {
    return 0;
  }
  return counted([&] { return real(fd, times); });
}

extern "C" int linkat(int from_folder, const char* from, int to_folder,
                      const char* to, int flags) {
  static auto* real =
      next<int(int, const char*, int, const char*, int)>("linkat");
  static bool linked_before = false;
  if (!linked_before && fault_is("left_over_before_link")) {
    make_left_over(to_folder, to);
  }
  linked_before = true;
  if (fault_is("linkat_enospc")) {
    errno = ENOSPC;
    return -1;
  }
  from = as_proc_sees_it(from);
  return counted([&] { return real(from_folder, from, to_folder, to, flags); });
}

namespace {

// Puts another file with the same bytes under `path`, as a file system
// that keeps a rename's name but not its file would.
void replace_by_a_copy(const char* path) {
  const std::string copy = std::string(path) + ".other";
  const int in = open(path, O_RDONLY | O_CLOEXEC);
  const int out =
      open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  char buffer[65536];
  ssize_t count = 0;
  while (in >= 0 && out >= 0 && (count = read(in, buffer, sizeof buffer)) > 0) {
    if (write(out, buffer, static_cast<size_t>(count)) != count) break;
  }
  if (in >= 0) close(in);
  if (out >= 0) close(out);
  (void)syscall(SYS_renameat, AT_FDCWD, copy.c_str(), AT_FDCWD, path);
}

}  // namespace

extern "C" int rename(const char* from, const char* to) {
  static auto* real = next<int(const char*, const char*)>("rename");
  const bool injected = depth == 0 && names_a_backup(to);
  if (injected && fault_is("rename_does_nothing")) return 0;
  const int result = counted([&] { return real(from, to); });
  if (result == 0 && injected) {
    ++depth;  // the library's own calls
    if (fault_is("rename_leaves_another_file")) replace_by_a_copy(to);
    if (fault_is("rename_leaves_short_file")) {
      struct stat status;
      if (stat(to, &status) == 0 && status.st_size > 0) {
        (void)truncate(to, status.st_size - 1);
      }
    }
    --depth;
  }
  return result;
}

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  static auto* real = next<int(int, int, ...)>("fcntl");
  return counted([&] { return real(fd, command, argument); });
}

namespace {

bool names_the_access_acl(const char* name) {
  return std::strcmp(name, "system.posix_acl_access") == 0;
}

}  // namespace

extern "C" ssize_t fgetxattr(int fd, const char* name, void* value,
                             size_t size) {
  if (names_the_access_acl(name) && fault_is("acl_read_eio")) {
    errno = EIO;
    return -1;
  }
  static auto* real = next<ssize_t(int, const char*, void*, size_t)>(
      "fgetxattr");
  return counted([&] { return real(fd, name, value, size); });
}

extern "C" int fsetxattr(int fd, const char* name, const void* value,
                         size_t size, int flags) {
  if (names_the_access_acl(name) && fault_is("acl_write_enospc")) {
    errno = ENOSPC;
    return -1;
  }
  static auto* real =
      next<int(int, const char*, const void*, size_t, int)>("fsetxattr");
  return counted([&] { return real(fd, name, value, size, flags); });
}

extern "C" int fremovexattr(int fd, const char* name) {
  static auto* real = next<int(int, const char*)>("fremovexattr");
  return counted([&] { return real(fd, name); });
}

extern "C" int fchown(int fd, uid_t owner, gid_t group) {
  static auto* real = next<int(int, uid_t, gid_t)>("fchown");
  return counted([&] { return real(fd, owner, group); });
}
