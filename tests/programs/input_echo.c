/* A window program that writes every input message it gets to the debug
 * log, its parameters in full, so that tests see exactly what a live
 * window's keyboard and mouse (or an input script) made of the user's
 * actions. Closed, it exits with a code whose bits say which kinds of
 * input it got. Built for i386 and x86-64 with clang and no C runtime. */
#include "win32_min.h"

#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_CHAR 0x0102
#define WM_SYSKEYDOWN 0x0104
#define WM_SYSKEYUP 0x0105
#define WM_SYSCHAR 0x0106
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208

/* The exit code's bits, one per kind of input. */
#define GOT_KEY_DOWN 0x01
#define GOT_KEY_UP 0x02
#define GOT_CHAR 0x04
#define GOT_MOUSE_MOVE 0x08
#define GOT_LEFT_DOWN 0x10
#define GOT_LEFT_UP 0x20
#define GOT_RIGHT_DOWN 0x40
#define GOT_RIGHT_UP 0x80

__declspec(dllimport) long __stdcall vantuDebugLog(const WCHAR* text, unsigned long long value1,
                                                   unsigned long long value2);

/* KEEP_QUEUE_FULL: the program posts itself a message for each one it
 * takes, so its queue never runs dry; input must reach it all the same. */
#define WM_USER 0x0400
__declspec(dllimport) BOOL __stdcall PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

static const WCHAR className[] = L"VantuInputEcho";
static int got;

static int kindOf(UINT message)
{
    switch (message) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: return GOT_KEY_DOWN;
    case WM_KEYUP:
    case WM_SYSKEYUP: return GOT_KEY_UP;
    case WM_CHAR:
    case WM_SYSCHAR: return GOT_CHAR;
    case WM_MOUSEMOVE: return GOT_MOUSE_MOVE;
    case WM_LBUTTONDOWN: return GOT_LEFT_DOWN;
    case WM_LBUTTONUP: return GOT_LEFT_UP;
    case WM_RBUTTONDOWN: return GOT_RIGHT_DOWN;
    case WM_RBUTTONUP: return GOT_RIGHT_UP;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: return 0;
    default: return -1;
    }
}

static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    int kind = kindOf(message);
    if (kind >= 0) {
        /* lParam's low 32 bits: all that input puts there, on both builds. */
        vantuDebugLog(L"input %u %8", message, wParam);
        vantuDebugLog(L"input lParam %8", (unsigned)lParam, 0);
        got |= kind;
        return 0;
    }
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC deviceContext = BeginPaint(window, &paint);
        FillRect(deviceContext, &paint.rcPaint, (HBRUSH)(COLOR_WINDOW + 1));
        EndPaint(window, &paint);
        return 0;
    }
#ifdef KEEP_QUEUE_FULL
    case WM_USER: PostMessage(window, WM_USER, 0, 0); return 0;
#endif
    case WM_CLOSE: vantuDebugLog(L"input close", 0, 0); break;
    case WM_DESTROY: PostQuitMessage(got); return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

int WINAPI programEntry(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand)
{
    WNDCLASSW windowClass = {0};
    MSG message;
    HWND window;
    (void)previousInstance, (void)commandLine, (void)showCommand;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, className, L"vantu input echo", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 200,
                             150, NULL, NULL, instance, NULL);
    ShowWindow(window, SW_SHOWDEFAULT);
#ifdef KEEP_QUEUE_FULL
    PostMessage(window, WM_USER, 0, 0);
#endif
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
