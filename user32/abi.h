// The Win32 structures user32 reads and writes, in the layout of the build
// it is compiled for, and the one place where values change width between
// a build's own types and the 64-bit slots of the kernel's records.
//
// The structures are written with the build's pointer-sized types, so the
// i386 and x86-64 layouts follow from the same definition; the asserts pin
// both.
#pragma once

#include "frame/win32.h"

// The build's pointer width in bytes: 4 on i386, 8 on x86-64.
inline constexpr unsigned pointerSize = sizeof(void*);

struct WNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int32_t cbClsExtra;
    int32_t cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
};
static_assert(sizeof(WNDCLASSW) == (pointerSize == 8 ? 72 : 40));
static_assert(offsetof(WNDCLASSW, lpfnWndProc) == (pointerSize == 8 ? 8 : 4));
static_assert(offsetof(WNDCLASSW, lpszClassName) == (pointerSize == 8 ? 64 : 36));

struct POINT {
    int32_t x;
    int32_t y;
};

// The program's MSG, in the layout of the build's pointer width. On x86-64
// its last four bytes (lPrivate) fill what would otherwise be the
// structure's tail padding. The i386 MSG that programs are compiled with
// ends after pt (28 bytes): writing a lPrivate there would overwrite
// whatever the program keeps next to its MSG, so the i386 layout has no
// such field.
template <unsigned PointerSize> struct MsgLayout {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
template <> struct MsgLayout<8> {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;
};
using MSG = MsgLayout<pointerSize>;
inline void storePrivateField(MsgLayout<4>&, uint32_t) { }
inline void storePrivateField(MsgLayout<8>& msg, uint32_t value) { msg.lPrivate = value; }
static_assert(sizeof(MSG) == (pointerSize == 8 ? 48 : 28));
static_assert(offsetof(MSG, wParam) == (pointerSize == 8 ? 16 : 8));
static_assert(offsetof(MSG, pt) == (pointerSize == 8 ? 36 : 20));

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    uint8_t rgbReserved[32];
};
static_assert(sizeof(PAINTSTRUCT) == (pointerSize == 8 ? 72 : 64));
static_assert(offsetof(PAINTSTRUCT, rcPaint) == (pointerSize == 8 ? 12 : 8));

// A pointer-sized value in a record's 64-bit slot: zero-extended on i386.
inline uint64_t toSlot(uintptr_t value) { return value; }
inline uint64_t toSlot(const void* pointer) { return reinterpret_cast<uintptr_t>(pointer); }
inline uint64_t toSlot(LPARAM value) { return static_cast<uintptr_t>(value); }

// A 64-bit slot in a pointer-sized field of the build: on i386 its low 32
// bits.
inline uintptr_t fromSlot(uint64_t value) { return static_cast<uintptr_t>(value); }

// PostQuitMessage's exit code as the WPARAM it travels in: sign-extended
// on x86-64, where WPARAM is 64 bits wide; on i386 the 32-bit WPARAM is
// zero-extended into the slot.
inline uint64_t exitCodeSlot(int32_t exitCode) { return toSlot(static_cast<WPARAM>(static_cast<intptr_t>(exitCode))); }
