/* Programs whose crash report is checked: the function it names, the
 * frames that led there and the kernel calls before it. One per BEHAVIOUR,
 * each built with clang and a linker map, with clang alone (no symbols)
 * and, for FAULT_IN_FUNCTION, with mingw-w64's gcc (which keeps a COFF
 * symbol table in the image). The entry is programEntry; no C runtime. */
#ifdef SAMPLE_MIN_HEADERS
#include "win32_min.h"
#else
#include <windows.h>
#endif

#define FAULT_IN_FUNCTION 1
#define BAD_RECT 2
#define BROKEN_FRAMES 3

/* Exported and placed before the functions that fault: without symbols,
 * the report can only name the nearest export, and says so. */
__declspec(dllexport) int exportedBeforeTheFault(int x) { return x + 1; }

static volatile int afterTheCall;

#if BEHAVIOUR == FAULT_IN_FUNCTION
/* Not inlined, and with work after each call, so that every function keeps
 * a frame of its own and a return address into its caller. */
static __attribute__((noinline)) void writeThroughBadPointer(volatile int* pointer) { *pointer = 1; }

static __attribute__((noinline)) void callsTheFaultingFunction(void)
{
    writeThroughBadPointer((volatile int*)0x10);
    afterTheCall = 1;
}
#endif

#if BEHAVIOUR == BROKEN_FRAMES
/* Where a call in programEntry returns to: a return address as good as a
 * real one. */
static __attribute__((noinline)) void* returnAddress(void) { return __builtin_return_address(0); }

/* A stack of forged frames, each pointing at the next: a chain far longer
 * than any report shows, which the walk must cut short. */
static void* forged[400];

static void faultWithForgedFrames(void)
{
    void* back = returnAddress();
    for (int i = 0; i + 1 < 400; i += 2) {
        forged[i] = &forged[i + 2];
        forged[i + 1] = back;
    }
#if defined(__x86_64__)
    __asm__ volatile("mov %0, %%rbp; mov %0, %%rsp; movl $1, 0x10" ::"r"(forged) : "memory");
#else
    __asm__ volatile("mov %0, %%ebp; mov %0, %%esp; movl $1, 0x10" ::"r"(forged) : "memory");
#endif
}
#endif

#if BEHAVIOUR == BAD_RECT
static const WCHAR className[] = {'c', 'r', 'a', 's', 'h', 0};

/* FillRect is handed a RECT pointer that points nowhere. */
static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_PAINT) {
        PAINTSTRUCT paint;
        HDC deviceContext = BeginPaint(window, &paint);
        FillRect(deviceContext, (const RECT*)0x12345678, (HBRUSH)(COLOR_WINDOW + 1));
        EndPaint(window, &paint);
        afterTheCall = 1;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
#endif

int WINAPI programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
#if BEHAVIOUR == FAULT_IN_FUNCTION
    callsTheFaultingFunction();
#elif BEHAVIOUR == BROKEN_FRAMES
    faultWithForgedFrames();
#elif BEHAVIOUR == BAD_RECT
    WNDCLASSW windowClass;
    MSG message;
    HWND window;
    windowClass.style = 0;
    windowClass.lpfnWndProc = windowProcedure;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = NULL;
    windowClass.hIcon = NULL;
    windowClass.hCursor = NULL;
    windowClass.hbrBackground = NULL;
    windowClass.lpszMenuName = NULL;
    windowClass.lpszClassName = className;
    RegisterClassW(&windowClass);
    window = CreateWindowExW(0, className, className, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, NULL, NULL, NULL, NULL);
    ShowWindow(window, SW_SHOWDEFAULT);
    while (GetMessageW(&message, NULL, 0, 0))
        DispatchMessageW(&message);
#endif
    afterTheCall = 1;
    return 0;
}
