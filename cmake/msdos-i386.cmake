# Builds KANAWARP.COM, an MS-DOS program, with the system's own g++:
#   cmake -S . -B build-dos -DCMAKE_TOOLCHAIN_FILE=cmake/msdos-i386.cmake
#
# g++ -m16 writes 32-bit code that runs in real mode (so an 80386 or later),
# and GNU ld lays it out as a flat image from offset 0x100: code, data, BSS
# and stack in one 64 KiB segment, the tiny model of a .COM file. There is
# no C or C++ library: platform/dos/ holds the start-up, the few C functions
# the program uses and small stand-ins for <cstddef>, <cstdint> and
# <cstring>.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR i386)
set(KANAWARP_MSDOS ON)

set(CMAKE_CXX_COMPILER g++)
# The compiler's own freestanding headers (stddef.h, stdint.h), none of the
# host's: those are for another machine.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=include
                OUTPUT_VARIABLE KANAWARP_COMPILER_INCLUDE
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# -march=i386: no CMOV and nothing newer, which DOSBox cannot run either.
# -fno-pic: a flat image has no global offset table.
string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -m16 -march=i386 -ffreestanding -fno-exceptions -fno-rtti -fno-pic
  -fno-asynchronous-unwind-tables -fno-threadsafe-statics
  -fno-use-cxa-atexit -ffunction-sections -fdata-sections
  -nostdinc -nostdinc++ -isystem ${KANAWARP_COMPILER_INCLUDE}
  -DKANAWARP_MSDOS)
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT
  -m16 -nostdlib -static -no-pie -Wl,--gc-sections -Wl,--build-id=none
  -Wl,--no-warn-rwx-segments)

# Small before fast: everything must fit one segment.
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "The build type")

# No test program can be linked without the project's own start-up.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
