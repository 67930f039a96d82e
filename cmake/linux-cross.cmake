# Cross-builds kanawarp for Linux on another processor with one of Debian's
# cross compilers, named by its triple: s390x-linux-gnu (big-endian, package
# g++-s390x-linux-gnu) or i686-linux-gnu (32-bit x86, g++-i686-linux-gnu):
#   cmake -S . -B build-s390x -DCMAKE_TOOLCHAIN_FILE=cmake/linux-cross.cmake \
#     -DKANAWARP_CROSS_TRIPLE=s390x-linux-gnu
# The program runs there, or here under qemu-user-static with the cross
# compiler's libraries: qemu-s390x-static -L /usr/s390x-linux-gnu PROGRAM.
set(CMAKE_SYSTEM_NAME Linux)
if(NOT KANAWARP_CROSS_TRIPLE)
  message(FATAL_ERROR "Set KANAWARP_CROSS_TRIPLE, e.g. s390x-linux-gnu")
endif()
# The compiler checks run with this file too, and need the triple.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES KANAWARP_CROSS_TRIPLE)
string(REGEX MATCH "^[^-]+" CMAKE_SYSTEM_PROCESSOR "${KANAWARP_CROSS_TRIPLE}")

set(CMAKE_C_COMPILER ${KANAWARP_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${KANAWARP_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${KANAWARP_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
