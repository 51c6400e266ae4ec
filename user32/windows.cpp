// Creating and showing windows. The kernel makes the window; user32 keeps
// the Window record whose address is the program's HWND.
#include "frame/kernel32_imports.h"
#include "frame/module_lines.h"
#include "user32/classes.h"
#include "user32/messages.h"
#include "user32/posting.h"
#include "user32/window.h"

// A null or integer-atom lpClassName names no registered class and takes
// the not-found path.
extern "C" HWND WINAPI CreateWindowExW(DWORD, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int32_t X,
                                       int32_t Y, int32_t nWidth, int32_t nHeight, HWND hWndParent, HMENU hMenu,
                                       HINSTANCE hInstance, void* lpParam)
{
    logLine(line::createWindowCalled);
    ClassEntry* entry = findClass(lpClassName);
    if (!entry) {
        logLine(line::createWindowNotFound);
        return nullptr;
    }
    logLine(line::createWindowFoundClass, toSlot(entry->name));

    auto* record = static_cast<vantu::CreateWindowRecord*>(heapAllocate(sizeof(vantu::CreateWindowRecord)));
    record->windowClass = toSlot(entry->windowClass);
    record->className = toSlot(lpClassName);
    record->windowName = toSlot(lpWindowName);
    record->style = dwStyle;
    record->x = X;
    record->y = Y;
    record->width = nWidth;
    record->height = nHeight;
    record->parent = toSlot(hWndParent);
    record->menu = toSlot(hMenu);
    record->instance = toSlot(hInstance);
    record->param = toSlot(lpParam);

    Window* window = allocateWindow();
    logLine(line::createWindowRecord, toSlot(window));
    record->window = toSlot(window);
    window->windowId = vantuCreateWindowEx(record);
    window->tag = liveWindowTag;

    WNDPROC proc = entry->windowClass->lpfnWndProc;
    logLine(line::createWindowClassProc, toSlot(reinterpret_cast<void*>(proc)));
    window->proc = proc;
    logLine(line::createWindowProc, toSlot(reinterpret_cast<void*>(window->proc)));

    // The window's first and only paint request from user32 itself.
    postToKernel(toSlot(window), WM_PAINT, 0, 0);
    logLine(line::createWindowDone);
    return window;
}

// Only hiding and the default show reach the kernel; every other command
// is accepted and ignored.
extern "C" BOOL WINAPI ShowWindow(HWND hWnd, int32_t nCmdShow)
{
    logLine(line::showWindowCalled);
    BOOL result = 0;
    if (Window* window = handleToWindow(hWnd)) {
        if (nCmdShow == SW_HIDE || nCmdShow == SW_SHOWDEFAULT) {
            vantuShowWindow(window->windowId, nCmdShow);
            result = 1;
        }
    }
    logLine(line::showWindowDone);
    return result;
}
