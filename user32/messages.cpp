// The program's message loop on user32's side. The queue, its order and
// any waiting belong to the kernel; user32 only carries messages between
// the kernel's records and the program's MSG and window procedures.
#include "user32/messages.h"
#include "frame/module_lines.h"
#include "user32/posting.h"
#include "user32/window.h"

// A null lpMsg still takes the message from the kernel, so that a loop
// passing null cannot spin on the same message forever; the message is
// then dropped and only the result tells what it was.
extern "C" BOOL WINAPI GetMessageW(MSG* lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax)
{
    logLine(line::getMessageCalled);
    // The message part is left for the kernel to fill.
    vantu::GetMessageRecord request;
    request.hwndFilter = toSlot(hWnd);
    request.filterMin = wMsgFilterMin;
    request.filterMax = wMsgFilterMax;
    vantuGetMessage(&request);

    const vantu::MessageRecord& message = request.message;
    if (lpMsg) {
        lpMsg->hwnd = reinterpret_cast<HWND>(fromSlot(message.hwnd));
        lpMsg->message = message.message;
        lpMsg->wParam = fromSlot(message.wParam);
        lpMsg->lParam = static_cast<LPARAM>(fromSlot(message.lParam));
        lpMsg->time = message.time;
        lpMsg->pt.x = message.ptX;
        lpMsg->pt.y = message.ptY;
        storePrivateField(*lpMsg, message.lPrivate);
    }
    logLine(line::getMessageDone);
    return message.message == WM_QUIT ? 0 : 1;
}

// Makes no character messages; the message is not even read.
extern "C" BOOL WINAPI TranslateMessage(const MSG*)
{
    logLine(line::translateMessageCalled);
    logLine(line::translateMessageDone);
    return 0;
}

// A null lpMsg is treated like a message for no window: nothing is read.
extern "C" LRESULT WINAPI DispatchMessageW(const MSG* lpMsg)
{
    logLine(line::dispatchCalled);
    if (!lpMsg || !lpMsg->hwnd) {
        logLine(line::dispatchDone);
        return 0;
    }
    logLine(line::dispatchHasWindow);
    Window* window = handleToWindow(lpMsg->hwnd);
    logLine(line::dispatchHandleToWindow);
    if (!window) {
        logLine(line::dispatchNoWindow);
        return 0;
    }
    logLine(lpMsg->message == WM_PAINT ? line::dispatchPaint : line::dispatchNotPaint);
    LRESULT result = window->proc(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
    logLine(line::dispatchDone);
    return result;
}

// The default reaction to closing a window: tell its procedure that it is
// being destroyed. The window itself stays valid and visible.
extern "C" LRESULT WINAPI DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM)
{
    logLine(line::defWindowProcCalled);
    Window* window = handleToWindow(hWnd);
    if (!window)
        return 0;
    if (Msg == WM_CLOSE) {
        window->proc(hWnd, WM_DESTROY, 0, 0);
        window->proc(hWnd, WM_NCDESTROY, 0, 0);
        return 0;
    }
    logLine(line::defWindowProcDone);
    return 0;
}

// The one export that posts; the handle goes to the kernel unchecked. Its
// result is the kernel's at full register width, of which a BOOL caller
// reads the low 32 bits.
extern "C" uintptr_t WINAPI PostMessage(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam)
{
    return postToKernel(toSlot(hWnd), Msg, toSlot(wParam), toSlot(lParam));
}

extern "C" void WINAPI PostQuitMessage(int32_t nExitCode)
{
    logLine(line::postQuitCalled);
    postToKernel(0, WM_QUIT, exitCodeSlot(nExitCode), 0);
    logLine(line::postQuitDone);
}
