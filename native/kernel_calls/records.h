// The records that travel between the modules and the host kernel. They are
// little-endian with every pointer or handle in a 64-bit slot on both builds
// (zero-extended on i386), so one definition serves the i386 and x86-64
// modules and the host alike. Every offset is pinned by a static_assert.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vantu {

// What the kernel hands to ntdll's image entry point (in ecx / rcx).
struct alignas(8) StartupRecord {
    uint64_t processId;
    uint64_t programEntry;     // 0: no program entry
    uint64_t moduleEntryTable; // 0: no table; slots are pointer-sized
    uint64_t slotCount;
};
static_assert(sizeof(StartupRecord) == 32);
static_assert(offsetof(StartupRecord, programEntry) == 8);
static_assert(offsetof(StartupRecord, moduleEntryTable) == 16);
static_assert(offsetof(StartupRecord, slotCount) == 24);

// Call 123000. The text is zero-terminated UTF-16LE with up to two
// placeholders ("%u", "%8", "%S") filled from the two values in order.
struct alignas(8) DebugLogRecord {
    uint64_t text;
    uint64_t value1;
    uint64_t value2;
};
static_assert(sizeof(DebugLogRecord) == 24);
static_assert(offsetof(DebugLogRecord, value1) == 8);
static_assert(offsetof(DebugLogRecord, value2) == 16);

// Call 123002. The order is the reverse of vantuShowWindow's arguments.
struct alignas(8) ShowWindowRecord {
    int32_t command;
    uint32_t zero; // always written as 0
    uint64_t windowId;
};
static_assert(sizeof(ShowWindowRecord) == 16);
static_assert(offsetof(ShowWindowRecord, windowId) == 8);

// Calls 123005 and 123006.
struct alignas(8) WindowFramebufferRecord {
    uint64_t windowId;
    uint64_t framebufferInfo; // address of the caller's FramebufferInfo
};
static_assert(sizeof(WindowFramebufferRecord) == 16);
static_assert(offsetof(WindowFramebufferRecord, framebufferInfo) == 8);

// Call 123001: built by user32's CreateWindowExW in module heap memory.
struct alignas(8) CreateWindowRecord {
    uint64_t windowClass; // address of user32's copy of the WNDCLASSW
    uint64_t window;      // address of the new Window: the future HWND
    uint64_t className;   // the caller's lpClassName pointer
    uint64_t windowName;
    uint32_t style;
    int32_t x;
    int32_t y;
    int32_t width;
    int32_t height;
    uint32_t reserved; // never written: zero because heap blocks are
    uint64_t parent;
    uint64_t menu;
    uint64_t instance;
    uint64_t param;
};
static_assert(sizeof(CreateWindowRecord) == 88);
static_assert(offsetof(CreateWindowRecord, window) == 8);
static_assert(offsetof(CreateWindowRecord, className) == 16);
static_assert(offsetof(CreateWindowRecord, windowName) == 24);
static_assert(offsetof(CreateWindowRecord, style) == 32);
static_assert(offsetof(CreateWindowRecord, x) == 36);
static_assert(offsetof(CreateWindowRecord, y) == 40);
static_assert(offsetof(CreateWindowRecord, width) == 44);
static_assert(offsetof(CreateWindowRecord, height) == 48);
static_assert(offsetof(CreateWindowRecord, reserved) == 52);
static_assert(offsetof(CreateWindowRecord, parent) == 56);
static_assert(offsetof(CreateWindowRecord, menu) == 64);
static_assert(offsetof(CreateWindowRecord, instance) == 72);
static_assert(offsetof(CreateWindowRecord, param) == 80);

// Call 123004: one per post, from the module heap, never reused.
struct alignas(8) PostMessageRecord {
    uint64_t hwnd; // 0: a message for no window
    uint32_t message;
    uint32_t reserved; // never written
    uint64_t wParam;
    uint64_t lParam;
};
static_assert(sizeof(PostMessageRecord) == 32);
static_assert(offsetof(PostMessageRecord, message) == 8);
static_assert(offsetof(PostMessageRecord, reserved) == 12);
static_assert(offsetof(PostMessageRecord, wParam) == 16);
static_assert(offsetof(PostMessageRecord, lParam) == 24);

// The message the kernel fills in: the x86-64 MSG layout on both builds.
struct alignas(8) MessageRecord {
    uint64_t hwnd;
    uint32_t message;
    uint32_t reserved;
    uint64_t wParam;
    uint64_t lParam;
    uint32_t time;
    int32_t ptX;
    int32_t ptY;
    uint32_t lPrivate;
};
static_assert(sizeof(MessageRecord) == 48);
static_assert(offsetof(MessageRecord, message) == 8);
static_assert(offsetof(MessageRecord, wParam) == 16);
static_assert(offsetof(MessageRecord, lParam) == 24);
static_assert(offsetof(MessageRecord, time) == 32);
static_assert(offsetof(MessageRecord, ptX) == 36);
static_assert(offsetof(MessageRecord, ptY) == 40);
static_assert(offsetof(MessageRecord, lPrivate) == 44);

// Call 123003: built on GetMessageW's stack; the kernel reads the filter
// and fills the message.
struct alignas(8) GetMessageRecord {
    MessageRecord message;
    uint64_t hwndFilter;
    uint32_t filterMin;
    uint32_t filterMax;
};
static_assert(sizeof(GetMessageRecord) == 64);
static_assert(offsetof(GetMessageRecord, hwndFilter) == 48);
static_assert(offsetof(GetMessageRecord, filterMin) == 56);
static_assert(offsetof(GetMessageRecord, filterMax) == 60);

// Filled by the kernel on calls 123005 and 123006; it lives inside the
// window's record, and the kernel may write at most its 24 bytes.
struct alignas(8) FramebufferInfo {
    uint64_t pixels; // word for column x of row y: pixels[y * width + x]
    uint32_t width;
    uint32_t height;
    uint64_t kernelPrivate;
};
static_assert(sizeof(FramebufferInfo) == 24);
static_assert(offsetof(FramebufferInfo, width) == 8);
static_assert(offsetof(FramebufferInfo, height) == 12);

} // namespace vantu
