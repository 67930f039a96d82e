// A Windows program the Wine tests run beside kanawarp.exe, for what only
// another Windows process can do to it:
//
//   windows_test_helper lock FILE FIRST COUNT HELD
//     locks COUNT bytes of FILE from byte FIRST, as another program would,
//     makes the file HELD once it holds them, and keeps them until its
//     standard input ends. Status 0, or 1 when the lock could not be taken.
//
//   windows_test_helper read FILE HELD
//     opens FILE for reading, letting others only read it too, as a viewer
//     might, makes the file HELD once it has it open, and keeps it open
//     until its standard input ends. Status 0, or 1 when it could not open
//     the file.
//
//   windows_test_helper break EVENT WATCHED SIZE PROGRAM ARGUMENT
//     runs PROGRAM ARGUMENT in a process group of its own in this console,
//     with this program's standard streams, and once the file WATCHED holds
//     SIZE bytes (at once when SIZE is 0) sends the group the console event
//     EVENT ("c" or "break"). Writes the program's exit code to standard
//     error as "exit 0x%08lX" and ends with status 0; 2 when the system
//     would not send the event (the program is then ended), 1 when
//     anything else failed.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

uint64_t number(const char* text) { return std::strtoull(text, nullptr, 10); }

// Makes the file `held`, then waits until standard input ends. False when
// the file could not be made.
bool say_held_and_wait(const char* held) {
  HANDLE marker = CreateFileA(held, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (marker == INVALID_HANDLE_VALUE) return false;
  CloseHandle(marker);
  char byte = 0;
  DWORD read = 0;
  while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) &&
         read > 0) {
  }
  return true;
}

int hold_reading(const char* file, const char* held) {
  HANDLE handle = CreateFileA(file, GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  const bool held_it = say_held_and_wait(held);
  CloseHandle(handle);
  return held_it ? 0 : 1;
}

int hold_lock(const char* file, uint64_t first, uint64_t count,
              const char* held) {
  HANDLE handle =
      CreateFileA(file, GENERIC_READ,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return 1;
  OVERLAPPED where = {};
  where.Offset = static_cast<DWORD>(first);
  where.OffsetHigh = static_cast<DWORD>(first >> 32);
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY,
                  0, static_cast<DWORD>(count), static_cast<DWORD>(count >> 32),
                  &where)) {
    return 1;
  }
  const bool held_it = say_held_and_wait(held);
  CloseHandle(handle);
  return held_it ? 0 : 1;
}

BOOL WINAPI keep_running(DWORD) { return TRUE; }

uint64_t size_of(const char* file) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(file, GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

int send_event(const char* event_name, const char* watched, uint64_t size,
               const char* program, const char* argument) {
  DWORD event = 0;
  if (std::strcmp(event_name, "c") == 0) {
    event = CTRL_C_EVENT;
  } else if (std::strcmp(event_name, "break") == 0) {
    event = CTRL_BREAK_EVENT;
  } else {
    return 1;
  }
  // A console of its own, which the program shares: the events go to the
  // processes of a console, and the one Wine gives a program started
  // without a terminal takes none. The standard streams stay those this
  // one was given.
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  (void)FreeConsole();
  if (!AllocConsole()) return 1;
  // This one is not stopped by the event it sends. (A handler, not the
  // ignoring of Control-C, which the program would inherit.)
  SetConsoleCtrlHandler(keep_running, TRUE);
  std::string command = std::string("\"") + program + "\" \"" + argument + "\"";
  STARTUPINFOA startup = {};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  startup.hStdOutput = output;
  startup.hStdError = error;
  PROCESS_INFORMATION started = {};
  // A process group of its own ignores Control-C until it asks for it, so
  // Control-C goes to every process of the console (group 0), and
  // Control-Break to the program's own group.
  const DWORD flags = event == CTRL_C_EVENT ? 0 : CREATE_NEW_PROCESS_GROUP;
  if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, TRUE, flags,
                      nullptr, nullptr, &startup, &started)) {
    return 1;
  }
  while (size > 0 && size_of(watched) < size &&
         WaitForSingleObject(started.hProcess, 1) == WAIT_TIMEOUT) {
  }
  const DWORD group = event == CTRL_C_EVENT ? 0 : started.dwProcessId;
  if (!GenerateConsoleCtrlEvent(event, group)) {
    TerminateProcess(started.hProcess, 1);
    return 2;
  }
  WaitForSingleObject(started.hProcess, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(started.hProcess, &code)) return 1;
  std::fprintf(stderr, "exit 0x%08lX", static_cast<unsigned long>(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::strcmp(argv[1], "lock") == 0) {
    return hold_lock(argv[2], number(argv[3]), number(argv[4]), argv[5]);
  }
  if (argc == 4 && std::strcmp(argv[1], "read") == 0) {
    return hold_reading(argv[2], argv[3]);
  }
  if (argc == 7 && std::strcmp(argv[1], "break") == 0) {
    return send_event(argv[2], argv[3], number(argv[4]), argv[5], argv[6]);
  }
  return 1;
}
