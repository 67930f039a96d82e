// kanawarp: lowers the first reading shift of an ATOK8 user dictionary, so
// that words registered under ヒ…ロ are read as ン…ー.
#include "app/run.h"
#include "platform/native_platform.h"

namespace {

int run(platform::NativePlatform& platform, int argc, const char* const* argv) {
  int status = run_program(platform, argc, argv);
  platform.flush_output();
  // The system keeps the low 8 bits of the status, so -1 shows as 255, as
  // it did on MS-DOS.
  return status & 0xFF;
}

}  // namespace

#if defined(_WIN32)
// Windows hands the arguments over in UTF-16 here, so that a name in any
// script reaches the program whatever the ANSI code page.
int wmain(int argc, wchar_t** argv) {
  platform::NativePlatform platform;
  return run(platform, argc, platform.arguments(argc, argv));
}
#else
int main(int argc, char** argv) {
  platform::NativePlatform platform;
  return run(platform, argc, argv);
}
#endif
