// msvcrt's one working allocation function. Blocks come from kernel32's
// heap, at least 2048 bytes each, and every request is traced in the log.
#include "frame/kernel32_imports.h"
#include "frame/module_lines.h"

namespace {
constexpr size_t minimumBlock = 2048;
} // namespace

extern "C" void* CDECL malloc(size_t size)
{
    // The log shows the low 32 bits of the size, on both builds.
    logLine(line::mallocCalled, static_cast<uint32_t>(size));
    if (size > minimumBlock)
        logLine(line::mallocLarge);
    void* block = heapAllocate(size > minimumBlock ? size : minimumBlock);
    logLine(line::mallocDone);
    return block;
}
