/* Two windows of a class with CS_DBLCLKS that write every mouse message
 * they get to the debug log, with the window's number, so that tests see
 * which window Windows' rules send each move, click, double-click and
 * wheel turn to. Closed, it exits with 0.
 *
 * With PLACEMENT it makes windows that test where and when the desktop
 * shows them instead: one larger than the screen and partly off it,
 * visible by its style alone; two at the default position; one where it
 * asks, which a key press hides; one never shown. Built for i386 and
 * x86-64 with clang and no C runtime. */
#include "win32_min.h"

#define WM_KEYDOWN 0x0100
#define WM_MOUSEMOVE 0x0200
#define WM_MBUTTONDBLCLK 0x0209
#define WM_MOUSEWHEEL 0x020A
#define WM_MOUSEHWHEEL 0x020E
#define CS_DBLCLKS 0x0008
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define SW_HIDE 0

__declspec(dllimport) long __stdcall vantuDebugLog(const WCHAR* text, unsigned long long value1,
                                                   unsigned long long value2);

static const WCHAR className[] = L"VantuMouseEcho";
static HWND windows[5];

static unsigned numberOf(HWND window)
{
    for (unsigned i = 0; i < 5; ++i)
        if (windows[i] == window)
            return i + 1;
    return 0;
}

static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if ((message >= WM_MOUSEMOVE && message <= WM_MBUTTONDBLCLK) || message == WM_MOUSEWHEEL ||
        message == WM_MOUSEHWHEEL) {
        /* lParam's low 32 bits: all that input puts there, on both builds. */
        vantuDebugLog(L"mouse %u %8", numberOf(window) << 16 | message, wParam);
        vantuDebugLog(L"mouse at %8", (unsigned)lParam, 0);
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
#ifdef PLACEMENT
    case WM_KEYDOWN: ShowWindow(windows[3], SW_HIDE); return 0;
#endif
    case WM_CLOSE: vantuDebugLog(L"mouse close %u", numberOf(window), 0); break;
    case WM_DESTROY: PostQuitMessage(0); return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

static HWND make(HINSTANCE instance, const WCHAR* name, DWORD style, int x, int y, int width, int height)
{
    return CreateWindowExW(0, className, name, style, x, y, width, height, NULL, NULL, instance, NULL);
}

int WINAPI programEntry(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand)
{
    WNDCLASSW windowClass = {0};
    MSG message;
    (void)previousInstance, (void)commandLine, (void)showCommand;
    windowClass.style = CS_DBLCLKS;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
#ifdef PLACEMENT
    windows[0] = make(instance, L"vantu placed large", WS_POPUP | WS_VISIBLE, -100, -50, 1600, 1000);
    windows[1] = make(instance, L"vantu placed default one", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 100, 80);
    windows[2] = make(instance, L"vantu placed default two", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, 100, 80);
    windows[3] = make(instance, L"vantu placed at", WS_OVERLAPPEDWINDOW, 300, 200, 100, 80);
    windows[4] = make(instance, L"vantu placed hidden", WS_OVERLAPPEDWINDOW, 500, 500, 100, 80);
    for (int i = 1; i < 4; ++i)
        ShowWindow(windows[i], SW_SHOWDEFAULT);
#else
    windows[0] = make(instance, L"vantu mouse one", WS_OVERLAPPEDWINDOW, 100, 100, 200, 150);
    windows[1] = make(instance, L"vantu mouse two", WS_POPUP, 400, 100, 200, 150);
    ShowWindow(windows[0], SW_SHOWDEFAULT);
    ShowWindow(windows[1], SW_SHOWDEFAULT);
#endif
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
