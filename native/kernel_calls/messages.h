// The window messages that travel through the kernel's message queue by
// number: those the system and the kernel act on and those an input script
// may name, and those a live window's input becomes; the show commands
// and the default position that reach the kernel in its records. The
// names are Windows' own.
#pragma once

#include <stdint.h>

#define VANTU_WINDOW_MESSAGES(M) \
    M(WM_NULL, 0x0000)           \
    M(WM_DESTROY, 0x0002)        \
    M(WM_MOVE, 0x0003)           \
    M(WM_SIZE, 0x0005)           \
    M(WM_ACTIVATE, 0x0006)       \
    M(WM_SETFOCUS, 0x0007)       \
    M(WM_KILLFOCUS, 0x0008)      \
    M(WM_PAINT, 0x000F)          \
    M(WM_CLOSE, 0x0010)          \
    M(WM_QUIT, 0x0012)           \
    M(WM_KEYDOWN, 0x0100)        \
    M(WM_KEYUP, 0x0101)          \
    M(WM_CHAR, 0x0102)           \
    M(WM_SYSKEYDOWN, 0x0104)     \
    M(WM_SYSKEYUP, 0x0105)       \
    M(WM_SYSCHAR, 0x0106)        \
    M(WM_COMMAND, 0x0111)        \
    M(WM_TIMER, 0x0113)          \
    M(WM_MOUSEMOVE, 0x0200)      \
    M(WM_LBUTTONDOWN, 0x0201)    \
    M(WM_LBUTTONUP, 0x0202)      \
    M(WM_LBUTTONDBLCLK, 0x0203)  \
    M(WM_RBUTTONDOWN, 0x0204)    \
    M(WM_RBUTTONUP, 0x0205)      \
    M(WM_RBUTTONDBLCLK, 0x0206)  \
    M(WM_MBUTTONDOWN, 0x0207)    \
    M(WM_MBUTTONUP, 0x0208)      \
    M(WM_MBUTTONDBLCLK, 0x0209)  \
    M(WM_MOUSEWHEEL, 0x020A)     \
    M(WM_MOUSEHWHEEL, 0x020E)    \
    M(WM_USER, 0x0400)

#define VANTU_SHOW_COMMANDS(S) \
    S(SW_HIDE, 0)              \
    S(SW_SHOWNORMAL, 1)        \
    S(SW_SHOWMINIMIZED, 2)     \
    S(SW_SHOWMAXIMIZED, 3)     \
    S(SW_SHOWNOACTIVATE, 4)    \
    S(SW_SHOW, 5)              \
    S(SW_MINIMIZE, 6)          \
    S(SW_SHOWMINNOACTIVE, 7)   \
    S(SW_SHOWNA, 8)            \
    S(SW_RESTORE, 9)           \
    S(SW_SHOWDEFAULT, 10)      \
    S(SW_FORCEMINIMIZE, 11)

namespace vantu {

#define VANTU_WINDOW_MESSAGE_NUMBER(name, number) inline constexpr uint32_t name = number;
VANTU_WINDOW_MESSAGES(VANTU_WINDOW_MESSAGE_NUMBER)
#undef VANTU_WINDOW_MESSAGE_NUMBER

#define VANTU_SHOW_COMMAND_NUMBER(name, number) inline constexpr int32_t name = number;
VANTU_SHOW_COMMANDS(VANTU_SHOW_COMMAND_NUMBER)
#undef VANTU_SHOW_COMMAND_NUMBER

// The lists by name, for what reads or writes them as text (the input
// script, the trace).
struct NamedValue {
    const char* name;
    int64_t value;
};

#define VANTU_NAMED_VALUE(name, number) {#name, number},
inline constexpr NamedValue windowMessageNames[] = {VANTU_WINDOW_MESSAGES(VANTU_NAMED_VALUE)};
inline constexpr NamedValue showCommandNames[] = {VANTU_SHOW_COMMANDS(VANTU_NAMED_VALUE)};
#undef VANTU_NAMED_VALUE

// A window's x, y, width or height that leaves the choice to the system.
inline constexpr int32_t CW_USEDEFAULT = INT32_MIN;

// The style bits the kernel and the desktop act on: a window's (in the
// create-window record) and its class's (in the WNDCLASSW it points at).
inline constexpr uint32_t WS_VISIBLE = 0x10000000; // shown from its creation on
inline constexpr uint32_t WS_CAPTION = 0x00C00000; // a title bar (WS_BORDER | WS_DLGFRAME)
inline constexpr uint32_t CS_DBLCLKS = 0x0008;     // double-clicks become WM_xBUTTONDBLCLK

} // namespace vantu
