/* Probes every kernel call at its edges through ntdll's raw gate export,
 * vantuFastSystemCall, and logs each result: what a host kernel must answer
 * for records it cannot read, ids it never handed out, sizes it must
 * default or clamp, the queue's order and filters, and the debug log's
 * placeholders. It ends waiting for a message that can never come.
 *
 * The records and call numbers come from the system's plain-C header,
 * vantu/kernel_calls.h, through vantu.h, which declares the export. On
 * i386 its name carries the fastcall decoration, "@vantuFastSystemCall@8",
 * while its two arguments come on the stack and the callee removes them
 * (stdcall): vantu.h gives the declaration that name with an assembler
 * label. */
#include <stdint.h>

#include "vantu.h"

static uint64_t kernel(uint32_t number, const void* record)
{
    return vantuFastSystemCall(number, (uintptr_t)record);
}

static void logLine(const uint16_t* text, uint64_t value1, uint64_t value2)
{
    DebugLogRecord r = {(uintptr_t)text, value1, value2};
    kernel(VANTU_CALL_DEBUG_LOG, &r);
}

/* Each probe's line: its name, then the result in hex. */
static void logResult(const uint16_t* text, uint64_t result) { logLine(text, result, 0); }

#define WIDE(text) ((const uint16_t*)L##text)

/* An address no process has mapped. */
static const void* const unreadable = (const void*)(uintptr_t)0x10;

static uint64_t createWindow(int32_t width, int32_t height)
{
    CreateWindowRecord r = {0};
    r.window = 0x5000 + (uint64_t)width; /* any HWND: the kernel only keeps it */
    r.windowName = (uintptr_t)L"probe";
    r.x = VANTU_CW_USEDEFAULT;
    r.y = VANTU_CW_USEDEFAULT;
    r.width = width;
    r.height = height;
    return kernel(VANTU_CALL_CREATE_WINDOW, &r);
}

static void probeDebugLog(void)
{
    logResult(WIDE("unknown call 123008: %8"), vantuFastSystemCall(123008, 0));
    logResult(WIDE("debug log, unreadable record: %8"), kernel(VANTU_CALL_DEBUG_LOG, unreadable));
    /* %u is all 64 bits; only two placeholders are filled; %d is no
     * placeholder. */
    logLine(WIDE("placeholders: %u then %8, then %u and %d stay"), 0xFFFFFFFFFFFFFFFFull, 0x1234);
    static const uint16_t loneSurrogate[] = {'a', 0xD800, 'b', 0};
    logLine(WIDE("text: %S, lone surrogate: %S"), (uintptr_t)L"wide", (uintptr_t)loneSurrogate);
    logLine(WIDE("unreadable text: %S"), (uintptr_t)unreadable, 0);
}

static void probeWindows(uint64_t* window, uint64_t* clamped)
{
    logResult(WIDE("create window, unreadable record: %8"), kernel(VANTU_CALL_CREATE_WINDOW, unreadable));
    *window = createWindow(VANTU_CW_USEDEFAULT, 0);
    *clamped = createWindow(9000, 20);
    logResult(WIDE("create window: non-zero id %u"), *window != 0);

    ShowWindowRecord show = {VANTU_SW_SHOWDEFAULT, 0, *window};
    logResult(WIDE("show window SW_SHOWDEFAULT: %8"), kernel(VANTU_CALL_SHOW_WINDOW, &show));
    show.command = 1234;
    logResult(WIDE("show window, unknown command: %8"), kernel(VANTU_CALL_SHOW_WINDOW, &show));
    show.windowId = 0x999;
    logResult(WIDE("show window, unknown id: %8"), kernel(VANTU_CALL_SHOW_WINDOW, &show));
    logResult(WIDE("show window, unreadable record: %8"), kernel(VANTU_CALL_SHOW_WINDOW, unreadable));
}

static void probeFramebuffers(uint64_t window, uint64_t clamped)
{
    FramebufferInfo info = {0};
    WindowFramebufferRecord r = {window, (uintptr_t)&info};
    logResult(WIDE("swap before any framebuffer: %8"), kernel(VANTU_CALL_SWAP_WINDOW_FRAMEBUFFER, &r));
    WindowFramebufferRecord unknown = {0x999, (uintptr_t)&info};
    logResult(WIDE("framebuffer, unknown id: %8"), kernel(VANTU_CALL_GET_OR_CREATE_WINDOW_FRAMEBUFFER, &unknown));
    WindowFramebufferRecord unwritable = {window, (uintptr_t)unreadable};
    logResult(WIDE("framebuffer, unwritable info: %8"),
              kernel(VANTU_CALL_GET_OR_CREATE_WINDOW_FRAMEBUFFER, &unwritable));

    info.kernelPrivate = 0x77;
    logResult(WIDE("framebuffer: %8"), kernel(VANTU_CALL_GET_OR_CREATE_WINDOW_FRAMEBUFFER, &r));
    logLine(WIDE("default size: %u x %u"), info.width, info.height);
    logResult(WIDE("kernelPrivate untouched: %8"), info.kernelPrivate);
    FramebufferInfo wide = {0};
    WindowFramebufferRecord clampedRecord = {clamped, (uintptr_t)&wide};
    kernel(VANTU_CALL_GET_OR_CREATE_WINDOW_FRAMEBUFFER, &clampedRecord);
    logLine(WIDE("clamped size: %u x %u"), wide.width, wide.height);

    /* 0x00RRGGBB: red across, blue down; the top byte is garbage that
     * presenting must ignore. */
    uint32_t* pixels = (uint32_t*)(uintptr_t)info.pixels;
    for (uint32_t y = 0; y < info.height; ++y)
        for (uint32_t x = 0; x < info.width; ++x)
            pixels[y * info.width + x] = 0xAB000000u | ((x * 255 / info.width) << 16) | (y * 255 / info.height);
    logResult(WIDE("swap: %8"), kernel(VANTU_CALL_SWAP_WINDOW_FRAMEBUFFER, &r));
    logResult(WIDE("swap, unreadable record: %8"), kernel(VANTU_CALL_SWAP_WINDOW_FRAMEBUFFER, unreadable));
}

static void post(uint64_t hwnd, uint32_t message, uint64_t wParam)
{
    /* The kernel may keep nothing of the record; the caller never reuses it. */
    static PostMessageRecord records[4];
    static unsigned used;
    PostMessageRecord* r = &records[used++];
    r->hwnd = hwnd;
    r->message = message;
    r->wParam = wParam;
    logResult(WIDE("post message: %8"), kernel(VANTU_CALL_POST_MESSAGE, r));
}

static void take(uint64_t hwndFilter, uint32_t low, uint32_t high)
{
    GetMessageRecord r = {{0}, hwndFilter, low, high};
    uint64_t result = kernel(VANTU_CALL_GET_MESSAGE, &r);
    logLine(WIDE("get message: result %u, message %8"), result, r.message.message);
    logLine(WIDE("  for hwnd %8, delivery %u"), r.message.hwnd, r.message.time);
}

static void probeQueue(void)
{
    logResult(WIDE("post message, unreadable record: %8"), kernel(VANTU_CALL_POST_MESSAGE, unreadable));
    post(0xA, 0x0401, 1); /* WM_USER+1 for hwnd 0xA */
    post(0xB, 0x0402, 2); /* WM_USER+2 for hwnd 0xB */
    post(0, VANTU_WM_QUIT, 3);
    post(0xA, 0x0403, 4);
    take(0xB, 0, 0);           /* the first for 0xB, past the one for 0xA */
    take(0, 0x0403, 0x0403);   /* WM_QUIT passes every filter, in its place */
    take(0, 0, 0);             /* then the queue's order */
    take(0xA, 0x0403, 0x0403);
    logResult(WIDE("get message, unreadable record: %8"), kernel(VANTU_CALL_GET_MESSAGE, unreadable));
}

uint32_t __stdcall programEntry(uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d)
{
    (void)a;
    (void)b;
    (void)c;
    (void)d;
    uint64_t window;
    uint64_t clamped;
    probeDebugLog();
    probeWindows(&window, &clamped);
    probeFramebuffers(window, clamped);
    probeQueue();
    /* Nothing is queued and nothing can come: the kernel ends the process
     * rather than let it wait for ever. */
    take(0, 0, 0);
    return 0;
}
