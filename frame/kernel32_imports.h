// kernel32's allocator pair as every other module imports it.
#pragma once

#include "frame/win32.h"

IMPORT void* WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
IMPORT void CDECL free(void* block);

// Every allocation of a module: null heap, flags 0, result used untested.
inline void* heapAllocate(SIZE_T bytes) { return HeapAlloc(nullptr, 0, bytes); }
