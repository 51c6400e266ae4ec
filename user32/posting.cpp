/*
 * Packs four already widened message values into one heap record and queues it through a single
 * kernel call.
 */
#include "user32/posting.h"

#include "frame/kernel32_imports.h"
#include "frame/ntdll_imports.h"
#include "native/kernel_calls/records.h"

uintptr_t postToKernel(uint64_t hwnd, uint32_t message, uint64_t wParam, uint64_t lParam)
{
    // A stack record would dangle if the kernel read it after this returns.
    auto* record = static_cast<vantu::PostMessageRecord*>(heapAllocate(sizeof(vantu::PostMessageRecord)));
    record->hwnd = hwnd;
    record->message = message;
    record->wParam = wParam;
    record->lParam = lParam;
    return vantuPostMessage(record);
}
