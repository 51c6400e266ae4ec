/* A classic windowed Win32 program: one window class, one window, a message
 * loop, painting on WM_PAINT, and a quit when the window is destroyed.
 *
 * It builds several ways from this one source: with vantu-cc and clang
 * (SAMPLE_MIN_HEADERS: our own declarations) or gcc, where the system's
 * start-up library calls wWinMain and ends the process with its result;
 * with mingw-w64's headers and import libraries but no C runtime, where
 * wWinMain is the image's entry point and the system calls it with four
 * zeros; and with mingw-w64's C runtime, which calls wWinMain itself. */
#ifdef SAMPLE_MIN_HEADERS
#include "win32_min.h"
#else
#include <windows.h>
#endif

static const WCHAR className[] = L"VantuSampleWindow";

static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC deviceContext = BeginPaint(window, &paint);
        FillRect(deviceContext, &paint.rcPaint, (HBRUSH)(COLOR_WINDOW + 1));
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY: PostQuitMessage(0); return 0;
    default:
        /* WM_CLOSE among them: the default closes the window, which sends
         * WM_DESTROY back here. */
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previousInstance, LPWSTR commandLine, int showCommand)
{
    WNDCLASSW windowClass;
    MSG message;
    HWND window;
    (void)previousInstance;
    (void)commandLine;
    (void)showCommand;

    /* Field by field rather than "= {0}": the builds without vantu-cc's
     * start-up library have no memset for the compiler to call. */
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = NULL;
    windowClass.hCursor = NULL;
    windowClass.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = className;
    /* Its result is not tested: the system's RegisterClassW returns 0 even
     * when it registers, and CreateWindowExW is the real test. */
    RegisterClassW(&windowClass);

    window = CreateWindowExW(0, className, L"vantu sample", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, instance, NULL);
    if (!window)
        return 1;
    ShowWindow(window, SW_SHOWDEFAULT);

    while (GetMessageW(&message, NULL, 0, 0)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
