// kanawarp: lowers the first reading shift of an ATOK8 user dictionary, so
// that words registered under ヒ…ロ are read as ン…ー.
#include "app/run.h"
#include "platform/native_platform.h"
#include "platform/system.h"

namespace {

int run(platform::NativePlatform& platform, int argc, const char* const* argv) {
  int status = run_program(platform, argc, argv);
  platform.flush_output();
  // The system keeps the low 8 bits of the status, so -1 shows as 255, as
  // it did on MS-DOS.
  return status & 0xFF;
}

}  // namespace

#if KANAWARP_ARGUMENTS_IN_UTF16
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
