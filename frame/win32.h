// The few Win32 types and conventions the modules need, defined here so
// that no platform header is used.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define WINAPI __stdcall
#define CDECL __cdecl
#define IMPORT extern "C" __declspec(dllimport)

using BOOL = int32_t;
using UINT = uint32_t;
using DWORD = uint32_t;
using WORD = uint16_t;
using ATOM = uint16_t;
using WCHAR = char16_t;
using LPCWSTR = const char16_t*;
using HANDLE = void*;
using HWND = void*;
using HDC = void*;
using HMENU = void*;
using HINSTANCE = void*;
using HBRUSH = void*;
using HICON = void*;
using HCURSOR = void*;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using LRESULT = intptr_t;
using SIZE_T = uintptr_t;
using WNDPROC = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);

struct RECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
};
static_assert(sizeof(RECT) == 16);
