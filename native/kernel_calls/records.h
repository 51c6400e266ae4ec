// The records that travel between the modules and the host kernel. They are
// little-endian with every pointer or handle in a 64-bit slot on both builds
// (zero-extended on i386), so one definition serves the i386 and x86-64
// modules and the host alike. Each is a list of fields (type, name, whether
// a trace shows it) from which record_layout.h makes the structure and its
// field descriptions; the published sizes and offsets are checked by the
// tests' contract table.
#pragma once

#include "native/kernel_calls/record_layout.h"

namespace vantu {

// What the kernel hands to ntdll's image entry point (in ecx / rcx).
#define VANTU_STARTUP_RECORD_FIELDS(F)                                                \
    F(uint64_t, processId, shown)                                                     \
    F(uint64_t, programEntry, address)     /* 0: no program entry */                  \
    F(uint64_t, moduleEntryTable, address) /* 0: no table; slots are pointer-sized */ \
    F(uint64_t, slotCount, shown)
VANTU_DEFINE_RECORD(StartupRecord, VANTU_STARTUP_RECORD_FIELDS);

// The debug-log call's record. The text is zero-terminated UTF-16LE with up
// to two placeholders ("%u", "%8", "%S") filled from the two values in order.
#define VANTU_DEBUG_LOG_RECORD_FIELDS(F) \
    F(uint64_t, text, address)           \
    F(uint64_t, value1, shown)           \
    F(uint64_t, value2, shown)
VANTU_DEFINE_RECORD(DebugLogRecord, VANTU_DEBUG_LOG_RECORD_FIELDS);

// The show-window call's record. The order is the reverse of
// vantuShowWindow's arguments.
#define VANTU_SHOW_WINDOW_RECORD_FIELDS(F)              \
    F(int32_t, command, showCommand)                    \
    F(uint32_t, zero, hidden) /* always written as 0 */ \
    F(uint64_t, windowId, windowId)
VANTU_DEFINE_RECORD(ShowWindowRecord, VANTU_SHOW_WINDOW_RECORD_FIELDS);

// The two framebuffer calls' record.
#define VANTU_WINDOW_FRAMEBUFFER_RECORD_FIELDS(F) \
    F(uint64_t, windowId, windowId)               \
    F(uint64_t, framebufferInfo, address) /* address of the caller's FramebufferInfo */
VANTU_DEFINE_RECORD(WindowFramebufferRecord, VANTU_WINDOW_FRAMEBUFFER_RECORD_FIELDS);

// The create-window call's record: built by user32's CreateWindowExW in
// module heap memory.
#define VANTU_CREATE_WINDOW_RECORD_FIELDS(F)                                           \
    F(uint64_t, windowClass, address) /* address of user32's copy of the WNDCLASSW */  \
    F(uint64_t, window, windowHandle) /* address of the new Window: the future HWND */ \
    F(uint64_t, className, text)      /* the caller's lpClassName pointer */           \
    F(uint64_t, windowName, text)                                                      \
    F(uint32_t, style, flags)                                                          \
    F(int32_t, x, position)                                                            \
    F(int32_t, y, position)                                                            \
    F(int32_t, width, position)                                                        \
    F(int32_t, height, position)                                                       \
    F(uint32_t, reserved, hidden) /* never written: zero because heap blocks are */    \
    F(uint64_t, parent, windowHandle)                                                  \
    F(uint64_t, menu, address)                                                         \
    F(uint64_t, instance, address)                                                     \
    F(uint64_t, param, address)
VANTU_DEFINE_RECORD(CreateWindowRecord, VANTU_CREATE_WINDOW_RECORD_FIELDS);

// The post-message call's record: one per post, from the module heap,
// never reused.
#define VANTU_POST_MESSAGE_RECORD_FIELDS(F)                          \
    F(uint64_t, hwnd, windowHandle) /* 0: a message for no window */ \
    F(uint32_t, message, message)                                    \
    F(uint32_t, reserved, hidden) /* never written */                \
    F(uint64_t, wParam, shown)                                       \
    F(uint64_t, lParam, shown)
VANTU_DEFINE_RECORD(PostMessageRecord, VANTU_POST_MESSAGE_RECORD_FIELDS);

// The message the kernel fills in: the x86-64 MSG layout on both builds.
#define VANTU_MESSAGE_RECORD_FIELDS(F) \
    F(uint64_t, hwnd, windowHandle)    \
    F(uint32_t, message, message)      \
    F(uint32_t, reserved, hidden)      \
    F(uint64_t, wParam, shown)         \
    F(uint64_t, lParam, shown)         \
    F(uint32_t, time, shown)           \
    F(int32_t, ptX, shown)             \
    F(int32_t, ptY, shown)             \
    F(uint32_t, lPrivate, hidden)
VANTU_DEFINE_RECORD(MessageRecord, VANTU_MESSAGE_RECORD_FIELDS);

// The get-message call's record: built on GetMessageW's stack; the kernel
// reads the filter and fills the message.
#define VANTU_GET_MESSAGE_RECORD_FIELDS(F) \
    F(MessageRecord, message, shown)       \
    F(uint64_t, hwndFilter, windowHandle)  \
    F(uint32_t, filterMin, shown)          \
    F(uint32_t, filterMax, shown)
VANTU_DEFINE_RECORD(GetMessageRecord, VANTU_GET_MESSAGE_RECORD_FIELDS);

// Filled by the kernel on the two framebuffer calls; it lives inside the
// window's record, and the kernel may write at most its 24 bytes.
#define VANTU_FRAMEBUFFER_INFO_FIELDS(F)                                                 \
    F(uint64_t, pixels, address) /* word for column x of row y: pixels[y * width + x] */ \
    F(uint32_t, width, shown)                                                            \
    F(uint32_t, height, shown)                                                           \
    F(uint64_t, kernelPrivate, address)
VANTU_DEFINE_RECORD(FramebufferInfo, VANTU_FRAMEBUFFER_INFO_FIELDS);

// The exit-process call passes its value itself rather than a record's
// address: the exit code, 32 bits zero-extended into the argument.
#define VANTU_EXIT_CODE_ARGUMENT_FIELDS(F) F(uint32_t, exitCode, exitCode)
VANTU_DEFINE_RECORD(ExitCodeArgument, VANTU_EXIT_CODE_ARGUMENT_FIELDS);

} // namespace vantu
