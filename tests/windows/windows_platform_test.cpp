// The Windows platform's own decisions, run in one process under Wine with
// the calls of tests/windows/windows_calls.h answered here: what Wine
// cannot show (a lock refused, a name being removed, a rename refused for a
// moment, a close that fails, a creation time of now) is played, and what
// the platform then does is judged by the calls it makes, never by time.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "platform/windows/windows_platform.h"
#include "tests/support/name_states.h"
#include "tests/windows/windows_calls.h"

namespace {

// --- The calls, as the test answers them --------------------------------

// A call on a name ending in `name_end` answered with `error`, `times`
// times (-1: every time). For the opens, only those asking for `access`
// (0: any) with `disposition` (0: any).
struct Refusal {
  std::wstring name_end;
  DWORD error = 0;
  int times = -1;
  DWORD access = 0;
  DWORD disposition = 0;
};

struct Opened {
  std::wstring name;
  DWORD access = 0;
};

struct Calls {
  std::vector<Refusal> opens;
  std::vector<Refusal> locks;
  std::vector<Refusal> moves;
  std::vector<Refusal> attributes;
  std::wstring close_fails_for;  // the handle writing this name
  std::map<HANDLE, Opened> open_handles;
  unsigned creates_new = 0;  // CreateFileW with CREATE_NEW
  unsigned locks_tried = 0;
  unsigned locks_without_rights = 0;
  unsigned moves_tried = 0;
  std::vector<DWORD> move_flags;
  unsigned pauses = 0;  // Sleep and WaitForSingleObject with a time-out
  bool asked_while_written = false;  // the recorded facts, a writer open
  // At the query open (no rights asked) of NAME.KW$ of this number,
  // another run first puts the file there in place as NAME.BAK, and with
  // `made_anew` makes a new NAME.KW$ of its own.
  unsigned put_in_place_at_query = 0;
  bool made_anew = false;
  unsigned queries = 0;
  // The files marked for deletion, by their index on the volume.
  std::vector<uint64_t> marked;
  bool no_file_ids = false;  // every file's index 0, as on such a share
  // Called at the move of this number, as Control-C would be.
  unsigned interrupt_at_move = 0;
  unsigned all = 0;
};

Calls calls;
PHANDLER_ROUTINE console_handler = nullptr;

// A platform that loops would never end the test: past this many calls it
// is ended.
constexpr unsigned MOST_CALLS = 200000;

void count_call() {
  if (++calls.all > MOST_CALLS) {
    std::fprintf(stderr, "FAILED: the platform made over %u calls\n",
                 MOST_CALLS);
    std::fflush(stderr);
    ExitProcess(2);
  }
}

bool ends_with(const std::wstring& name, const std::wstring& end) {
  return name.size() >= end.size() &&
         name.compare(name.size() - end.size(), end.size(), end) == 0;
}

// The error of the first refusal that fits, or 0.
DWORD refused(std::vector<Refusal>& refusals, const std::wstring& name,
              DWORD access = 0, DWORD disposition = 0) {
  for (Refusal& refusal : refusals) {
    if (refusal.times == 0 || !ends_with(name, refusal.name_end)) continue;
    if (refusal.access != 0 && refusal.access != access) continue;
    if (refusal.disposition != 0 && refusal.disposition != disposition) {
      continue;
    }
    if (refusal.times > 0) --refusal.times;
    return refusal.error;
  }
  return 0;
}

}  // namespace

namespace windows_calls {

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model) {
  count_call();
  if (disposition == CREATE_NEW) ++calls.creates_new;
  if (access == 0 && ends_with(name, L"A.KW$") &&
      ++calls.queries == calls.put_in_place_at_query) {
    std::wstring backup(name);
    backup.replace(backup.size() - 3, 3, L"BAK");
    if (!MoveFileExW(name, backup.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      std::fprintf(stderr, "the other run's rename failed\n");
    }
    if (calls.made_anew) {
      HANDLE made = CreateFileW(name, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
      if (made != INVALID_HANDLE_VALUE) CloseHandle(made);
    }
  }
  if (const DWORD error = refused(calls.opens, name, access, disposition)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = CreateFileW(name, access, share, security, disposition,
                              flags, model);
  if (handle != INVALID_HANDLE_VALUE) {
    calls.open_handles[handle] = Opened{name, access};
  }
  return handle;
}

BOOL WINAPI close_handle(HANDLE handle) {
  count_call();
  const auto opened = calls.open_handles.find(handle);
  bool fail = false;
  if (opened != calls.open_handles.end()) {
    fail = !calls.close_fails_for.empty() &&
           (opened->second.access & GENERIC_WRITE) != 0 &&
           ends_with(opened->second.name, calls.close_fails_for);
    calls.open_handles.erase(opened);
  }
  // A close that fails (a network drive that could not write the last
  // bytes) closes the handle all the same.
  const BOOL closed = CloseHandle(handle);
  if (fail) {
    SetLastError(ERROR_NETNAME_DELETED);
    return FALSE;
  }
  return closed;
}

BOOL WINAPI lock_file(HANDLE handle, DWORD flags, DWORD reserved, DWORD low,
                      DWORD high, LPOVERLAPPED where) {
  count_call();
  ++calls.locks_tried;
  const auto opened = calls.open_handles.find(handle);
  const std::wstring name =
      opened == calls.open_handles.end() ? L"" : opened->second.name;
  // Windows locks a range only for a handle that may read or write the
  // file; Wine grants the lock whatever the handle may do.
  constexpr DWORD MAY_READ_OR_WRITE = GENERIC_READ | GENERIC_WRITE |
                                      GENERIC_ALL | FILE_READ_DATA |
                                      FILE_WRITE_DATA;
  if (opened != calls.open_handles.end() &&
      (opened->second.access & MAY_READ_OR_WRITE) == 0) {
    ++calls.locks_without_rights;
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (const DWORD error = refused(calls.locks, name)) {
    SetLastError(error);
    return FALSE;
  }
  return LockFileEx(handle, flags, reserved, low, high, where);
}

BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags) {
  count_call();
  ++calls.moves_tried;
  calls.move_flags.push_back(flags);
  if (calls.moves_tried == calls.interrupt_at_move && console_handler) {
    (void)console_handler(CTRL_C_EVENT);
  }
  if (const DWORD error = refused(calls.moves, to)) {
    SetLastError(error);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

DWORD WINAPI file_attributes(LPCWSTR name) {
  count_call();
  if (const DWORD error = refused(calls.attributes, name)) {
    SetLastError(error);
    return INVALID_FILE_ATTRIBUTES;
  }
  return GetFileAttributesW(name);
}

BOOL WINAPI file_attributes_ex(LPCWSTR name, GET_FILEEX_INFO_LEVELS level,
                               LPVOID data) {
  count_call();
  for (const auto& [handle, opened] : calls.open_handles) {
    if ((opened.access & GENERIC_WRITE) != 0 &&
        _wcsicmp(opened.name.c_str(), name) == 0) {
      calls.asked_while_written = true;
    }
  }
  if (!GetFileAttributesExW(name, level, data)) return FALSE;
  // Windows stamps a new file's creation with the time it was made, never
  // with the stamp the program then gives its last write; Wine reports the
  // last write for both.
  auto* facts = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(data);
  GetSystemTimeAsFileTime(&facts->ftCreationTime);
  return TRUE;
}

BOOL WINAPI file_information(HANDLE handle,
                             LPBY_HANDLE_FILE_INFORMATION information) {
  count_call();
  if (!GetFileInformationByHandle(handle, information)) return FALSE;
  if (calls.no_file_ids) {
    information->nFileIndexHigh = 0;
    information->nFileIndexLow = 0;
  }
  return TRUE;
}

void WINAPI sleep(DWORD milliseconds) {
  count_call();
  if (milliseconds == INFINITE) Sleep(INFINITE);
  ++calls.pauses;
}

DWORD WINAPI wait_for(HANDLE handle, DWORD milliseconds) {
  count_call();
  if (milliseconds != INFINITE && milliseconds != 0) ++calls.pauses;
  return WaitForSingleObject(handle, 0);
}

BOOL WINAPI set_file_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind,
                                 LPVOID information, DWORD size) {
  count_call();
  BY_HANDLE_FILE_INFORMATION info;
  if (kind == FileDispositionInfo && GetFileInformationByHandle(handle, &info)) {
    calls.marked.push_back((uint64_t{info.nFileIndexHigh} << 32) |
                           info.nFileIndexLow);
  }
  return SetFileInformationByHandle(handle, kind, information, size);
}

BOOL WINAPI set_console_handler(PHANDLER_ROUTINE handler, BOOL add) {
  if (add) console_handler = handler;
  return SetConsoleCtrlHandler(handler, add);
}

}  // namespace windows_calls

namespace {

// --- Files ---------------------------------------------------------------

int failures = 0;

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      ++failures;                                                         \
      std::fprintf(stderr, "%s:%d: %s: FAILED: %s\n", __FILE__, __LINE__, \
                   test_name, #condition);                                \
    }                                                                     \
  } while (0)

const char* test_name = "";

std::wstring wide(const std::string& text) {
  std::wstring out;
  for (char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

// The folder of all cases, and the one of the case running, which ends in
// "\\". A case's own: the platform keeps the handle of a backup it put in
// place, and its lock, as long as it lives, and the test lets them be.
std::string folder;
std::string case_folder;
int cases_started = 0;

std::string at(const char* name) { return case_folder + name; }

void write_whole_file(const std::string& path, const std::string& bytes) {
  HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  DWORD written = 0;
  if (handle == INVALID_HANDLE_VALUE ||
      !WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()),
                 &written, nullptr) ||
      written != bytes.size() || !CloseHandle(handle)) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    std::exit(2);
  }
}

// The file's bytes; "(none)" when there is no such file.
std::string bytes_of(const std::string& path) {
  HANDLE handle = CreateFileW(wide(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return "(none)";
  std::string bytes;
  char buffer[4096];
  DWORD count = 0;
  while (ReadFile(handle, buffer, sizeof buffer, &count, nullptr) &&
         count > 0) {
    bytes.append(buffer, count);
  }
  CloseHandle(handle);
  return bytes;
}

// The index of the file at `path` on its volume; 0 when there is none.
uint64_t index_of(const std::string& path) {
  HANDLE handle = CreateFileW(wide(path).c_str(), 0,
                              FILE_SHARE_READ | FILE_SHARE_WRITE |
                                  FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, 0, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 0;
  BY_HANDLE_FILE_INFORMATION info;
  const bool known = GetFileInformationByHandle(handle, &info);
  CloseHandle(handle);
  return known ? (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow
               : 0;
}

bool exists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

// A fresh folder of A.DIC alone; the calls answered by the system again.
void start(const char* name) {
  test_name = name;
  case_folder = folder + "\\" + std::to_string(++cases_started);
  if (!CreateDirectoryW(wide(case_folder).c_str(), nullptr)) {
    std::fprintf(stderr, "cannot make %s\n", case_folder.c_str());
    std::exit(2);
  }
  case_folder += "\\";
  write_whole_file(at("A.DIC"), "dictionary");
  calls = Calls{};
}

constexpr platform::FileTime STAMP = {981173106, 0};  // 2001-02-03 04:05:06

// One backup of A.DIC to A.BAK through A.KW$, as the backup stage makes
// it: created, written, stamped, its recorded facts asked, put in place.
// The status of the first step that fails, by its number (0: made).
struct Backup {
  int failed_at = 0;
  uint64_t length = 0;
  platform::FileTime time = {};
};

Backup back_up(platform::WindowsPlatform& windows, platform::FileHandle source,
               const std::string& bytes = "dictionary",
               platform::FileTime stamp = STAMP, uint64_t written_at = 0) {
  Backup result;
  platform::FileHandle file = platform::NO_FILE;
  if (windows.create_backup_file(at("A.BAK").c_str(), at("A.KW$").c_str(),
                                 source, &file) != 0) {
    result.failed_at = 1;
    return result;
  }
  if ((written_at != 0 && windows.seek_file(file, written_at) != 0) ||
      windows.write_file(file, bytes.data(), bytes.size()) !=
          static_cast<int64_t>(bytes.size()) ||
      windows.set_file_time(file, stamp) != 0) {
    windows.discard_backup_file(file);
    result.failed_at = 2;
    return result;
  }
  if (windows.recorded_backup_file(file, &result.length, &result.time) != 0) {
    windows.discard_backup_file(file);
    result.failed_at = 3;
    return result;
  }
  if (windows.commit_backup_file(file, at("A.BAK").c_str()) != 0) {
    windows.discard_backup_file(file);
    result.failed_at = 4;
  }
  return result;
}

// The dictionary opened and locked as a run opens it.
platform::FileHandle open_dictionary(platform::WindowsPlatform& windows) {
  platform::FileHandle file = platform::NO_FILE;
  if (windows.open_locked_file(at("A.DIC").c_str(), &file) != 0) {
    return platform::NO_FILE;
  }
  return file;
}

// --- The tests -----------------------------------------------------------

// A stamp goes to the backup as it is, and the backup's recorded time is
// its last write, not its creation: an exact second (every stamp from a
// FAT disk), before 1970 with a fraction, the last tick before a second.
void stamps_are_kept() {
  const platform::FileTime stamps[] = {
      {981173106, 0},         {-1, 500000000},       {-1, 999999900},
      {-315619200, 0},        {-315619199, 100},     {0, 0},
      {1700000000, 123456700},
  };
  for (const platform::FileTime& stamp : stamps) {
    start("stamps_are_kept");
    platform::WindowsPlatform windows;
    const platform::FileHandle dictionary = open_dictionary(windows);
    CHECK(dictionary != platform::NO_FILE);
    CHECK(windows.set_file_time(dictionary, stamp) == 0);
    platform::FileTime read = {};
    CHECK(windows.get_file_time(dictionary, &read) == 0);
    CHECK(read.seconds == stamp.seconds);
    CHECK(read.nanoseconds == stamp.nanoseconds);
    FILETIME raw = {};
    CHECK(GetFileTime(reinterpret_cast<HANDLE>(dictionary.value),
                      nullptr, nullptr, &raw));
    const int64_t ticks =
        static_cast<int64_t>((uint64_t{raw.dwHighDateTime} << 32) |
                             raw.dwLowDateTime);
    CHECK(ticks == INT64_C(116444736000000000) + stamp.seconds * 10000000 +
                       stamp.nanoseconds / 100);

    const Backup backup = back_up(windows, dictionary, "dictionary", stamp);
    CHECK(backup.failed_at == 0);
    CHECK(backup.time.seconds == stamp.seconds);
    CHECK(backup.time.nanoseconds == stamp.nanoseconds);
    CHECK(bytes_of(at("A.BAK")) == "dictionary");
  }
}

// A dictionary of 4 GiB or more (a copy padded past that, here a sparse
// file) is recorded at its whole length.
void lengths_past_4_gib_are_kept() {
  start("lengths_past_4_gib_are_kept");
  platform::WindowsPlatform windows;
  const platform::FileHandle dictionary = open_dictionary(windows);
  CHECK(dictionary != platform::NO_FILE);
  const uint64_t past = (uint64_t{1} << 32) + 1024;
  const Backup backup = back_up(windows, dictionary, "end", STAMP, past);
  CHECK(backup.failed_at == 0);
  CHECK(backup.length == past + 3);
  CHECK(!exists(at("A.KW$")));
}

// The facts recorded for the backup are asked once its writing handle is
// closed, and a close that fails fails the backup.
void the_copy_is_closed_before_its_facts() {
  {
    start("the_copy_is_closed_before_its_facts");
    platform::WindowsPlatform windows;
    const Backup backup = back_up(windows, open_dictionary(windows));
    CHECK(backup.failed_at == 0);
    CHECK(!calls.asked_while_written);
    CHECK(calls.locks_without_rights == 0);
  }
  {
    start("a_failing_close_fails_the_backup");
    calls.close_fails_for = L"A.KW$";
    platform::WindowsPlatform windows;
    const Backup backup = back_up(windows, open_dictionary(windows));
    CHECK(backup.failed_at == 3);
    CHECK(!exists(at("A.BAK")));
    CHECK(!exists(at("A.KW$")));  // discarded while the run goes on
  }
}

// A lock refused for any other reason than another's lock ends the wait:
// on the dictionary (the run fails, no other run is kept out otherwise), on
// the new backup file (which is taken away), on a left-over (which stays).
// Another's lock is waited for, with a pause between tries.
void locks_refused() {
  {
    start("dictionary_lock_not_supported");
    calls.locks.push_back({L"A.DIC", ERROR_NOT_SUPPORTED});
    platform::WindowsPlatform windows;
    CHECK(open_dictionary(windows) == platform::NO_FILE);
    CHECK(calls.locks_tried == 1);
  }
  {
    start("dictionary_lock_held_a_while");
    calls.locks.push_back({L"A.DIC", ERROR_LOCK_VIOLATION, 5});
    platform::WindowsPlatform windows;
    CHECK(open_dictionary(windows) != platform::NO_FILE);
    CHECK(calls.locks_tried == 6);
    CHECK(calls.pauses == 5);
  }
  {
    start("backup_lock_not_supported");
    platform::WindowsPlatform windows;
    const platform::FileHandle dictionary = open_dictionary(windows);
    calls.locks.push_back({L"A.KW$", ERROR_NOT_SUPPORTED});
    const Backup backup = back_up(windows, dictionary);
    CHECK(backup.failed_at == 1);
    CHECK(!exists(at("A.KW$")));
    CHECK(calls.creates_new == 1);
  }
  {
    start("left_over_lock_not_supported");
    write_whole_file(at("A.KW$"), "left over");
    platform::WindowsPlatform windows;
    const platform::FileHandle dictionary = open_dictionary(windows);
    calls.locks.push_back({L"A.KW$", ERROR_NOT_SUPPORTED});
    const Backup backup = back_up(windows, dictionary);
    CHECK(backup.failed_at == 1);
    CHECK(bytes_of(at("A.KW$")) == "left over");
    CHECK(calls.creates_new == 1);
  }
  {
    start("left_over_locked_by_a_run_long");
    write_whole_file(at("A.KW$"), "left over");
    platform::WindowsPlatform windows;
    const platform::FileHandle dictionary = open_dictionary(windows);
    calls.locks.push_back({L"A.KW$", ERROR_LOCK_VIOLATION, 600});
    const Backup backup = back_up(windows, dictionary);
    CHECK(backup.failed_at == 0);
    CHECK(bytes_of(at("A.BAK")) == "dictionary");
    CHECK(calls.pauses >= 600);
    CHECK(calls.pauses + 1 >= calls.creates_new);
  }
  {
    start("left_over_taken_away");
    write_whole_file(at("A.KW$"), "left over");
    platform::WindowsPlatform windows;
    const Backup backup = back_up(windows, open_dictionary(windows));
    CHECK(backup.failed_at == 0);
    CHECK(bytes_of(at("A.BAK")) == "dictionary");
    CHECK(calls.locks_without_rights == 0);
  }
}

// A left-over that its run puts in place as NAME.BAK between the look at
// it and its lock here, with or without a new NAME.KW$ made since, is not
// removed: the name is looked at again on the locked handle.
void a_left_over_put_in_place_meanwhile_stays() {
  for (bool made_anew : {false, true}) {
    start(made_anew ? "left_over_put_in_place_and_made_anew"
                    : "left_over_put_in_place");
    write_whole_file(at("A.KW$"), "left over");
    platform::WindowsPlatform windows;
    const platform::FileHandle dictionary = open_dictionary(windows);
    // The first query is the look at the left-over, the second the one on
    // its locked handle.
    calls.put_in_place_at_query = 2;
    calls.made_anew = made_anew;
    platform::FileHandle file = platform::NO_FILE;
    CHECK(windows.create_backup_file(at("A.BAK").c_str(), at("A.KW$").c_str(),
                                     dictionary, &file) == 0);
    CHECK(calls.queries >= 2);
    CHECK(bytes_of(at("A.BAK")) == "left over");
    const uint64_t put_in_place = index_of(at("A.BAK"));
    for (uint64_t marked : calls.marked) CHECK(marked != put_in_place);
    windows.discard_backup_file(file);
    CHECK(bytes_of(at("A.BAK")) == "left over");
  }
}

// What the create of the backup file may meet at its name: a name being
// removed is waited for a while, pausing between tries; another's file in
// use as long as it is; anything else ends the backup at once.
void the_create_ends() {
  struct Case {
    const char* name;
    bool left_over;  // a file at A.KW$ before the run
    std::vector<Refusal> opens;
    std::vector<Refusal> attributes;
    bool made;
  };
  const Case cases[] = {
      {"no_right_to_create", false,
       {{L"A.KW$", ERROR_ACCESS_DENIED, -1, 0, CREATE_NEW}}, {}, false},
      {"medium_write_protected", false,
       {{L"A.KW$", ERROR_WRITE_PROTECT, -1, 0, CREATE_NEW}}, {}, false},
      {"folder_gone", false,
       {{L"A.KW$", ERROR_PATH_NOT_FOUND, -1, 0, CREATE_NEW}}, {}, false},
      {"name_removed_in_a_while", false,
       {{L"A.KW$", ERROR_ACCESS_DENIED, 3, 0, CREATE_NEW}},
       {{L"A.KW$", ERROR_ACCESS_DENIED, 3}}, true},
      // As Wine shows a file being removed: its attributes answer, its
      // opens are refused.
      {"name_removed_its_open_refused_a_while", true,
       {{L"A.KW$", ERROR_ACCESS_DENIED, 3, 0, CREATE_NEW},
        {L"A.KW$", ERROR_ACCESS_DENIED, 3, 0, OPEN_EXISTING}},
       {}, true},
      {"name_never_removed", false,
       {{L"A.KW$", ERROR_ACCESS_DENIED, -1, 0, CREATE_NEW}},
       {{L"A.KW$", ERROR_ACCESS_DENIED}}, false},
      {"left_over_on_a_dropped_share", true,
       {{L"A.KW$", ERROR_BAD_NETPATH, -1, GENERIC_READ | DELETE}}, {}, false},
      {"left_over_in_use_a_while", true,
       {{L"A.KW$", ERROR_SHARING_VIOLATION, 4, GENERIC_READ | DELETE}}, {},
       true},
      {"left_over_in_use_long", true,
       {{L"A.KW$", ERROR_SHARING_VIOLATION, 600, GENERIC_READ | DELETE}}, {},
       true},
      {"left_over_not_ours_to_remove", true,
       {{L"A.KW$", ERROR_ACCESS_DENIED, -1, GENERIC_READ | DELETE}}, {},
       false},
  };
  for (const Case& c : cases) {
    start(c.name);
    if (c.left_over) write_whole_file(at("A.KW$"), "left over");
    platform::WindowsPlatform windows;
    const platform::FileHandle dictionary = open_dictionary(windows);
    calls.opens = c.opens;
    calls.attributes = c.attributes;
    const Backup backup = back_up(windows, dictionary);
    CHECK((backup.failed_at == 0) == c.made);
    if (!c.made) CHECK(backup.failed_at == 1);
    CHECK(bytes_of(at("A.BAK")) == (c.made ? "dictionary" : "(none)"));
    if (!c.made && c.left_over) CHECK(bytes_of(at("A.KW$")) == "left over");
    // Never a try straight after another: each waits for the name.
    CHECK(calls.pauses + 1 >= calls.creates_new);
    if (c.opens[0].times > 0) {
      CHECK(calls.pauses >= static_cast<unsigned>(c.opens[0].times));
    }
  }
  // A folder at the name is refused at once, not waited for as a file
  // being removed.
  {
    start("folder_at_the_partial_name");
    CHECK(CreateDirectoryW(wide(at("A.KW$")).c_str(), nullptr));
    platform::WindowsPlatform windows;
    CHECK(back_up(windows, open_dictionary(windows)).failed_at == 1);
    CHECK(calls.creates_new == 1);
    CHECK(calls.pauses == 0);
  }
  // Refused at once where nothing is on the way.
  start("no_right_to_create_refused_at_once");
  calls.opens = {{L"A.KW$", ERROR_ACCESS_DENIED, -1, 0, CREATE_NEW}};
  platform::WindowsPlatform windows;
  CHECK(back_up(windows, open_dictionary(windows)).failed_at == 1);
  CHECK(calls.creates_new == 1);
  CHECK(calls.pauses == 0);
}

// An old backup being removed (on Windows its attributes are refused) is
// not replaced: the backup is refused before anything is made.
void an_old_backup_being_removed_refuses() {
  start("an_old_backup_being_removed_refuses");
  write_whole_file(at("A.BAK"), "old backup");
  calls.attributes = {{L"A.BAK", ERROR_ACCESS_DENIED}};
  platform::WindowsPlatform windows;
  CHECK(back_up(windows, open_dictionary(windows)).failed_at == 1);
  CHECK(calls.creates_new == 0);
  CHECK(bytes_of(at("A.BAK")) == "old backup");
}

// The rename that puts the backup in place: written through, tried again
// a while when another program has the old backup open, given up at once
// for anything else, and for good when the handle stays.
void the_rename_ends() {
  struct Case {
    const char* name;
    DWORD error;
    int times;
    bool made;
  };
  const Case cases[] = {
      {"old_backup_open_a_moment", ERROR_SHARING_VIOLATION, 3, true},
      {"old_backup_scanned_a_moment", ERROR_ACCESS_DENIED, 3, true},
      {"old_backup_held", ERROR_SHARING_VIOLATION, -1, false},
      {"old_backup_denied", ERROR_ACCESS_DENIED, -1, false},
      {"medium_write_protected", ERROR_WRITE_PROTECT, -1, false},
  };
  for (const Case& c : cases) {
    start(c.name);
    write_whole_file(at("A.BAK"), "old backup");
    calls.moves = {{L"A.BAK", c.error, c.times}};
    platform::WindowsPlatform windows;
    const Backup backup = back_up(windows, open_dictionary(windows));
    CHECK((backup.failed_at == 0) == c.made);
    if (!c.made) CHECK(backup.failed_at == 4);
    CHECK(bytes_of(at("A.BAK")) == (c.made ? "dictionary" : "old backup"));
    CHECK(!exists(at("A.KW$")));
    bool written_through = !calls.move_flags.empty();
    for (DWORD flags : calls.move_flags) {
      constexpr DWORD WANTED = MOVEFILE_WRITE_THROUGH | MOVEFILE_REPLACE_EXISTING;
      if ((flags & WANTED) != WANTED) written_through = false;
    }
    CHECK(written_through);
    CHECK(calls.pauses + 1 == calls.moves_tried);
    if (c.times > 0) {
      CHECK(calls.moves_tried == static_cast<unsigned>(c.times) + 1);
    }
    if (c.error == ERROR_WRITE_PROTECT) CHECK(calls.moves_tried == 1);
    if (c.times < 0 && c.error != ERROR_WRITE_PROTECT) {
      CHECK(calls.moves_tried > 10);
    }
  }
}

// A file system that keeps no file IDs (a share whose server has none)
// answers the index 0 for every file: no file is then taken for another,
// so that an old backup and a standard stream in a file there are no
// longer the dictionary, and every round after the first patches.
void files_without_ids_are_not_one_file() {
  start("files_without_ids_are_not_one_file");
  write_whole_file(at("A.BAK"), "old backup");
  write_whole_file(at("A.LOG"), "log");
  calls.no_file_ids = true;
  platform::WindowsPlatform windows;
  const platform::FileHandle dictionary = open_dictionary(windows);
  CHECK(dictionary != platform::NO_FILE);
  platform::FileFacts held;
  platform::FileFacts old_backup;
  platform::FileFacts log;
  CHECK(windows.look_at_file(dictionary, &held) == 0);
  CHECK(windows.look_at_name(at("A.BAK").c_str(), &old_backup) == 0);
  CHECK(windows.look_at_name(at("A.LOG").c_str(), &log) == 0);
  CHECK(old_backup.kind == platform::NameKind::regular);
  CHECK(!platform::same_file(held.identity, old_backup.identity));
  CHECK(!platform::same_file(log.identity, old_backup.identity));
  const Backup backup = back_up(windows, dictionary);
  CHECK(backup.failed_at == 0);
  CHECK(bytes_of(at("A.BAK")) == "dictionary");
  CHECK(!exists(at("A.KW$")));
}

// Control-C while the rename is tried again ends the tries: the old
// backup stays as it was. Last, as the interrupt stays noted.
void an_interrupt_ends_the_rename() {
  start("an_interrupt_ends_the_rename");
  write_whole_file(at("A.BAK"), "old backup");
  calls.moves = {{L"A.BAK", ERROR_SHARING_VIOLATION}};
  calls.interrupt_at_move = 3;
  platform::WindowsPlatform windows;
  const Backup backup = back_up(windows, open_dictionary(windows));
  CHECK(backup.failed_at == 4);
  CHECK(calls.moves_tried == 3);
  CHECK(bytes_of(at("A.BAK")) == "old backup");
  CHECK(!exists(at("A.KW$")));
}

// BackupNameRule: every state of tests/support/name_states.h as the old
// backup and as a left-over, judged from the facts the platform reports
// and through the backup stage over it. Wine makes no reparse points, so
// the links are played by the end-to-end tests from the Linux side, and
// it has one user.
bool play(name_states::State state, const char* name, const char** why) {
  using name_states::State;
  const std::string at_name = at(name);
  switch (state) {
    case State::nothing:
      return true;
    case State::whole_file:
      write_whole_file(at_name, "in the way");
      return true;
    case State::read_only:
      write_whole_file(at_name, "in the way");
      return SetFileAttributesW(wide(at_name).c_str(),
                                FILE_ATTRIBUTE_READONLY) != 0;
    case State::folder:
      if (!CreateDirectoryW(wide(at_name).c_str(), nullptr)) return false;
      write_whole_file(at_name + "\\KEEP.DAT", "in the way");
      return true;
    case State::hard_link:
      write_whole_file(at("KEEP.DAT"), "in the way");
      return CreateHardLinkW(wide(at_name).c_str(), wide(at("KEEP.DAT")).c_str(),
                             nullptr) != 0;
    case State::the_dictionary:
      return CreateHardLinkW(wide(at_name).c_str(), wide(at("A.DIC")).c_str(),
                             nullptr) != 0;
    case State::link_to_a_file:
    case State::dangling_link:
      *why = "Wine makes no reparse points";
      return false;
    case State::another_users_file:
      *why = "Wine has one user";
      return false;
  }
  return false;
}

// The names a case may touch: attributes, bytes and file of each.
std::string name_snapshot(bool with_backup_names) {
  std::string snapshot;
  for (const char* name : {"A.DIC", "A.BAK", "A.KW$", "KEEP.DAT",
                           "A.BAK\\KEEP.DAT", "A.KW$\\KEEP.DAT"}) {
    const std::string at_name = at(name);
    const bool backup_name = std::string(name) == "A.BAK" ||
                             std::string(name) == "A.KW$";
    if (!exists(at_name) || (backup_name && !with_backup_names)) continue;
    snapshot += std::string(name) + ": " +
                std::to_string(GetFileAttributesW(wide(at_name).c_str())) +
                " " + bytes_of(at_name) + " file " +
                std::to_string(index_of(at_name)) + "\n";
  }
  return snapshot;
}

void backup_name_rule() {
  using name_states::Role;
  for (const name_states::Row& row : name_states::ROWS) {
    for (Role role : {Role::old_backup, Role::left_over}) {
      start("BackupNameRule");
      const char* name = role == Role::old_backup ? "A.BAK" : "A.KW$";
      std::fprintf(stderr, "BackupNameRule: %s %s\n", row.name,
                   name_states::role_name(role));
      const char* why = "";
      if (!play(row.state, name, &why)) {
        CHECK(*why != '\0');
        name_states::say_not_playable(row, role, why);
        continue;
      }
      const std::string before = name_snapshot(true);
      const std::string others_before = name_snapshot(false);
      const std::string dictionary_path = at("A.DIC");
      TargetPath path{dictionary_path.c_str(), ""};
      CHECK(dictionary_path.size() < sizeof path.shown);
      std::memcpy(path.shown, dictionary_path.c_str(),
                  dictionary_path.size() + 1);

      platform::WindowsPlatform windows;
      const platform::FileHandle dictionary = open_dictionary(windows);
      CHECK(dictionary != platform::NO_FILE);
      if (dictionary == platform::NO_FILE) continue;
      // The facts the platform reports, and the one decision made from
      // them.
      platform::FileFacts held;
      platform::FileFacts facts;
      CHECK(windows.look_at_file(dictionary, &held) == 0);
      CHECK(windows.look_at_name(at(name).c_str(), &facts) == 0);
      const std::string wrong =
          name_states::wrong_decision(row, role, facts, held.identity);
      if (!wrong.empty()) std::fprintf(stderr, "  %s\n", wrong.c_str());
      CHECK(wrong.empty());

      // The backup stage over the same names.
      const int made = make_backup(windows, path, dictionary);
      CHECK(windows.close_file(dictionary) == 0);
      if (name_states::backup_made(row, role)) {
        CHECK(made == 0);
        CHECK(bytes_of(at("A.BAK")) == "dictionary");
        CHECK(!exists(at("A.KW$")));
        CHECK(name_snapshot(false) == others_before);
      } else {
        CHECK(made == -1);
        CHECK(name_snapshot(true) == before);
      }
      CHECK(bytes_of(at("A.DIC")) == "dictionary");
    }
  }
}

}  // namespace

// With the argument BackupNameRule, that case alone, as a test of its own
// beside the same on the other systems; otherwise every other case.
int main(int argc, char** argv) {
  const bool name_rule =
      argc > 1 && std::strcmp(argv[1], "BackupNameRule") == 0;
  wchar_t temp[MAX_PATH];
  const DWORD length = GetTempPathW(MAX_PATH, temp);
  if (length == 0 || length >= MAX_PATH) return 2;
  for (DWORD i = 0; i < length; ++i) {
    if (temp[i] > 0x7F) return 2;  // the helpers above take ASCII names
    folder.push_back(static_cast<char>(temp[i]));
  }
  // A name of its own: Wine gives the same process numbers again.
  folder += "kanawarp_windows_platform_test_";
  const std::string base = folder;
  for (int n = 1; !CreateDirectoryW(wide(folder = base + std::to_string(n))
                                        .c_str(),
                                    nullptr);
       ++n) {
    if (GetLastError() != ERROR_ALREADY_EXISTS || n > 1000) return 2;
  }

  if (name_rule) {
    backup_name_rule();
  } else {
    stamps_are_kept();
    lengths_past_4_gib_are_kept();
    the_copy_is_closed_before_its_facts();
    locks_refused();
    a_left_over_put_in_place_meanwhile_stays();
    the_create_ends();
    an_old_backup_being_removed_refuses();
    the_rename_ends();
    files_without_ids_are_not_one_file();
    an_interrupt_ends_the_rename();
  }

  // The folders go with the Wine prefix the tests made.
  if (failures != 0) {
    std::fprintf(stderr, "%d checks failed\n", failures);
    return 1;
  }
  std::printf("all checks passed\n");
  return 0;
}
