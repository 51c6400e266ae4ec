// Painting into a window's framebuffer, which the kernel owns and presents.
// The device context is the address of the window's FramebufferInfo.
#include "frame/module_lines.h"
#include "user32/fill_rect.h"
#include "user32/window.h"

// A null lpPaint gets no rcPaint; the framebuffer is still fetched.
extern "C" HDC WINAPI BeginPaint(HWND hWnd, PAINTSTRUCT* lpPaint)
{
    logLine(line::beginPaintCalled);
    Window* window = handleToWindow(hWnd);
    if (!window)
        return nullptr;
    peldoGetOrCreateWindowFramebuffer(window->windowId, &window->framebuffer);
    if (lpPaint) {
        lpPaint->rcPaint.left = 0;
        lpPaint->rcPaint.top = 0;
        lpPaint->rcPaint.right = static_cast<int32_t>(window->framebuffer.width);
        lpPaint->rcPaint.bottom = static_cast<int32_t>(window->framebuffer.height);
    }
    logLine(line::beginPaintDone);
    return &window->framebuffer;
}

// Only a device context that BeginPaint handed out for a window of this
// module is drawn into: any other hDC, null included, would have its
// "pixels" written wherever it points. That, and a null lprc, draws
// nothing; both lines are still written and the result is still 1.
extern "C" int32_t WINAPI FillRect(HDC hDC, const RECT* lprc, HBRUSH)
{
    logLine(line::fillRectCalled);
    vantu::FramebufferInfo* framebuffer = deviceContextToFramebuffer(hDC);
    if (framebuffer && lprc)
        fillRectangle(framebuffer, lprc);
    logLine(line::fillRectDone);
    return 1;
}

extern "C" BOOL WINAPI EndPaint(HWND hWnd, const PAINTSTRUCT*)
{
    logLine(line::endPaintCalled);
    Window* window = handleToWindow(hWnd);
    if (!window)
        return 0;
    peldoSwapWindowFramebuffer(window->windowId, &window->framebuffer);
    logLine(line::endPaintDone);
    return 1;
}
