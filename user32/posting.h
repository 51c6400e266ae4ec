// Every post into the kernel's queue goes through here.
#pragma once

#include <stdint.h>

// Builds a fresh PostMessageRecord from the module heap (its reserved bytes
// stay zero) and hands it to the kernel, which may keep referring to it:
// the record is never reused or released. Returns the kernel's result.
uintptr_t postToKernel(uint64_t hwnd, uint32_t message, uint64_t wParam, uint64_t lParam);
