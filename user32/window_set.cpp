// The set of Window addresses this module has handed out. A program may
// pass any value as an HWND or HDC; testing membership here first means a
// value that is not one of ours is never read through, so a stray or
// hostile handle cannot fault inside user32.
#include "user32/window.h"

#include "frame/kernel32_imports.h"
#include "frame/memory.h"

namespace {

// A growable array from the module heap. Lookups scan it: a process has
// few windows, and the heap bounds how many it can ever have.
Window** windows;
size_t windowCount;
size_t windowCapacity;

// The all-ones handle (-1 as a signed number), which Win32 uses as an
// invalid handle value.
uintptr_t invalidHandleValue;

void growWindowSet()
{
    size_t capacity = windowCapacity ? windowCapacity * 2 : 16;
    auto* grown = static_cast<Window**>(heapAllocate(capacity * sizeof(Window*)));
    if (windows) {
        copyBytes(grown, windows, windowCount * sizeof(Window*));
        free(windows);
    }
    windows = grown;
    windowCapacity = capacity;
}

bool isCreatedWindow(uintptr_t address)
{
    for (size_t i = 0; i < windowCount; ++i) {
        if (reinterpret_cast<uintptr_t>(windows[i]) == address)
            return true;
    }
    return false;
}

} // namespace

void resetWindowSet()
{
    windows = nullptr;
    windowCount = 0;
    windowCapacity = 0;
    invalidHandleValue = ~uintptr_t{0};
}

Window* allocateWindow()
{
    auto* window = static_cast<Window*>(heapAllocate(sizeof(Window)));
    if (windowCount == windowCapacity)
        growWindowSet();
    windows[windowCount++] = window;
    return window;
}

Window* handleToWindow(HWND handle)
{
    uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (!isCreatedWindow(value))
        return nullptr;
    // The Win32 rules proper: null, the invalid-handle value, and a record
    // that the kernel has not yet made a window are no windows.
    if (value == 0 || value == invalidHandleValue)
        return nullptr;
    Window* window = reinterpret_cast<Window*>(value);
    if (window->tag != liveWindowTag)
        return nullptr;
    return window;
}

vantu::FramebufferInfo* deviceContextToFramebuffer(HDC deviceContext)
{
    auto value = reinterpret_cast<uintptr_t>(deviceContext);
    for (size_t i = 0; i < windowCount; ++i) {
        Window* window = windows[i];
        if (reinterpret_cast<uintptr_t>(&window->framebuffer) == value && window->tag == liveWindowTag)
            return &window->framebuffer;
    }
    return nullptr;
}
