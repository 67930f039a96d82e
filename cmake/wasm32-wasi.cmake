# Builds kanawarp.wasm, a WebAssembly module run as a command over WASI,
# with Debian's clang 14 (packages clang-14, lld-14, wasi-libc and
# libclang-rt-14-dev-wasm32), for the web page and its tests:
#   cmake -S . -B build-wasi -DCMAKE_TOOLCHAIN_FILE=cmake/wasm32-wasi.cmake
#
# The C library is wasi-libc, which Debian keeps in the compiler's usual
# folders rather than in a sysroot of its own. There is no C++ library, as
# on MS-DOS: <cstddef>, <cstdint> and <cstring> come from
# platform/dos/include, over wasi-libc's C headers.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR wasm32)
set(KANAWARP_WASI ON)

set(CMAKE_CXX_COMPILER clang++-14)
set(CMAKE_CXX_COMPILER_TARGET wasm32-unknown-wasi)

set(wasi_libc_include /usr/include/wasm32-wasi)
set(wasi_libc_lib /usr/lib/wasm32-wasi)

string(JOIN " " CMAKE_CXX_FLAGS_INIT
  -fno-exceptions -fno-rtti -fno-threadsafe-statics
  -ffunction-sections -fdata-sections
  -isystem ${wasi_libc_include} -DKANAWARP_WASI)
# The read windows and the copy's chunk are on the stack: lld's 64 KiB
# would overflow into the data, so the stack is 1 MiB, placed first, where
# an overflow traps instead of writing over anything.
string(JOIN " " CMAKE_EXE_LINKER_FLAGS_INIT
  -nostdlib++ -L${wasi_libc_lib} -fuse-ld=lld
  -Wl,-z,stack-size=1048576 -Wl,--stack-first -Wl,--gc-sections -Wl,--strip-all)

# The module is for a browser: small before fast.
set(CMAKE_BUILD_TYPE MinSizeRel CACHE STRING "The build type")

# A test program is a module too; nothing runs it at configure time.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
