// Every module but ntdll and kernel32 imports kernel32's allocator pair,
// HeapAlloc and free, by name: that pair is part of its import table
// whether or not its own code needs it yet. This reference keeps both in the
// table; nothing calls it.
#include "frame/kernel32_imports.h"

extern "C" void keepAllocatorImports() { free(heapAllocate(0)); }
