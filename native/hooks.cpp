// Each hook export forwards to the function in its slot. The functions
// installed at start-up reserve nothing and hand out nothing: whichever of
// Reserve and Allocate runs first switches both slots to their steady
// functions, and Free never does anything.
#include "native/hooks.h"

#include "frame/win32.h"

namespace native {

using ReserveHook = void (*)(uintptr_t value);
using AllocateHook = uintptr_t (*)(uintptr_t value);
using FreeHook = void (*)(uintptr_t first, uintptr_t second);

// Plain pointer-sized words in writable data, empty until installHooks.
// External linkage keeps them real slots: the compiler may not assume it
// has seen every function that will ever be stored in them.
struct HookSlots {
    ReserveHook reserve;
    AllocateHook allocate;
    FreeHook free;
};
HookSlots hookSlots;

namespace {

void steadyReserve(uintptr_t) { }
uintptr_t steadyAllocate(uintptr_t) { return 0; }
void steadyFree(uintptr_t, uintptr_t) { }

// Both first-call functions write the same two values, so it does not
// matter which runs first, or whether both do.
void enterSteadyState()
{
    hookSlots.reserve = steadyReserve;
    hookSlots.allocate = steadyAllocate;
}

void firstReserve(uintptr_t) { enterSteadyState(); }

uintptr_t firstAllocate(uintptr_t)
{
    enterSteadyState();
    return 0;
}

} // namespace

void installHooks()
{
    hookSlots.reserve = firstReserve;
    hookSlots.allocate = firstAllocate;
    hookSlots.free = steadyFree;
}

} // namespace native

extern "C" void WINAPI vantuDovraReserve(uintptr_t value) { native::hookSlots.reserve(value); }

extern "C" uintptr_t WINAPI vantuDovraAllocate(uintptr_t value) { return native::hookSlots.allocate(value); }

extern "C" void WINAPI vantuDovraFree(uintptr_t first, uintptr_t second) { native::hookSlots.free(first, second); }
