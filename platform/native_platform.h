// The platform of the system the program is built for; what differs
// between the systems besides is in platform/system.h.
#pragma once

#if defined(KANAWARP_MSDOS)
#include "platform/dos/dos_platform.h"
namespace platform {
using NativePlatform = DosPlatform;
}
#elif defined(KANAWARP_WASI)
#include "platform/wasi/wasi_platform.h"
namespace platform {
using NativePlatform = WasiPlatform;
}
#elif defined(_WIN32)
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
