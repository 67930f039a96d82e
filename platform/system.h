// What differs from one system the program is built for to the next, all
// in this one table: the sizes of its buffers, which bytes separate the
// parts of a name, how a name is handed over, which option spellings its
// people type and how the arguments arrive. The stages ask these facts and
// never which system they run on; platform/native_platform.h picks the
// platform itself.
#pragma once

#include <cstddef>

namespace platform {

// How the system hands the program a name: in UTF-8 (Windows, whose
// UTF-16 the platform holds in UTF-8, a surrogate that stands alone in the
// three bytes UTF-8 would give it); in its code page, read by the lead
// bytes it gives (MS-DOS); or as bytes, UTF-8 today and Shift_JIS where
// they are no UTF-8, as on MS-DOS (POSIX). Pure ASCII reads the same every
// way.
enum class NameBytes { utf8, code_page, utf8_else_shift_jis };

// The spellings of the options that people on the system type to ask a
// command what it does: "--help", "-h" and "--version" where programs take
// them (Linux, Windows), "/?" where commands take it (MS-DOS, Windows).
struct OptionSpellings {
  bool dashes = false;
  bool slash_question = false;
};

#if defined(KANAWARP_MSDOS)
// The command tail holds at most 127 bytes.
constexpr size_t ARGUMENT_CAPACITY = 128;
// The copy's chunk, the read windows of the dictionary and the progress
// gathered before it goes out are a matter of speed only. On MS-DOS the
// program, its buffers and its stack share one segment of 64 KiB; the
// progress room is that of a line, so the lines go out one by one.
constexpr size_t COPY_CHUNK_SIZE = 4096;
constexpr size_t READ_WINDOW_SIZE = 512;
constexpr size_t PROGRESS_BUFFER_SIZE = 256;
constexpr bool BACKSLASH_SEPARATES_NAMES = true;
constexpr NameBytes NATIVE_NAME_BYTES = NameBytes::code_page;
constexpr OptionSpellings NATIVE_OPTION_SPELLINGS = {false, true};
#define KANAWARP_ARGUMENTS_IN_UTF16 0
#elif defined(_WIN32)
// A command line, and the full path Windows makes of a name, hold at most
// 32767 UTF-16 units, each at most three bytes in the UTF-8 the program
// holds them in, and the terminator.
constexpr size_t ARGUMENT_CAPACITY = 96 * 1024;
constexpr size_t COPY_CHUNK_SIZE = 128 * 1024;
constexpr size_t READ_WINDOW_SIZE = 64 * 1024;
constexpr size_t PROGRESS_BUFFER_SIZE = 64 * 1024;
constexpr bool BACKSLASH_SEPARATES_NAMES = true;
constexpr NameBytes NATIVE_NAME_BYTES = NameBytes::utf8;
constexpr OptionSpellings NATIVE_OPTION_SPELLINGS = {true, true};
// Windows hands the arguments over in UTF-16, through wmain, so that a
// name in any script reaches the program whatever the ANSI code page.
#define KANAWARP_ARGUMENTS_IN_UTF16 1
#else
// Linux takes one argument of at most 128 KiB, its terminator included; a
// path that long names no file on any POSIX system. WASI's are the same.
constexpr size_t ARGUMENT_CAPACITY = 128 * 1024;
constexpr size_t COPY_CHUNK_SIZE = 128 * 1024;
constexpr size_t READ_WINDOW_SIZE = 64 * 1024;
constexpr size_t PROGRESS_BUFFER_SIZE = 64 * 1024;
constexpr bool BACKSLASH_SEPARATES_NAMES = false;
constexpr NameBytes NATIVE_NAME_BYTES = NameBytes::utf8_else_shift_jis;
constexpr OptionSpellings NATIVE_OPTION_SPELLINGS = {true, false};
#define KANAWARP_ARGUMENTS_IN_UTF16 0
#endif

}  // namespace platform
