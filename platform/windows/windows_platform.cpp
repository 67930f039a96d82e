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
// The dictionary's own handle asks for writing from the start, so a
// program that lets others only read keeps the run out before the backup,
// not at the patch.
constexpr DWORD SHARE_MODE = FILE_SHARE_READ;

// The handle that holds a run's lock on the dictionary only reads, so it
// stands in the way of none of our opens above (another run's included,
// which waits for the lock on a handle like it), and shares everything
// those ask for. Without FILE_SHARE_DELETE nobody can rename or remove the
// file while it is open, so the name keeps naming the file locked.
constexpr DWORD DICTIONARY_LOCK_SHARE_MODE = FILE_SHARE_READ | FILE_SHARE_WRITE;

// A backup file is written by one handle and held by another, which carries
// the run's lock on it and can remove it. The writing handle shares no
// writing, so that no other run can open the file to take it away while it
// is written; the hold shares everything, so that it stands in the way of
// neither the writing handle nor the rename.
constexpr DWORD BACKUP_WRITING_SHARE_MODE = FILE_SHARE_READ | FILE_SHARE_DELETE;
constexpr DWORD BACKUP_HOLD_SHARE_MODE =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// A run that takes a left-over away opens it sharing no writing either: the
// open fails while another run still writes its backup file there.
constexpr DWORD LEFT_OVER_SHARE_MODE = FILE_SHARE_READ | FILE_SHARE_DELETE;
// An open that only asks what a name is shares everything.
constexpr DWORD QUERY_SHARE_MODE =
    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A byte-range lock is mandatory on Windows, even against the process's own
// other handles, so the lock lies where no read or write ever comes: far
// past the end of any file a disk can hold.
constexpr uint64_t LOCK_OFFSET = uint64_t{1} << 62;

// A removed file keeps its name until its last handle is closed (on Wine,
// and where the file system cannot remove a name at once); meanwhile the
// name can be neither opened nor made anew. The handles of other runs that
// looked at it go within moments.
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

void wait_before_retry() {
  if (interrupt_event != nullptr) {
    (void)WaitForSingleObject(interrupt_event, LOCK_RETRY_MS);
  } else {
    Sleep(LOCK_RETRY_MS);
  }
}

enum class LockAttempt { taken, held_by_another, failed };

LockAttempt try_lock(HANDLE handle) {
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(LOCK_OFFSET);
  where.OffsetHigh = static_cast<DWORD>(LOCK_OFFSET >> 32);
  if (LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                 1, 0, &where)) {
    return LockAttempt::taken;
  }
  return GetLastError() == ERROR_LOCK_VIOLATION ? LockAttempt::held_by_another
                                                : LockAttempt::failed;
}

// Waits for the exclusive lock, with no time-out, until an interrupt.
bool lock_exclusively(HANDLE handle) {
  for (;;) {
    if (interrupt_noted()) return false;
    switch (try_lock(handle)) {
      case LockAttempt::taken:
        return true;
      case LockAttempt::failed:
        return false;
      case LockAttempt::held_by_another:
        break;
    }
    wait_before_retry();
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

int WindowsPlatform::open_locked_file(const char* path, FileHandle* file) {
  if (dictionary_ != nullptr) return -1;  // one dictionary a run
  // The lock is waited for on a handle that only reads, so that another
  // run waiting likewise is no hindrance; the run then works through a
  // handle of its own that reads and writes the same file.
  HANDLE lock =
      CreateFileA(path, GENERIC_READ, DICTIONARY_LOCK_SHARE_MODE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION locked_info;
  if (!is_regular_file(lock, &locked_info) || !lock_exclusively(lock)) {
    close_quietly(lock);
    return -1;
  }
  HANDLE handle =
      CreateFileA(path, GENERIC_READ | GENERIC_WRITE, SHARE_MODE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE || !is_regular_file(handle, &info) ||
      !same_file(info, locked_info)) {
    if (handle != INVALID_HANDLE_VALUE) close_quietly(handle);
    close_quietly(lock);
    return -1;
  }
  dictionary_ = handle;
  dictionary_lock_ = lock;
  *file = file_of(handle);
  return 0;
}

namespace {

// Whether `path` still names the file open as `handle`: a run before may
// have put it in place or removed it while this one waited.
bool still_named(HANDLE handle, const char* path) {
  BY_HANDLE_FILE_INFORMATION open_info;
  if (!GetFileInformationByHandle(handle, &open_info)) return false;
  HANDLE named = CreateFileA(
      path, 0, QUERY_SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named_info;
  bool same = GetFileInformationByHandle(named, &named_info) &&
              same_file(open_info, named_info);
  close_quietly(named);
  return same;
}

// What neither an old backup to be replaced nor a left-over to be taken away
// may be: read-only, a folder, a device, or a reparse point (a symbolic link
// or a junction, whether to a file, to nothing or into a loop), which is
// never followed.
constexpr DWORD REFUSED_ATTRIBUTES =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE |
    FILE_ATTRIBUTE_REPARSE_POINT;

bool may_be_replaced(const BY_HANDLE_FILE_INFORMATION& info,
                     const BY_HANDLE_FILE_INFORMATION& source) {
  return (info.dwFileAttributes & REFUSED_ATTRIBUTES) == 0 &&
         !same_file(info, source);
}

enum class NameHolds { nothing, replaceable, refused, being_removed };

// What a name holds when a question about it failed with `error`: a file
// removed while a handle is still open answers "access denied" until the
// last handle closes.
NameHolds holds_after(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return NameHolds::nothing;
    case ERROR_ACCESS_DENIED:
      return NameHolds::being_removed;
    default:
      return NameHolds::refused;
  }
}

// What the name `path` holds for a backup of `source`: nothing, a file that
// may be replaced or taken away (a regular, writable file that is not the
// source itself under another name), something that must be left as it is,
// or a file removed whose name has not gone yet.
NameHolds look_at_name(const char* path,
                       const BY_HANDLE_FILE_INFORMATION& source) {
  const DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return holds_after(GetLastError());
  if ((attributes & REFUSED_ATTRIBUTES) != 0) return NameHolds::refused;
  HANDLE named = CreateFileA(
      path, 0, QUERY_SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return holds_after(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  const bool replaceable =
      is_regular_file(named, &info) && may_be_replaced(info, source);
  close_quietly(named);
  return replaceable ? NameHolds::replaceable : NameHolds::refused;
}

// Removes the file open as `handle` once its last handle is closed.
bool remove_when_closed(HANDLE handle) {
  FILE_DISPOSITION_INFO disposition = {};
  disposition.DeleteFile = TRUE;
  return SetFileInformationByHandle(handle, FileDispositionInfo, &disposition,
                                    sizeof disposition) != 0;
}

enum class LeftOver { gone, in_use, being_removed, refused };

// One try at taking away what is at `partial_path`: a left-over of a run
// that was cut off, if no live run still writes it or holds its lock.
LeftOver take_away_left_over(const char* partial_path,
                             const BY_HANDLE_FILE_INFORMATION& source) {
  switch (look_at_name(partial_path, source)) {
    case NameHolds::nothing:
      return LeftOver::gone;
    case NameHolds::being_removed:
      return LeftOver::being_removed;
    case NameHolds::refused:
      return LeftOver::refused;
    case NameHolds::replaceable:
      break;
  }
  HANDLE handle = CreateFileA(
      partial_path, GENERIC_READ | DELETE, LEFT_OVER_SHARE_MODE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    switch (GetLastError()) {
      case ERROR_FILE_NOT_FOUND:
        return LeftOver::gone;
      case ERROR_SHARING_VIOLATION:
        return LeftOver::in_use;  // another run writes its backup there
      case ERROR_ACCESS_DENIED:
        return LeftOver::being_removed;
      default:
        return LeftOver::refused;
    }
  }
  // Looked at again on the handle: the name may have changed since.
  BY_HANDLE_FILE_INFORMATION info;
  LeftOver result = LeftOver::refused;
  if (is_regular_file(handle, &info) && may_be_replaced(info, source)) {
    switch (try_lock(handle)) {
      case LockAttempt::taken:
        // Locked and written by nobody: a left-over, unless the run that
        // made it put it in place or removed it since it was opened here.
        if (!still_named(handle, partial_path)) {
          result = LeftOver::gone;
        } else if (remove_when_closed(handle)) {
          result = LeftOver::being_removed;
        }
        break;
      case LockAttempt::held_by_another:
        result = LeftOver::in_use;  // a run between its copy and its rename
        break;
      case LockAttempt::failed:
        break;
    }
  }
  close_quietly(handle);
  return result;
}

FileTime file_time_of(FILETIME written, bool* valid) {
  FileTime time;
  uint64_t ticks =
      (uint64_t{written.dwHighDateTime} << 32) | written.dwLowDateTime;
  *valid = ticks <= static_cast<uint64_t>(INT64_MAX);
  if (!*valid) return time;
  int64_t since_1970 = static_cast<int64_t>(ticks) - TICKS_FROM_1601_TO_1970;
  int64_t seconds = since_1970 / TICKS_PER_SECOND;
  int64_t rest = since_1970 % TICKS_PER_SECOND;
  if (rest < 0) {  // before 1970: the seconds round down
    rest += TICKS_PER_SECOND;
    --seconds;
  }
  time.seconds = seconds;
  time.nanoseconds = static_cast<int32_t>(rest * NANOSECONDS_PER_TICK);
  return time;
}

}  // namespace

int WindowsPlatform::create_backup_file(const char* path,
                                        const char* partial_path,
                                        FileHandle source, FileHandle* file) {
  if (backup_.hold != nullptr) return -1;  // one backup file at a time
  BY_HANDLE_FILE_INFORMATION source_info;
  if (!GetFileInformationByHandle(handle_of(source), &source_info)) return -1;
  // An old backup that may not be replaced refuses the backup before
  // anything changes.
  const NameHolds old_backup = look_at_name(path, source_info);
  if (old_backup != NameHolds::nothing &&
      old_backup != NameHolds::replaceable) {
    return -1;
  }

  // A new file of the run's own: its permissions are those every new file
  // in the folder inherits. A name already there is what another run
  // writes, waited for, or what a run cut off left, taken away first.
  HANDLE writing = INVALID_HANDLE_VALUE;
  for (int removals = 0;;) {
    if (interrupt_noted()) return -1;
    writing =
        CreateFileA(partial_path, GENERIC_WRITE, BACKUP_WRITING_SHARE_MODE,
                    nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writing != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    LeftOver left_over = LeftOver::refused;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      left_over = take_away_left_over(partial_path, source_info);
    } else if (error == ERROR_ACCESS_DENIED &&
               look_at_name(partial_path, source_info) ==
                   NameHolds::being_removed) {
      left_over = LeftOver::being_removed;
    }
    switch (left_over) {
      case LeftOver::gone:
        break;
      case LeftOver::in_use:
        wait_before_retry();
        break;
      case LeftOver::being_removed:
        if (++removals > REMOVED_NAME_RETRIES) return -1;
        Sleep(REMOVED_NAME_PAUSE_MS);
        break;
      case LeftOver::refused:
        return -1;
    }
  }

  // The hold is opened and locked while the writing handle keeps every
  // other run out, so that from its creation to its commit the file is the
  // run's own. It must reach the file just made.
  HANDLE hold = CreateFileA(
      partial_path, GENERIC_READ | DELETE, BACKUP_HOLD_SHARE_MODE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  BY_HANDLE_FILE_INFORMATION written_info;
  BY_HANDLE_FILE_INFORMATION held_info;
  const bool reached = hold != INVALID_HANDLE_VALUE &&
                       GetFileInformationByHandle(writing, &written_info) &&
                       GetFileInformationByHandle(hold, &held_info) &&
                       same_file(written_info, held_info);
  if (!reached || try_lock(hold) != LockAttempt::taken) {
    if (reached) (void)remove_when_closed(hold);
    if (hold != INVALID_HANDLE_VALUE) close_quietly(hold);
    close_quietly(writing);
    return -1;
  }
  backup_.given = file_of(writing);
  backup_.writing = writing;
  backup_.hold = hold;
  backup_.partial_path = partial_path;
  backup_.source_volume = source_info.dwVolumeSerialNumber;
  backup_.source_index_high = source_info.nFileIndexHigh;
  backup_.source_index_low = source_info.nFileIndexLow;
  *file = backup_.given;
  return 0;
}

WindowsPlatform::BackupFile* WindowsPlatform::backup_file(FileHandle file) {
  if (backup_.hold == nullptr || file != backup_.given) return nullptr;
  return &backup_;
}

void WindowsPlatform::close_backup_file() {
  if (backup_.writing != nullptr) close_quietly(backup_.writing);
  if (backup_.hold != nullptr) close_quietly(backup_.hold);
  backup_ = BackupFile{};
}

bool WindowsPlatform::close_writing(BackupFile* backup) {
  if (backup->writing == nullptr) return true;
  const bool closed = CloseHandle(backup->writing) != 0;
  backup->writing = nullptr;
  return closed;
}

int WindowsPlatform::recorded_backup_file(FileHandle file, uint64_t* length,
                                          FileTime* time) {
  BackupFile* backup = backup_file(file);
  if (backup == nullptr) return -1;
  // Asked of the closed file by its name, as the folder records it: a
  // file system that writes the entry, or a redirector that sends what it
  // kept back, at the close, has done so, and a close that fails fails the
  // backup.
  if (!close_writing(backup)) return -1;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(backup->partial_path.c_str(), GetFileExInfoStandard,
                            &data)) {
    return -1;
  }
  bool valid = false;
  const FileTime recorded = file_time_of(data.ftLastWriteTime, &valid);
  if (!valid) return -1;
  *length = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  *time = recorded;
  return 0;
}

int WindowsPlatform::commit_backup_file(FileHandle file, const char* path) {
  BackupFile* backup = backup_file(file);
  if (backup == nullptr) return -1;
  if (!close_writing(backup)) return -1;
  BY_HANDLE_FILE_INFORMATION source_info = {};
  source_info.dwVolumeSerialNumber = backup->source_volume;
  source_info.nFileIndexHigh = backup->source_index_high;
  source_info.nFileIndexLow = backup->source_index_low;
  // The old backup is looked at again just before it is replaced; a
  // handle another has open on it a moment longer refuses the rename, so
  // it is tried again a while.
  for (int attempt = 0;; ++attempt) {
    if (interrupt_noted()) return -1;
    const NameHolds old_backup = look_at_name(path, source_info);
    if (old_backup != NameHolds::nothing &&
        old_backup != NameHolds::replaceable) {
      return -1;
    }
    if (MoveFileExA(backup->partial_path.c_str(), path,
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
      break;
    }
    const DWORD error = GetLastError();
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        attempt >= REMOVED_NAME_RETRIES) {
      return -1;
    }
    Sleep(REMOVED_NAME_PAUSE_MS);
  }
  // The hold, and with it the lock, goes only now that the file is in
  // place.
  close_backup_file();
  return 0;
}

void WindowsPlatform::discard_backup_file(FileHandle file) {
  BackupFile* backup = backup_file(file);
  if (backup == nullptr) return;
  if (backup->writing != nullptr) {
    close_quietly(backup->writing);
    backup->writing = nullptr;
  }
  // Removed by the hold, which is still the run's own: no name can lead
  // anywhere else.
  (void)remove_when_closed(backup->hold);
  close_backup_file();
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
  const bool closed = CloseHandle(handle_of(file)) != 0;
  // The dictionary's lock goes with it, and not before.
  if (dictionary_ != nullptr && handle_of(file) == dictionary_) {
    close_quietly(dictionary_lock_);
    dictionary_ = nullptr;
    dictionary_lock_ = nullptr;
  }
  return closed ? 0 : -1;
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
  bool valid = false;
  const FileTime found = file_time_of(written, &valid);
  if (!valid) return -1;
  *time = found;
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

namespace {

// The folder part of `path` as a path of its own: up to its last separator,
// found byte by byte in the ANSI code page, in which the second byte of a
// double-byte character may be a backslash.
std::string folder_part_of(const char* path) {
  size_t end = 0;  // just past the last separator
  for (size_t i = 0; path[i] != '\0'; ++i) {
    const auto byte = static_cast<unsigned char>(path[i]);
    if (IsDBCSLeadByte(byte) && path[i + 1] != '\0') {
      ++i;
    } else if (byte == '\\' || byte == '/') {
      end = i + 1;
    }
  }
  if (end != 0) return std::string(path, end);
  // "A:NAME" is in the folder the drive is at.
  if (path[0] != '\0' && path[1] == ':') return std::string(path, 2) + ".";
  return ".";
}

}  // namespace

int WindowsPlatform::open_directory_of(const char* path,
                                       FileHandle* directory) {
  // Windows has no call to flush a folder; FlushFileBuffers on the backup
  // writes its directory entry (NTFS commits it with its journal, FAT
  // writes the entry with the file), and the rename that puts it in place
  // returns only once it is on the disk (MOVEFILE_WRITE_THROUGH). The
  // folder's handle serves the free space: asked of the folder the backup
  // goes into, it is that of a symbolic link's folder, not of its target's.
  // Where the folder cannot be opened so, the dictionary's drive is asked.
  HANDLE handle = CreateFileA(folder_part_of(path).c_str(),
                              FILE_READ_ATTRIBUTES, QUERY_SHARE_MODE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS,
                              nullptr);
  *directory = handle == INVALID_HANDLE_VALUE ? NO_FILE : file_of(handle);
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
