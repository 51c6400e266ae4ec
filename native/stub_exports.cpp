// Exports that do no real work: the two catch-all stubs, which log the
// arguments they were called with, and the C library names free and
// memset, which do nothing at all.
#include "frame/win32.h"
#include "native/lines.h"

// "rcx" and "rdx" in the line name the argument positions on both builds.
extern "C" uintptr_t WINAPI vantuFastStub(uint64_t first, uint64_t second)
{
    native::logLine(native::line::fastStubCalled, first, second);
    return 0;
}

// On i386 the argument is zero-extended into value 1.
extern "C" uintptr_t WINAPI vantuStdStub(uintptr_t argument)
{
    native::logLine(native::line::stdStubCalled, uint64_t{argument});
    return 0;
}

// Nothing ntdll hands out is ever freed.
extern "C" uintptr_t CDECL ntdllFree(void*) { return 0; }

// Writes nothing. It returns the destination, as C's memset does, so a
// caller that uses the result finds what it expects.
extern "C" void* CDECL ntdllMemset(void* destination, int, size_t) { return destination; }
