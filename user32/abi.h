// The Win32 structures user32 reads and writes, in the layout of the build
// it is compiled for, and the one place where values change width between
// a build's own types and the 64-bit slots of the kernel's records.
//
// The structures are written with the build's pointer-sized types, so the
// i386 and x86-64 layouts follow from the same definition; the asserts pin
// both.
#pragma once

#include "frame/win32.h"

inline constexpr bool is64BitBuild = sizeof(void*) == 8;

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
static_assert(sizeof(WNDCLASSW) == (is64BitBuild ? 72 : 40));
static_assert(offsetof(WNDCLASSW, lpfnWndProc) == (is64BitBuild ? 8 : 4));
static_assert(offsetof(WNDCLASSW, lpszClassName) == (is64BitBuild ? 64 : 36));

struct POINT {
    int32_t x;
    int32_t y;
};

// The program's MSG. On x86-64 its last four bytes (lPrivate) fill what
// would otherwise be the structure's tail padding. The i386 MSG that
// programs are compiled with ends after pt (28 bytes): writing a lPrivate
// there would overwrite whatever the program keeps next to its MSG, so the
// i386 layout has no such field.
#if defined(_M_X64) || defined(__x86_64__)
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
    DWORD lPrivate;
};
inline void storePrivateField(MSG& msg, uint32_t value) { msg.lPrivate = value; }
#else
struct MSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
};
inline void storePrivateField(MSG&, uint32_t) {}
#endif
static_assert(sizeof(MSG) == (is64BitBuild ? 48 : 28));
static_assert(offsetof(MSG, wParam) == (is64BitBuild ? 16 : 8));
static_assert(offsetof(MSG, pt) == (is64BitBuild ? 36 : 20));

struct PAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    uint8_t rgbReserved[32];
};
static_assert(sizeof(PAINTSTRUCT) == (is64BitBuild ? 72 : 64));
static_assert(offsetof(PAINTSTRUCT, rcPaint) == (is64BitBuild ? 12 : 8));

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
