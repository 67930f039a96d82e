// Loaded into the program under test in place of the system's fchmod, so
// that it meets a file system that keeps no permission bits: every call
// fails with the error number that FCHMOD_ERRNO holds.
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

extern "C" int fchmod(int, mode_t) {
  const char* number = std::getenv("FCHMOD_ERRNO");
  errno = number != nullptr ? std::atoi(number) : ENOSYS;
  return -1;
}
