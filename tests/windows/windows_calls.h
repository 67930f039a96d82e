// The Win32 calls of the Windows platform that its test answers in place of
// the system, for what Wine does not do as Windows does: refuse a call with
// an error chosen by the test, check a handle's rights as Windows checks
// them, note which file is marked for deletion (Wine removes the name the
// handle was opened by, Windows the file), report a creation time apart
// from the last write, answer the file index 0 of a file system that
// keeps no file IDs, and pause
// without taking the time. Every call otherwise goes to the system.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace windows_calls {

HANDLE WINAPI create_file(LPCWSTR name, DWORD access, DWORD share,
                          LPSECURITY_ATTRIBUTES security, DWORD disposition,
                          DWORD flags, HANDLE model);
BOOL WINAPI close_handle(HANDLE handle);
BOOL WINAPI lock_file(HANDLE handle, DWORD flags, DWORD reserved,
                      DWORD low, DWORD high, LPOVERLAPPED where);
BOOL WINAPI move_file(LPCWSTR from, LPCWSTR to, DWORD flags);
DWORD WINAPI file_attributes(LPCWSTR name);
BOOL WINAPI file_attributes_ex(LPCWSTR name, GET_FILEEX_INFO_LEVELS level,
                               LPVOID data);
BOOL WINAPI file_information(HANDLE handle,
                             LPBY_HANDLE_FILE_INFORMATION information);
void WINAPI sleep(DWORD milliseconds);
DWORD WINAPI wait_for(HANDLE handle, DWORD milliseconds);
BOOL WINAPI set_console_handler(PHANDLER_ROUTINE handler, BOOL add);
BOOL WINAPI set_file_information(HANDLE handle, FILE_INFO_BY_HANDLE_CLASS kind,
                                 LPVOID information, DWORD size);

}  // namespace windows_calls
