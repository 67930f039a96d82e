// Included before the Windows platform's source when it is built for its
// test: its Win32 calls go to tests/windows/windows_calls.h.
#pragma once

#include "windows_calls.h"

#define CreateFileW windows_calls::create_file
#define CloseHandle windows_calls::close_handle
#define LockFileEx windows_calls::lock_file
#define MoveFileExW windows_calls::move_file
#define GetFileAttributesW windows_calls::file_attributes
#define GetFileAttributesExW windows_calls::file_attributes_ex
#define GetFileInformationByHandle windows_calls::file_information
#define Sleep windows_calls::sleep
#define WaitForSingleObject windows_calls::wait_for
#define SetConsoleCtrlHandler windows_calls::set_console_handler
#define SetFileInformationByHandle windows_calls::set_file_information
