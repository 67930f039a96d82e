#include "platform/windows/windows_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>
#include <string>

// The C runtime of mingw-w64 may expand wildcards in the arguments before
// main runs. An argument holding "*" or "?" must reach the path checks as
// typed, as on MS-DOS.
extern "C" {
int _dowildcard = 0;
}

namespace platform {

namespace {

// The Japanese code page, whose bytes are Shift_JIS.
constexpr UINT SHIFT_JIS_CODE_PAGE = 932;

// FILETIME counts 100-nanosecond ticks from 1601-01-01; FileTime counts
// from 1970-01-01.
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t NANOSECONDS_PER_TICK = 100;
constexpr int64_t TICKS_FROM_1601_TO_1970 = INT64_C(116444736000000000);

// The most bytes one ReadFile or WriteFile is asked to move.
constexpr size_t MAX_TRANSFER = size_t{1} << 30;

// Kernel handles keep to 32 significant bits (they are shared with 32-bit
// processes), so a handle survives the round trip through an int.
HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(static_cast<intptr_t>(file));
}

FileHandle file_of(HANDLE handle) {
  return static_cast<FileHandle>(reinterpret_cast<intptr_t>(handle));
}

// Used where the run has failed already and a second error adds nothing.
void close_quietly(HANDLE handle) { (void)CloseHandle(handle); }

// Our opens let others read the file but not write it, and fail while
// someone else has it open for writing (the input method itself, say): a
// dictionary in use is not backed up or patched under its user's feet.
constexpr DWORD SHARE_MODE = FILE_SHARE_READ;

// The handles that hold a run's locks only read, so they stand in the way
// of none of our opens above, and share everything those ask for. The
// backup's lets a run remove the backup while other runs wait for it.
constexpr DWORD DICTIONARY_LOCK_SHARE_MODE = FILE_SHARE_READ | FILE_SHARE_WRITE;
constexpr DWORD BACKUP_LOCK_SHARE_MODE =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte-range lock is mandatory on Windows, even against the process's own
// other handles, so the lock lies where no read or write ever comes: far
// past the end of any file a disk can hold.
constexpr uint64_t LOCK_OFFSET = uint64_t{1} << 62;

// While another run's backup of the same name is being removed, the name
// cannot be opened; that run has let go of it, and only the handles of
// those that waited with it keep it a moment longer.
constexpr int REMOVED_NAME_RETRIES = 500;
constexpr DWORD REMOVED_NAME_PAUSE_MS = 10;

// Control-C, Control-Break, the console window closed, a log-off or a
// shutdown: the console's control handler, on a thread of its own, notes
// the first (as its event number plus one) and sets `interrupt_event`, so
// that a wait for a lock ends.
volatile LONG noted_event = 0;
HANDLE interrupt_event = nullptr;

bool interrupt_noted() { return noted_event != 0; }

BOOL WINAPI on_console_event(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      break;
    default:
      return FALSE;
  }
  (void)InterlockedCompareExchange(&noted_event, static_cast<LONG>(event) + 1,
                                   0);
  if (interrupt_event != nullptr) (void)SetEvent(interrupt_event);
  if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) return TRUE;
  // For the others the system ends the process as soon as the handler
  // returns, or some seconds after: the handler waits, and the run ends
  // the process itself once nothing is left half done.
  Sleep(INFINITE);
  return TRUE;
}

// How often a run waiting for another's lock tries again, unless an
// interrupt ends the wait first. A blocking LockFileEx could not be cut
// short.
constexpr DWORD LOCK_RETRY_MS = 20;

// Waits for the exclusive lock, with no time-out, until an interrupt.
bool lock_exclusively(HANDLE handle) {
  for (;;) {
    if (interrupt_noted()) return false;
    OVERLAPPED where = {};
    where.Offset = static_cast<DWORD>(LOCK_OFFSET);
    where.OffsetHigh = static_cast<DWORD>(LOCK_OFFSET >> 32);
    if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                   0, 1, 0, &where)) {
      return true;
    }
    if (GetLastError() != ERROR_LOCK_VIOLATION) return false;
    if (interrupt_event != nullptr) {
      (void)WaitForSingleObject(interrupt_event, LOCK_RETRY_MS);
    } else {
      Sleep(LOCK_RETRY_MS);
    }
  }
}

bool is_regular_file(HANDLE handle, BY_HANDLE_FILE_INFORMATION* info) {
  if (GetFileType(handle) != FILE_TYPE_DISK) return false;  // a device, a pipe
  if (!GetFileInformationByHandle(handle, info)) return false;
  return (info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

// The full name of an open file, "\\?\C:\DIC\ATOK8YOU.DIC" or
// "\\?\UNC\server\share\...". Empty when the system cannot tell.
std::wstring final_path_of(HANDLE handle) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetFinalPathNameByHandleW(
        handle, name.data(), static_cast<DWORD>(name.size()),
        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0) return std::wstring();
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.resize(length);  // the room it needs, terminator included
  }
}

// Writes the whole buffer to a file or pipe. A stream that cannot take it
// has nowhere to report that, so the rest is dropped.
void write_bytes(HANDLE handle, const char* bytes, size_t size) {
  while (size > 0) {
    DWORD count = 0;
    DWORD asked = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
    if (!WriteFile(handle, bytes, asked, &count, nullptr) || count == 0) {
      return;
    }
    bytes += count;
    size -= count;
  }
}

// Shows Shift_JIS text on a console as the characters it stands for,
// whatever code page the console is set to; the console's settings are
// never changed. False when the text cannot be converted.
bool write_console(HANDLE handle, const char* bytes, size_t size) {
  if (size == 0) return true;
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  int source_size = static_cast<int>(size);
  int length = MultiByteToWideChar(SHIFT_JIS_CODE_PAGE, 0, bytes, source_size,
                                   nullptr, 0);
  if (length <= 0) return false;
  std::wstring text(static_cast<size_t>(length), L'\0');
  if (MultiByteToWideChar(SHIFT_JIS_CODE_PAGE, 0, bytes, source_size,
                          text.data(), length) != length) {
    return false;
  }
  // Code page 932 maps to the Basic Multilingual Plane only, so no piece
  // splits a surrogate pair.
  constexpr size_t PIECE = 8192;
  const wchar_t* next = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD count = 0;
    DWORD asked = static_cast<DWORD>(left < PIECE ? left : PIECE);
    if (!WriteConsoleW(handle, next, asked, &count, nullptr) || count == 0) {
      return true;  // the console refuses; as with a file, the rest is lost
    }
    next += count;
    left -= count;
  }
  return true;
}

// A standard handle that was not valid when the program started could be
// the number of a file opened later, the dictionary: it is not used at all.
HANDLE standard_handle(DWORD which) {
  HANDLE handle = GetStdHandle(which);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  SetLastError(NO_ERROR);
  if (GetFileType(handle) == FILE_TYPE_UNKNOWN && GetLastError() != NO_ERROR) {
    return nullptr;
  }
  return handle;
}

bool is_console(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && GetConsoleMode(handle, &mode) != 0;
}

// Text mode, as on MS-DOS: every line feed goes out as CR LF.
void append_text_mode(std::string& out, const char* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] == '\n') out.push_back('\r');
    out.push_back(bytes[i]);
  }
}

}  // namespace

WindowsPlatform::WindowsPlatform() {
  // A drive with no disk in it fails the call, as a missing file does,
  // instead of asking in a dialog box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  output_.handle = standard_handle(STD_OUTPUT_HANDLE);
  output_.is_console = is_console(output_.handle);
  error_.handle = standard_handle(STD_ERROR_HANDLE);
  error_.is_console = is_console(error_.handle);
  interrupt_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  (void)SetConsoleCtrlHandler(on_console_event, TRUE);
}

WindowsPlatform::~WindowsPlatform() { flush_output(); }

int WindowsPlatform::access_path(const char* path, AccessMode mode) {
  // The rules of the DOS attribute call: a path whose attributes cannot be
  // read answers no to every mode; the read-only attribute answers no to
  // writing, for a directory as for a file. (Files on a CD-ROM carry that
  // attribute.) Permissions beyond it are found by the opens.
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return 1;
  switch (mode) {
    case AccessMode::exists:
    case AccessMode::read:
      return 0;
    case AccessMode::write:
      return (attributes & FILE_ATTRIBUTE_READONLY) != 0 ? 1 : 0;
  }
  return 1;
}

int WindowsPlatform::open_file(const char* path, OpenMode mode,
                               FileHandle* file) {
  DWORD access = GENERIC_READ;
  if (mode == OpenMode::update) access |= GENERIC_WRITE;
  HANDLE handle = CreateFileA(path, access, SHARE_MODE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!is_regular_file(handle, &info)) {
    close_quietly(handle);
    return -1;
  }
  *file = file_of(handle);
  return 0;
}

int WindowsPlatform::lock_file(const char* path, FileHandle* lock) {
  // Without FILE_SHARE_DELETE nobody can rename or remove the file while
  // this handle is open, so the name keeps naming the file locked.
  HANDLE handle =
      CreateFileA(path, GENERIC_READ, DICTIONARY_LOCK_SHARE_MODE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!is_regular_file(handle, &info) || !lock_exclusively(handle)) {
    close_quietly(handle);
    return -1;
  }
  *lock = file_of(handle);
  return 0;
}

namespace {

// Whether `path` still names the file open as `handle`: a run before may
// have removed it while this one waited for its lock.
bool still_named(HANDLE handle, const char* path) {
  BY_HANDLE_FILE_INFORMATION open_info;
  if (!GetFileInformationByHandle(handle, &open_info)) return false;
  HANDLE named =
      CreateFileA(path, 0, BACKUP_LOCK_SHARE_MODE, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named_info;
  bool same = GetFileInformationByHandle(named, &named_info) &&
              same_file(open_info, named_info);
  close_quietly(named);
  return same;
}

// What an existing backup must not be: read-only, a folder, a device, or a
// reparse point (a symbolic link or a junction, whether to a file, to
// nothing or into a loop), which is never followed: emptying it would
// empty whatever it points to.
constexpr DWORD REFUSED_BACKUP_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
    FILE_ATTRIBUTE_REPARSE_POINT;

bool is_reparse_point(const BY_HANDLE_FILE_INFORMATION& info) {
  return (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// Opens the backup's name for its lock, making a new file there if there
// is none. An existing one that must not be touched is refused before it
// is opened.
HANDLE open_backup_lock(const char* path, bool* created) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & REFUSED_BACKUP_ATTRIBUTES) != 0) {
    return INVALID_HANDLE_VALUE;
  }
  // A new backup is a normal file; its permissions are those every new file
  // in the folder inherits. A reparse point put there meanwhile is opened
  // as itself, and refused by the caller.
  HANDLE handle = CreateFileA(
      path, GENERIC_READ, BACKUP_LOCK_SHARE_MODE, nullptr, OPEN_ALWAYS,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  *created =
      handle != INVALID_HANDLE_VALUE && GetLastError() != ERROR_ALREADY_EXISTS;
  return handle;
}

}  // namespace

int WindowsPlatform::create_backup_file(const char* path, FileHandle source,
                                        FileHandle* file, FileHandle* lock) {
  BY_HANDLE_FILE_INFORMATION source_info;
  if (!GetFileInformationByHandle(handle_of(source), &source_info)) return -1;

  HANDLE locked = INVALID_HANDLE_VALUE;
  bool created = false;
  for (int attempt = 0;; ++attempt) {
    locked = open_backup_lock(path, &created);
    if (locked == INVALID_HANDLE_VALUE) {
      // Refused at once, unless a run before was removing this very name.
      if (attempt == 0 || attempt > REMOVED_NAME_RETRIES) return -1;
      Sleep(REMOVED_NAME_PAUSE_MS);
      continue;
    }
    // The dictionary itself under another name (a hard link) is never
    // emptied, nor waited for: this run holds its lock already.
    BY_HANDLE_FILE_INFORMATION info;
    if (!is_regular_file(locked, &info) || is_reparse_point(info) ||
        same_file(info, source_info) || !lock_exclusively(locked)) {
      if (created) (void)remove_file(path);
      close_quietly(locked);
      return -1;
    }
    if (still_named(locked, path)) break;
    close_quietly(locked);
  }

  // Once locked, an old backup is emptied in place and keeps its
  // attributes, unless it has become read-only meanwhile. It is opened
  // without truncation, so that nothing is lost before that is checked.
  HANDLE handle = CreateFileA(
      path, GENERIC_WRITE, SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle != INVALID_HANDLE_VALUE &&
      (!is_regular_file(handle, &info) ||
       (info.dwFileAttributes & REFUSED_BACKUP_ATTRIBUTES) != 0 ||
       same_file(info, source_info) || !SetEndOfFile(handle))) {
    close_quietly(handle);
    handle = INVALID_HANDLE_VALUE;
  }
  if (handle == INVALID_HANDLE_VALUE) {
    if (created) (void)remove_file(path);
    close_quietly(locked);
    return -1;
  }
  *file = file_of(handle);
  *lock = file_of(locked);
  return 0;
}

int WindowsPlatform::remove_file(const char* path) {
  // Runs waiting for the backup's lock hold it open, and a file removed
  // while handles are open keeps its name until the last one is closed (on
  // Wine, and where the file system cannot remove a name at once): a run
  // that waited would make its backup in a file about to vanish. Renamed
  // first, the name is free at once, and the waiting runs see that it no
  // longer names the file they locked.
  const std::string doomed =
      std::string(path) + "~" + std::to_string(GetCurrentProcessId());
  if (MoveFileExA(path, doomed.c_str(), 0)) {
    return DeleteFileA(doomed.c_str()) ? 0 : -1;
  }
  return DeleteFileA(path) ? 0 : -1;
}

int WindowsPlatform::seek_file(FileHandle file, uint64_t offset) {
  if (offset > static_cast<uint64_t>(INT64_MAX)) return -1;
  LARGE_INTEGER position;
  position.QuadPart = static_cast<LONGLONG>(offset);
  return SetFilePointerEx(handle_of(file), position, nullptr, FILE_BEGIN) ? 0
                                                                          : -1;
}

int64_t WindowsPlatform::read_file(FileHandle file, void* buffer, size_t size) {
  DWORD count = 0;
  DWORD asked = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
  if (!ReadFile(handle_of(file), buffer, asked, &count, nullptr)) return -1;
  return count;
}

int64_t WindowsPlatform::write_file(FileHandle file, const void* buffer,
                                    size_t size) {
  DWORD count = 0;
  DWORD asked = static_cast<DWORD>(size < MAX_TRANSFER ? size : MAX_TRANSFER);
  if (!WriteFile(handle_of(file), buffer, asked, &count, nullptr)) return -1;
  return count;
}

int WindowsPlatform::sync_file(FileHandle file) {
  return FlushFileBuffers(handle_of(file)) ? 0 : -1;
}

int WindowsPlatform::close_file(FileHandle file) {
  return CloseHandle(handle_of(file)) ? 0 : -1;
}

int WindowsPlatform::file_length(FileHandle file, uint64_t* length) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle_of(file), &size) || size.QuadPart < 0) return -1;
  *length = static_cast<uint64_t>(size.QuadPart);
  return 0;
}

int WindowsPlatform::free_bytes_on_drive(FileHandle file, uint64_t* bytes) {
  // The volume is found from the open file's full name, so a relative path,
  // a drive-relative one ("A:ATOK8YOU.DIC") and a share all name the right
  // one. Wide calls, because the folders above the file may hold characters
  // the ANSI code page cannot write.
  std::wstring name = final_path_of(handle_of(file));
  if (name.empty()) return -1;
  std::wstring volume(name.size() + 2, L'\0');
  if (!GetVolumePathNameW(name.c_str(), volume.data(),
                          static_cast<DWORD>(volume.size()))) {
    return -1;
  }
  // What this user may still write, quotas taken into account.
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(volume.c_str(), &available, nullptr, nullptr)) {
    return -1;
  }
  *bytes = available.QuadPart;
  return 0;
}

int WindowsPlatform::get_file_time(FileHandle file, FileTime* time) {
  FILETIME written;
  if (!GetFileTime(handle_of(file), nullptr, nullptr, &written)) return -1;
  uint64_t ticks =
      (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  if (ticks > static_cast<uint64_t>(INT64_MAX)) return -1;
  int64_t since_1970 = static_cast<int64_t>(ticks) - TICKS_FROM_1601_TO_1970;
  int64_t seconds = since_1970 / TICKS_PER_SECOND;
  int64_t rest = since_1970 % TICKS_PER_SECOND;
  if (rest < 0) {  // before 1970: the seconds round down
    rest += TICKS_PER_SECOND;
    --seconds;
  }
  time->seconds = seconds;
  time->nanoseconds = static_cast<int32_t>(rest * NANOSECONDS_PER_TICK);
  return 0;
}

int WindowsPlatform::set_file_time(FileHandle file, FileTime time) {
  // The stamp is kept to the file system's 100 ns, the finest there is.
  constexpr int64_t MOST_SECONDS =
      (INT64_MAX - TICKS_FROM_1601_TO_1970) / TICKS_PER_SECOND - 1;
  constexpr int64_t FEWEST_SECONDS =
      -TICKS_FROM_1601_TO_1970 / TICKS_PER_SECOND;
  if (time.seconds < FEWEST_SECONDS || time.seconds > MOST_SECONDS ||
      time.nanoseconds < 0 || time.nanoseconds >= 1000000000) {
    return -1;
  }
  int64_t ticks = TICKS_FROM_1601_TO_1970 + time.seconds * TICKS_PER_SECOND +
                  time.nanoseconds / NANOSECONDS_PER_TICK;
  FILETIME written;
  written.dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  written.dwHighDateTime =
      static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
  return SetFileTime(handle_of(file), nullptr, nullptr, &written) ? 0 : -1;
}

int WindowsPlatform::open_directory_of(const char*, FileHandle* directory) {
  // Windows has no call to flush a folder; FlushFileBuffers on the backup
  // writes its directory entry (NTFS commits it with its journal, FAT
  // writes the entry with the file).
  *directory = NO_FILE;
  return 0;
}

int WindowsPlatform::sync_directory(FileHandle) { return 0; }

void WindowsPlatform::write_stream(const StandardStream& stream,
                                   const char* bytes, size_t size) {
  if (stream.handle == nullptr) return;  // no such stream: the text is lost
  if (stream.is_console &&
      write_console(static_cast<HANDLE>(stream.handle), bytes, size)) {
    return;
  }
  write_bytes(static_cast<HANDLE>(stream.handle), bytes, size);
}

void WindowsPlatform::write_output(OutputStream stream,
                                   const OutputText& text) {
  // A path arrives in the ANSI code page, as the texts are written: the
  // whole text goes over as one.
  if (stream == OutputStream::standard_error) {
    flush_output();
    std::string lines;
    append_text_mode(lines, text.bytes, text.size);
    write_stream(error_, lines.data(), lines.size());
    return;
  }
  // Every text arrives whole, so a console is never handed half of a
  // double-byte character.
  append_text_mode(output_buffer_, text.bytes, text.size);
  if (output_.is_console || output_buffer_.size() >= OUTPUT_BUFFER_SIZE) {
    flush_output();
  }
}

void WindowsPlatform::flush_output() {
  write_stream(output_, output_buffer_.data(), output_buffer_.size());
  output_buffer_.clear();
}

bool WindowsPlatform::interrupt_arrived() { return interrupt_noted(); }

void WindowsPlatform::end_interrupted() {
  // The status a program ended by Control-C has.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace platform
