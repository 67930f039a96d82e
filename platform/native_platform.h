// The platform of the system the program is built for.
#pragma once

#ifdef _WIN32
#include "platform/windows/windows_platform.h"
namespace platform {
using NativePlatform = WindowsPlatform;
}
#else
#include "platform/posix/posix_platform.h"
namespace platform {
using NativePlatform = PosixPlatform;
}
#endif
