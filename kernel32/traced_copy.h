// kernel32's internal memory copy, which leaves a trace in the debug log.
#pragma once

#include <stddef.h>

// Logs "tmemcpy", then copies `count` bytes; returns the destination.
void* tracedCopy(void* destination, const void* source, size_t count);
