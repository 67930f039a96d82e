// What the compiler's C++ code calls on its own, for a module linked with
// wasi-libc and no C++ library.
#include <stdlib.h>

#include <cstddef>

extern "C" {

// A pure virtual function is never called: the platform overrides them.
void __cxa_pure_virtual() { abort(); }

}  // extern "C"

// Nothing is allocated with new; a virtual destructor still names these.
void operator delete(void* memory) noexcept { free(memory); }
void operator delete(void* memory, size_t) noexcept { free(memory); }
