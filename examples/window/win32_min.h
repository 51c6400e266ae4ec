/* The few Win32 declarations the sample needs, so that its clang build uses
 * no platform header. The layouts are those of the Win32 ABI of the target:
 * pointer-sized fields follow the target's pointer width. */
#ifndef VANTU_EXAMPLES_WIN32_MIN_H
#define VANTU_EXAMPLES_WIN32_MIN_H

/* Gives a C source the types, constants and user32 prototypes for one window's life: registration,
   creation, the message loop, painting and quitting. A WNDCLASSW carries the WNDPROC that later
   receives each dispatched MSG, and a PAINTSTRUCT links BeginPaint to its EndPaint. Nothing here
   has state or code. */
#define WINAPI __stdcall
#define CALLBACK __stdcall
#define WINUSERAPI __declspec(dllimport)

typedef int BOOL;
typedef unsigned int UINT;
typedef unsigned long DWORD;
typedef unsigned short WORD;
typedef WORD ATOM;
typedef long LONG;
/* Matches the 16-bit wchar_t of Windows targets, so L"" literals can initialise WCHAR arrays. */
typedef unsigned short WCHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef void* HANDLE;
/* Handles are all plain void*, so the compiler accepts one kind where another is meant. */
typedef HANDLE HWND;
typedef HANDLE HDC;
typedef HANDLE HMENU;
typedef HANDLE HINSTANCE;
typedef HANDLE HBRUSH;
typedef HANDLE HICON;
typedef HANDLE HCURSOR;
typedef void* LPVOID;
#ifdef _WIN64
/* long stays 32 bits on 64-bit Windows, so pointer-sized values need long long. */
typedef unsigned long long WPARAM;
typedef long long LPARAM;
typedef long long LRESULT;
#else
typedef unsigned int WPARAM;
typedef long LPARAM;
typedef long LRESULT;
#endif

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSW {
    UINT style;
    WNDPROC lpfnWndProc;
    int cbClsExtra;
    int cbWndExtra;
    HINSTANCE hInstance;
    HICON hIcon;
    HCURSOR hCursor;
    HBRUSH hbrBackground;
    LPCWSTR lpszMenuName;
    LPCWSTR lpszClassName;
} WNDCLASSW;

typedef struct tagPOINT {
    LONG x;
    LONG y;
} POINT;

/* Field order and widths fix the offsets: on 64-bit, four padding bytes follow message, putting
   wParam at 16. */
typedef struct tagMSG {
    HWND hwnd;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    DWORD time;
    POINT pt;
} MSG;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT;

typedef struct tagPAINTSTRUCT {
    HDC hdc;
    BOOL fErase;
    RECT rcPaint;
    BOOL fRestore;
    BOOL fIncUpdate;
    /* BeginPaint fills the caller's structure, so these bytes must stay even though the program
       never reads them. */
    unsigned char rgbReserved[32];
} PAINTSTRUCT;

#define NULL ((void*)0)

#define WM_DESTROY 0x0002
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010

#define CS_HREDRAW 0x0002
#define CS_VREDRAW 0x0001
#define WS_OVERLAPPEDWINDOW 0x00CF0000L
/* The cast makes the unsigned constant the most negative int, matching the int position and size
   parameters. */
#define CW_USEDEFAULT ((int)0x80000000)
#define SW_SHOWDEFAULT 10
/* A class brush may be a system colour plus one, here 6, which keeps colour 0 distinct from a null
   brush. */
#define COLOR_WINDOW 5

/* On i386 the stdcall symbol includes the argument bytes, as in _ShowWindow@8, so changing a
   parameter list can change the imported name. */
WINUSERAPI ATOM WINAPI RegisterClassW(const WNDCLASSW* lpWndClass);
WINUSERAPI HWND WINAPI CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X,
                                       int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                                       HINSTANCE hInstance, LPVOID lpParam);
WINUSERAPI BOOL WINAPI ShowWindow(HWND hWnd, int nCmdShow);
/* Returns 0 on WM_QUIT, whose wParam holds the code given to PostQuitMessage. */
WINUSERAPI BOOL WINAPI GetMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
WINUSERAPI BOOL WINAPI TranslateMessage(const MSG* lpMsg);
WINUSERAPI LRESULT WINAPI DispatchMessageW(const MSG* lpMsg);
WINUSERAPI LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
WINUSERAPI void WINAPI PostQuitMessage(int nExitCode);
WINUSERAPI HDC WINAPI BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint);
WINUSERAPI int WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH hbr);
WINUSERAPI BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT* lpPaint);

#endif
