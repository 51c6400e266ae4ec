// The record behind every HWND this module hands out, and the lookups that
// turn a program's handle or device context back into it.
#pragma once

#include "native/kernel_calls/records.h"
#include "user32/abi.h"

inline constexpr uint16_t liveWindowTag = 0xA1CE;

// One per created window, from the module heap, never released. The HWND
// is its address; the HDC from BeginPaint is the address of framebuffer.
struct Window {
    uint16_t tag; // liveWindowTag once the kernel has made the window
    uint64_t windowId;
    WNDPROC proc;
    // Filled by the kernel on the framebuffer calls, which may write all of
    // its 24 bytes: it is the record's last field.
    vantu::FramebufferInfo framebuffer;
};
static_assert(offsetof(Window, windowId) == 8);
static_assert(offsetof(Window, framebuffer) % 8 == 0);
static_assert(sizeof(Window) - offsetof(Window, framebuffer) == 24);

// Empties the set of created windows: the module entry's starting condition.
void resetWindowSet();

// Allocates a zeroed Window from the module heap and remembers its address.
Window* allocateWindow();

// The live window whose handle this is, or null. Only addresses this
// module allocated as Windows are ever read through.
Window* handleToWindow(HWND handle);

// The framebuffer description of the live window whose device context this
// is, or null.
vantu::FramebufferInfo* deviceContextToFramebuffer(HDC deviceContext);
