// C++'s operator delete and delete[], sized and unsized: like the system's
// free, they give nothing back (the heap only grows), so a program may
// delete what it likes as often as it likes.
#include "sdk/start/system.h"

namespace std {
struct nothrow_t;
} // namespace std

using vantu::start::Size;

void operator delete(void*) noexcept { }
void operator delete[](void*) noexcept { }
void operator delete(void*, Size) noexcept { }
void operator delete[](void*, Size) noexcept { }
void operator delete(void*, const std::nothrow_t&) noexcept { }
void operator delete[](void*, const std::nothrow_t&) noexcept { }
