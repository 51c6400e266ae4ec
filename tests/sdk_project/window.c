/* The tutorial window program: a class, a window shown as asked, one
 * painting, and a quit on WM_DESTROY; its exit code is the quit's. */
#include <windows.h>

/* wWinMain registers this procedure under a class name, creates a window by that name and pumps
   messages, which DispatchMessageW hands back here until WM_DESTROY posts the quit that ends the
   loop. */
static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT: {
        PAINTSTRUCT paint;
        HDC deviceContext = BeginPaint(window, &paint);
        /* A system colour passed as a brush is its index plus one, so that index 0 differs from a
           null brush. */
        FillRect(deviceContext, &paint.rcPaint, (HBRUSH)(COLOR_WINDOW + 1));
        EndPaint(window, &paint);
        return 0;
    }
    case WM_DESTROY: PostQuitMessage(7); return 0;
    }
    /* By default WM_CLOSE destroys the window, which leads to WM_DESTROY above. */
    return DefWindowProcW(window, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, PWSTR commandLine, int showCommand)
{
    WNDCLASSW windowClass;
    MSG message;
    HWND window;
    (void)previous;
    (void)commandLine;
    windowClass.style = 0;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = 0;
    windowClass.hCursor = 0;
    /* With no class brush the background isn't erased; WM_PAINT fills it. */
    windowClass.hbrBackground = 0;
    windowClass.lpszMenuName = 0;
    windowClass.lpszClassName = L"UserProjectWindow";
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, L"UserProjectWindow", L"Hello", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, 0, 0, instance, 0);
    ShowWindow(window, showCommand);
    /* WM_QUIT gives 0 and an error -1; both end the loop. */
    while (GetMessageW(&message, 0, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return (int)message.wParam;
}
