/* A window program built with mingw-w64's own C runtime that crashes in
 * its window procedure, under DispatchMessage: its crash report walks back
 * through the runtime's start-up. */
#include <windows.h>

static volatile int* badPointer = (int*)0x10;

static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT)
        *badPointer = 1;
    return DefWindowProc(hwnd, message, wParam, lParam);
}

int WINAPI wWinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, PWSTR pCmdLine, int nCmdShow)
{
    WNDCLASS wc = {0};
    MSG msg = {0};
    HWND hwnd;
    (void)hPrevInstance;
    (void)pCmdLine;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = hInstance;
    wc.lpszClassName = L"Crashing Window";
    RegisterClass(&wc);
    hwnd = CreateWindowEx(0, wc.lpszClassName, L"A window", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                          CW_USEDEFAULT, CW_USEDEFAULT, NULL, NULL, hInstance, NULL);
    ShowWindow(hwnd, nCmdShow);
    while (GetMessage(&msg, NULL, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessage(&msg);
    }
    return (int)msg.wParam;
}
