#include "kernel32/traced_copy.h"

#include "frame/memory.h"
#include "frame/ntdll_imports.h"

namespace {
// Not a line of the table: the copies that build the table log it. Like
// every line, it is the system's published text and must not be "fixed".
const char16_t copyTraceLine[] = u"tmemcpy";
} // namespace

void* tracedCopy(void* destination, const void* source, size_t count)
{
    // The trace comes first, whatever the count.
    vantuDebugLog(copyTraceLine, 0, 0);
    copyBytes(destination, source, count);
    return destination;
}
