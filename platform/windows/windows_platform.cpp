#include "platform/windows/windows_platform.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <winternl.h>

#include <cstdint>
#include <cstring>
#include <cwchar>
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

// Names are held in UTF-8 made from the UTF-16 that Windows gives, so that
// any name the file system holds reaches every call as it was, whatever
// the ANSI code page. A surrogate that stands alone (a Windows name may
// hold one) takes the three bytes UTF-8 would give it, so that it too goes
// back as it came.
void append_utf8(std::string& out, const wchar_t* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    uint32_t code = static_cast<uint16_t>(text[i]);
    if (code >= 0xD800 && code <= 0xDBFF && i + 1 < size) {
      const uint32_t low = static_cast<uint16_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        ++i;
      }
    }
    if (code < 0x80) {
      out.push_back(static_cast<char>(code));
    } else if (code < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (code >> 6)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else if (code < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (code >> 12)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (code >> 18)));
      out.push_back(static_cast<char>(0x80 | ((code >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((code >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (code & 0x3F)));
    }
  }
}

// The code point that starts at `text`, of which `size` bytes are left, and
// how many bytes it takes; a byte that starts none stands for U+FFFD.
uint32_t next_code_point(const char* text, size_t size, size_t* length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  size_t needed = 1;
  uint32_t code = p[0];
  if (p[0] >= 0xF0 && p[0] <= 0xF4) {
    needed = 4;
    code = p[0] & 0x07;
  } else if (p[0] >= 0xE0) {
    needed = 3;
    code = p[0] & 0x0F;
  } else if (p[0] >= 0xC2 && p[0] <= 0xDF) {
    needed = 2;
    code = p[0] & 0x1F;
  } else if (p[0] >= 0x80) {
    *length = 1;
    return 0xFFFD;
  }
  if (needed > size) {
    *length = 1;
    return 0xFFFD;
  }
  for (size_t i = 1; i < needed; ++i) {
    if ((p[i] & 0xC0) != 0x80) {
      *length = 1;
      return 0xFFFD;
    }
    code = (code << 6) | (p[i] & 0x3F);
  }
  *length = needed;
  return code;
}

void append_utf16(std::wstring& out, uint32_t code) {
  if (code >= 0x10000) {
    code -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (code >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (code & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(code));
  }
}

std::wstring wide_of(const char* text, size_t size) {
  std::wstring wide;
  for (size_t i = 0; i < size;) {
    size_t length = 0;
    append_utf16(wide, next_code_point(text + i, size - i, &length));
    i += length;
  }
  return wide;
}

// The name Windows opens for `path`: made full, with the trailing dots and
// spaces of its last part dropped. Empty when Windows cannot make it.
std::wstring full_path_of(const char* path) {
  const std::wstring typed = wide_of(path, std::strlen(path));
  if (typed.empty()) return std::wstring();
  std::wstring full(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetFullPathNameW(
        typed.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length == 0) return std::wstring();
    if (length < full.size()) {
      full.resize(length);
      return full;
    }
    full.resize(length);  // the room it needs, terminator included
  }
}

// The name every file call is given: the full path behind the prefix that
// lifts the limit of MAX_PATH ("\\?\C:\...", "\\?\UNC\server\share\..."),
// so that a path of any length the file system holds is reached. The
// prefix turns Windows' own changes off, which the full path has had
// already. A device ("\\.\NUL") stays as it is.
std::wstring system_path(const char* path) {
  const std::wstring full = full_path_of(path);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    return L"\\\\?\\" + full;
  }
  if (full.size() >= 3 && full[0] == L'\\' && full[1] == L'\\' &&
      full[2] != L'?' && full[2] != L'.') {
    return L"\\\\?\\UNC\\" + full.substr(2);
  }
  return full;
}

// FILETIME counts 100-nanosecond ticks from 1601-01-01; FileTime counts
// from 1970-01-01.
constexpr int64_t TICKS_PER_SECOND = 10000000;
constexpr int64_t NANOSECONDS_PER_TICK = 100;
constexpr int64_t TICKS_FROM_1601_TO_1970 = INT64_C(116444736000000000);

// The most bytes one ReadFile or WriteFile is asked to move.
constexpr size_t MAX_TRANSFER = size_t{1} << 30;

HANDLE handle_of(FileHandle file) {
  return reinterpret_cast<HANDLE>(file.value);
}

FileHandle file_of(HANDLE handle) {
  return FileHandle{reinterpret_cast<intptr_t>(handle)};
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
// A name that the create finds taken and every look finds free: a link to
// nothing, unless another run removes its file there just then.
constexpr int VANISHED_NAME_RETRIES = 50;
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

// A file system that keeps no file IDs (a share whose server has none)
// answers 0 for every file: the index then tells no file apart.
bool has_file_id(const BY_HANDLE_FILE_INFORMATION& info) {
  return info.nFileIndexHigh != 0 || info.nFileIndexLow != 0;
}

bool same_file(const BY_HANDLE_FILE_INFORMATION& a,
               const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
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

// Shift_JIS text as the characters it stands for. False when it cannot be
// converted.
bool append_shift_jis_characters(std::wstring& out, const char* bytes,
                                 size_t size) {
  if (size == 0) return true;
  if (size > static_cast<size_t>(INT32_MAX)) return false;
  const int source_size = static_cast<int>(size);
  const int length = MultiByteToWideChar(SHIFT_JIS_CODE_PAGE, 0, bytes,
                                         source_size, nullptr, 0);
  if (length <= 0) return false;
  const size_t at = out.size();
  out.resize(at + static_cast<size_t>(length));
  return MultiByteToWideChar(SHIFT_JIS_CODE_PAGE, 0, bytes, source_size,
                             out.data() + at, length) == length;
}

// The text as characters, its Shift_JIS and its path each read by its own
// encoding, every line feed as CR LF. False when it cannot be converted.
bool characters_of(const OutputText& text, std::wstring* characters) {
  std::wstring read;
  const char* path = text.bytes + text.path_start;
  const size_t after = text.path_start + text.path_size;
  if (!append_shift_jis_characters(read, text.bytes, text.path_start)) {
    return false;
  }
  if (text.path_encoding == PathEncoding::utf8) {
    read += wide_of(path, text.path_size);
  } else if (!append_shift_jis_characters(read, path, text.path_size)) {
    return false;
  }
  if (!append_shift_jis_characters(read, text.bytes + after,
                                   text.size - after)) {
    return false;
  }
  for (wchar_t c : read) {
    if (c == L'\n') characters->push_back(L'\r');
    characters->push_back(c);
  }
  return true;
}

// A path in UTF-8 as Shift_JIS bytes, character by character: one "?" for
// each that code page 932 lacks (no best fit: ¥ would become a "\\").
void append_shift_jis_of_utf8(std::string& out, const char* path, size_t size) {
  for (size_t i = 0; i < size;) {
    size_t length = 0;
    const uint32_t code = next_code_point(path + i, size - i, &length);
    i += length;
    std::wstring units;
    append_utf16(units, code);
    char bytes[8];
    BOOL lacked = FALSE;
    const bool lone_surrogate = code >= 0xD800 && code <= 0xDFFF;
    const int count =
        lone_surrogate
            ? 0
            : WideCharToMultiByte(SHIFT_JIS_CODE_PAGE, WC_NO_BEST_FIT_CHARS,
                                  units.data(), static_cast<int>(units.size()),
                                  bytes, sizeof bytes, nullptr, &lacked);
    if (count <= 0 || lacked) {
      out.push_back('?');
    } else {
      out.append(bytes, static_cast<size_t>(count));
    }
  }
}

// The text as the Shift_JIS bytes a file or a pipe gets.
std::string shift_jis_of(const OutputText& text) {
  if (text.path_encoding != PathEncoding::utf8) {
    return std::string(text.bytes, text.size);
  }
  std::string bytes(text.bytes, text.path_start);
  append_shift_jis_of_utf8(bytes, text.bytes + text.path_start, text.path_size);
  const size_t after = text.path_start + text.path_size;
  bytes.append(text.bytes + after, text.size - after);
  return bytes;
}

// Shows characters on a console, whatever code page the console is set
// to; the console's settings are never changed.
void write_console(HANDLE handle, const std::wstring& text) {
  constexpr size_t PIECE = 8192;
  const wchar_t* next = text.data();
  size_t left = text.size();
  while (left > 0) {
    DWORD count = 0;
    size_t piece = left < PIECE ? left : PIECE;
    // A surrogate pair goes over whole.
    if (piece < left && next[piece - 1] >= 0xD800 &&
        next[piece - 1] <= 0xDBFF) {
      --piece;
    }
    if (!WriteConsoleW(handle, next, static_cast<DWORD>(piece), &count,
                       nullptr) ||
        count == 0) {
      return;  // the console refuses; as with a file, the rest is lost
    }
    next += count;
    left -= count;
  }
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

int WindowsPlatform::access_path(const char* path, AccessMode mode) {
  // The rules of the DOS attribute call: a path whose attributes cannot be
  // read answers no to every mode; the read-only attribute answers no to
  // writing, for a directory as for a file. (Files on a CD-ROM carry that
  // attribute.) Permissions beyond it are found by the opens.
  DWORD attributes = GetFileAttributesW(system_path(path).c_str());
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
  HANDLE handle =
      CreateFileW(system_path(path).c_str(), access, SHARE_MODE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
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
  HANDLE lock = CreateFileW(system_path(path).c_str(), GENERIC_READ,
                            DICTIONARY_LOCK_SHARE_MODE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (lock == INVALID_HANDLE_VALUE) return -1;
  BY_HANDLE_FILE_INFORMATION locked_info;
  if (!is_regular_file(lock, &locked_info) || !lock_exclusively(lock)) {
    close_quietly(lock);
    return -1;
  }
  HANDLE handle = CreateFileW(system_path(path).c_str(),
                              GENERIC_READ | GENERIC_WRITE, SHARE_MODE, nullptr,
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
  HANDLE named = CreateFileW(
      system_path(path).c_str(), 0, QUERY_SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return false;
  BY_HANDLE_FILE_INFORMATION named_info;
  bool same = GetFileInformationByHandle(named, &named_info) &&
              same_file(open_info, named_info);
  close_quietly(named);
  return same;
}

// The full name of an open file, "\\?\C:\DIC\ATOK8YOU.DIC" or
// "\\?\UNC\server\share\...". Empty when the system cannot tell.
std::wstring final_path_of(HANDLE handle) {
  // Room for the longest path there is, so that one call answers.
  std::wstring name(32768, L'\0');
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

bool same_name(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Whether the file open as `handle` is the one the folder of `path` holds
// under the name: a link the system does not report as a reparse point (a
// symbolic link of the file system under Wine) leads to a file elsewhere,
// whose full name is not the folder's followed by the name as the folder
// lists it.
bool lies_in_its_folder(HANDLE handle, const char* path) {
  const std::wstring full = system_path(path);
  const size_t separator = full.find_last_of(L'\\');
  if (separator == std::wstring::npos || separator == 0) return false;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(full.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return false;
  (void)FindClose(search);
  // A root keeps its separator: "\\?\C:\".
  const std::wstring folder_name =
      full.substr(0, full[separator - 1] == L':' ? separator + 1 : separator);
  HANDLE folder = CreateFileW(folder_name.c_str(), 0, QUERY_SHARE_MODE,
                              nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return false;
  std::wstring expected = final_path_of(folder);
  close_quietly(folder);
  const std::wstring found = final_path_of(handle);
  // Where the system cannot tell a full name (Wine past MAX_PATH), only a
  // reparse point tells a link.
  if (expected.empty() || found.empty()) return true;
  if (expected.back() != L'\\') expected.push_back(L'\\');
  return same_name(expected + entry.cFileName, found);
}

// Whether an old backup may be replaced and a left-over taken away is the
// backup stage's to judge, before the backup file is made and again before
// it is put in place. What the platform still refuses on its own, at the
// moment it acts, is what it must never touch whatever changed since the
// stage looked: a folder, a device, a reparse point (a symbolic link or a
// junction, whether to a file, to nothing or into a loop), which is never
// followed, and the dictionary itself under another name, whose lock the
// run holds and would wait for for ever.
constexpr DWORD NOT_A_FILE_ATTRIBUTES = FILE_ATTRIBUTE_DIRECTORY |
                                        FILE_ATTRIBUTE_DEVICE |
                                        FILE_ATTRIBUTE_REPARSE_POINT;

bool may_be_touched(const BY_HANDLE_FILE_INFORMATION& info,
                    const BY_HANDLE_FILE_INFORMATION& source) {
  return (info.dwFileAttributes & NOT_A_FILE_ATTRIBUTES) == 0 &&
         !(has_file_id(info) && same_file(info, source));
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

// What the name `path` holds for a backup of `source`: nothing, a file the
// platform may replace or take away (a regular file in its folder that is
// not the source itself under another name), something it must leave as
// it is, or a file removed whose name has not gone yet.
NameHolds what_name_holds(const char* path,
                       const BY_HANDLE_FILE_INFORMATION& source) {
  const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return holds_after(GetLastError());
  if ((attributes & NOT_A_FILE_ATTRIBUTES) != 0) return NameHolds::refused;
  HANDLE named = CreateFileW(
      system_path(path).c_str(), 0, QUERY_SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (named == INVALID_HANDLE_VALUE) return holds_after(GetLastError());
  BY_HANDLE_FILE_INFORMATION info;
  bool replaceable =
      is_regular_file(named, &info) && may_be_touched(info, source);
  // A link leads to a file elsewhere; a name another run renames while it
  // is looked at does so only for that moment, and is looked at again.
  for (int look = 0; replaceable && !lies_in_its_folder(named, path); ++look) {
    if (still_named(named, path) || look >= REMOVED_NAME_RETRIES) {
      replaceable = false;
      break;
    }
    close_quietly(named);
    return what_name_holds(path, source);
  }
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
  switch (what_name_holds(partial_path, source)) {
    case NameHolds::nothing:
      return LeftOver::gone;
    case NameHolds::being_removed:
      return LeftOver::being_removed;
    case NameHolds::refused:
      return LeftOver::refused;
    case NameHolds::replaceable:
      break;
  }
  HANDLE handle = CreateFileW(
      system_path(partial_path).c_str(), GENERIC_READ | DELETE,
      LEFT_OVER_SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
  if (is_regular_file(handle, &info) && may_be_touched(info, source)) {
    switch (try_lock(handle)) {
      case LockAttempt::taken:
        // Locked and written by nobody: a left-over, unless the run that
        // made it put it in place or removed it since it was opened here;
        // and never a file elsewhere that a link leads to.
        if (!still_named(handle, partial_path)) {
          result = LeftOver::gone;
        } else if (!lies_in_its_folder(handle, partial_path)) {
          result = LeftOver::refused;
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

// Waits while another run holds the old backup at `path`: a run keeps the
// backup it put in place locked until it ends, so that a run on another
// dictionary of the same backup name does not replace it while the first
// looks at it. False when an interrupt ended the wait, and for the
// dictionary itself under that name, whose lock this run holds; what
// cannot be opened or locked is left to the look before the rename.
bool wait_for_old_backup(const char* path,
                         const BY_HANDLE_FILE_INFORMATION& source) {
  HANDLE old = CreateFileW(
      system_path(path).c_str(), GENERIC_READ, QUERY_SHARE_MODE, nullptr,
      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
      nullptr);
  if (old == INVALID_HANDLE_VALUE) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileInformationByHandle(old, &info) && has_file_id(info) &&
      same_file(info, source)) {
    close_quietly(old);
    return false;
  }
  bool free = true;
  for (;;) {
    if (interrupt_noted()) {
      free = false;
      break;
    }
    const LockAttempt attempt = try_lock(old);
    if (attempt == LockAttempt::taken) {
      OVERLAPPED where = {};
      where.Offset = static_cast<DWORD>(LOCK_OFFSET);
      where.OffsetHigh = static_cast<DWORD>(LOCK_OFFSET >> 32);
      (void)UnlockFileEx(old, 0, 1, 0, &where);
      break;
    }
    if (attempt == LockAttempt::failed) break;
    wait_before_retry();
  }
  close_quietly(old);
  return free;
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

namespace {

// The facts of the file open as `handle`, a disk file or not.
void facts_of_handle(HANDLE handle, FileFacts* facts) {
  BY_HANDLE_FILE_INFORMATION info;
  if (GetFileType(handle) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle, &info)) {
    facts->kind = NameKind::other;
    return;
  }
  facts->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                    ? NameKind::directory
                    : NameKind::regular;
  facts->identity.known = has_file_id(info);
  facts->identity.volume = info.dwVolumeSerialNumber;
  facts->identity.index =
      (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  facts->length = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  facts->read_only = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0;
  // What more keeps this user from writing it (the file's ACL) shows only
  // when it is opened for writing.
  facts->writable = !facts->read_only;
  facts->links = info.nNumberOfLinks;
}

}  // namespace

int WindowsPlatform::look_at_name(const char* path, FileFacts* facts) {
  // "NAME\." is what NAME leads to, a link followed: Windows drops the
  // "." and would show the link itself.
  const size_t size = std::strlen(path);
  if (size >= 2 && path[size - 1] == '.' &&
      (path[size - 2] == '\\' || path[size - 2] == '/')) {
    *facts = FileFacts{};
    HANDLE led_to = CreateFileW(system_path(path).c_str(), 0, QUERY_SHARE_MODE,
                                nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (led_to == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND
                 ? 0
                 : -1;
    }
    facts_of_handle(led_to, facts);
    close_quietly(led_to);
    return 0;
  }
  // Another run may rename or remove the name while it is looked at; the
  // look is then made again.
  constexpr int LOOKS = 20;
  for (int look = 1;; ++look) {
    *facts = FileFacts{};
    const DWORD attributes = GetFileAttributesW(system_path(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
          // Windows shows a link to nothing as a reparse point; Wine shows
          // it as nothing at all.
          return 0;
        case ERROR_ACCESS_DENIED:
          // Removed, its name kept until its last handle goes.
          return 0;
        default:
          return -1;
      }
    }
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      facts->kind = NameKind::link;
      return 0;
    }
    HANDLE named = CreateFileW(
        system_path(path).c_str(), 0, QUERY_SHARE_MODE, nullptr, OPEN_EXISTING,
        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_ACCESS_DENIED) {
        if (look < LOOKS) continue;
        return 0;  // removed since: nothing there
      }
      return -1;
    }
    facts_of_handle(named, facts);
    bool changed = false;
    if (facts->kind == NameKind::regular && !lies_in_its_folder(named, path)) {
      // A link, unless the name stands for another file by now.
      changed = !still_named(named, path);
      facts->kind = NameKind::link;
    }
    close_quietly(named);
    if (!changed || look >= LOOKS) return 0;
  }
}

int WindowsPlatform::look_at_file(FileHandle file, FileFacts* facts) {
  *facts = FileFacts{};
  HANDLE handle = handle_of(file);
  if (file == STANDARD_INPUT || file == STANDARD_OUTPUT ||
      file == STANDARD_ERROR) {
    handle = standard_handle(file == STANDARD_INPUT    ? STD_INPUT_HANDLE
                             : file == STANDARD_OUTPUT ? STD_OUTPUT_HANDLE
                                                       : STD_ERROR_HANDLE);
    if (handle == nullptr) return 0;  // no such stream
  }
  facts_of_handle(handle, facts);
  return 0;
}

int WindowsPlatform::create_backup_file(const char* path,
                                        const char* partial_path,
                                        FileHandle source, FileHandle* file) {
  if (backup_.committed) close_backup_file();
  if (backup_.hold != nullptr) return -1;  // one backup file at a time
  BY_HANDLE_FILE_INFORMATION source_info;
  if (!GetFileInformationByHandle(handle_of(source), &source_info)) return -1;
  // An old backup the rename could not replace (being removed, whose name
  // stays until its last handle goes) or must never touch refuses the
  // backup before anything is made.
  const NameHolds old_backup = what_name_holds(path, source_info);
  if (old_backup != NameHolds::nothing &&
      old_backup != NameHolds::replaceable) {
    return -1;
  }

  // A new file of the run's own: its permissions are those every new file
  // in the folder inherits. A name already there is what another run
  // writes, waited for, or what a run cut off left, taken away first.
  HANDLE writing = INVALID_HANDLE_VALUE;
  for (int removals = 0, vanished = 0;;) {
    if (interrupt_noted()) return -1;
    writing = CreateFileW(system_path(partial_path).c_str(), GENERIC_WRITE,
                          BACKUP_WRITING_SHARE_MODE, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (writing != INVALID_HANDLE_VALUE) break;
    const DWORD error = GetLastError();
    LeftOver left_over = LeftOver::refused;
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
      left_over = take_away_left_over(partial_path, source_info);
    } else if (error == ERROR_ACCESS_DENIED &&
               what_name_holds(partial_path, source_info) ==
                   NameHolds::being_removed) {
      left_over = LeftOver::being_removed;
    }
    switch (left_over) {
      case LeftOver::gone:
        // A name that is there to the create and gone to every look leads
        // nowhere (a link to nothing): the tries end.
        if (++vanished > VANISHED_NAME_RETRIES) return -1;
        if (vanished > 1) Sleep(REMOVED_NAME_PAUSE_MS);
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
  HANDLE hold = CreateFileW(
      system_path(partial_path).c_str(), GENERIC_READ | DELETE,
      BACKUP_HOLD_SHARE_MODE, nullptr, OPEN_EXISTING,
      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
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
  if (backup_.hold == nullptr || backup_.committed || file != backup_.given) {
    return nullptr;
  }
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
  if (!GetFileAttributesExW(system_path(backup->partial_path.c_str()).c_str(),
                            GetFileExInfoStandard, &data)) {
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
  // it is tried again a while. Windows has no call to flush a folder:
  // FlushFileBuffers on the backup wrote its directory entry (NTFS commits
  // it with its journal, FAT writes the entry with the file), and the
  // rename returns only once it is on the disk (MOVEFILE_WRITE_THROUGH).
  for (int attempt = 0;; ++attempt) {
    if (!wait_for_old_backup(path, source_info)) return -1;
    const NameHolds old_backup = what_name_holds(path, source_info);
    if (old_backup != NameHolds::nothing &&
        old_backup != NameHolds::replaceable) {
      return -1;
    }
    if (MoveFileExW(system_path(backup->partial_path.c_str()).c_str(),
                    system_path(path).c_str(),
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
  // The hold, and with it the lock, stays on the backup in place until the
  // run ends.
  backup->committed = true;
  return 0;
}

void WindowsPlatform::discard_backup_file(FileHandle file) {
  if (backup_.committed && file == backup_.given) {
    // Put in place and not found there: removed only where the rename
    // left it.
    if (still_named(static_cast<HANDLE>(backup_.hold),
                    backup_.partial_path.c_str())) {
      (void)remove_when_closed(backup_.hold);
    }
    close_backup_file();
    return;
  }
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

namespace {

// The folder part of `path` as a path of its own: up to its last separator.
// The path is held in UTF-8, where no byte of a longer character is a
// separator.
std::string folder_part_of(const char* path) {
  size_t end = 0;  // just past the last separator
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '\\' || path[i] == '/') end = i + 1;
  }
  if (end != 0) return std::string(path, end);
  // "A:NAME" is in the folder the drive is at.
  if (path[0] != '\0' && path[1] == ':') return std::string(path, 2) + ".";
  return ".";
}

}  // namespace

int WindowsPlatform::free_bytes_beside(const char* path, FileHandle beside,
                                       uint64_t* bytes) {
  // Asked of the folder the new file goes into, whose volume is that of a
  // symbolic link's folder, not of its target's; where the folder cannot
  // be opened so, of the volume that holds the file beside it, whatever
  // name reached it (relative, drive-relative as "A:ATOK8YOU.DIC", on a
  // share, past MAX_PATH): what this user may still write, quotas taken
  // into account, as GetDiskFreeSpaceEx answers for the volume's root.
  const std::wstring folder_name = system_path(folder_part_of(path).c_str());
  HANDLE folder = CreateFileW(folder_name.c_str(), FILE_READ_ATTRIBUTES,
                              QUERY_SHARE_MODE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  const HANDLE asked =
      folder != INVALID_HANDLE_VALUE ? folder : handle_of(beside);
  IO_STATUS_BLOCK status = {};
  FILE_FS_FULL_SIZE_INFORMATION size = {};
  const bool answered =
      NtQueryVolumeInformationFile(asked, &status, &size, sizeof size,
                                   FileFsFullSizeInformation) == 0 &&
      size.CallerAvailableAllocationUnits.QuadPart >= 0;
  if (folder != INVALID_HANDLE_VALUE) close_quietly(folder);
  if (!answered) return -1;
  *bytes = static_cast<uint64_t>(size.CallerAvailableAllocationUnits.QuadPart) *
           size.SectorsPerAllocationUnit * size.BytesPerSector;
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


void WindowsPlatform::write_text(const StandardStream& stream,
                                 const OutputText& text) {
  if (stream.handle == nullptr) return;  // no such stream: the text is lost
  const HANDLE handle = static_cast<HANDLE>(stream.handle);
  std::wstring characters;
  if (stream.is_console && characters_of(text, &characters)) {
    write_console(handle, characters);
    return;
  }
  const std::string bytes = shift_jis_of(text);
  std::string lines;
  append_text_mode(lines, bytes.data(), bytes.size());
  write_bytes(handle, lines.data(), lines.size());
}

void WindowsPlatform::write_output(OutputStream stream,
                                   const OutputText& text) {
  // Each text at once, whole, so that a console is never handed half of a
  // character; the walk hands over its lines in large pieces already.
  write_text(stream == OutputStream::standard_error ? error_ : output_, text);
}

const char* const* WindowsPlatform::arguments(int argc, wchar_t** argv) {
  arguments_.clear();
  argument_pointers_.clear();
  for (int i = 0; i < argc; ++i) {
    std::string argument;
    append_utf8(argument, argv[i], std::wcslen(argv[i]));
    arguments_.push_back(argument);
  }
  for (const std::string& argument : arguments_) {
    argument_pointers_.push_back(argument.c_str());
  }
  argument_pointers_.push_back(nullptr);
  return argument_pointers_.data();
}

int WindowsPlatform::opened_name(const char* path, char* name,
                                 size_t capacity) {
  const std::wstring full = full_path_of(path);
  if (full.empty()) return -1;
  std::string held;
  append_utf8(held, full.data(), full.size());
  if (held.size() >= capacity) return -1;
  std::memcpy(name, held.c_str(), held.size() + 1);
  return 0;
}

bool WindowsPlatform::interrupt_arrived() { return interrupt_noted(); }

void WindowsPlatform::end_interrupted() {
  // The status a program ended by Control-C has.
  ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
}

}  // namespace platform
