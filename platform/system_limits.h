// Sizes that differ from one system to another. The program keeps every
// path and text in fixed buffers of these sizes, so that it needs no heap.
#pragma once

#include <cstddef>

namespace platform {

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
#elif defined(_WIN32)
// A command line, and the full path Windows makes of a name, hold at most
// 32767 UTF-16 units, each at most three bytes in the UTF-8 the program
// holds them in, and the terminator.
constexpr size_t ARGUMENT_CAPACITY = 96 * 1024;
constexpr size_t COPY_CHUNK_SIZE = 128 * 1024;
constexpr size_t READ_WINDOW_SIZE = 64 * 1024;
constexpr size_t PROGRESS_BUFFER_SIZE = 64 * 1024;
#else
// Linux takes one argument of at most 128 KiB, its terminator included; a
// path that long names no file on any POSIX system.
constexpr size_t ARGUMENT_CAPACITY = 128 * 1024;
constexpr size_t COPY_CHUNK_SIZE = 128 * 1024;
constexpr size_t READ_WINDOW_SIZE = 64 * 1024;
constexpr size_t PROGRESS_BUFFER_SIZE = 64 * 1024;
#endif

}  // namespace platform
