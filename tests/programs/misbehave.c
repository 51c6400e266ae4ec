/* Win32 programs that misbehave on purpose, one per BEHAVIOUR, for the
 * host's containment tests. Each is built for i386 and x86-64 with clang and
 * no C runtime; the entry is programEntry. */
typedef unsigned short WCHAR;
typedef void* HWND;
typedef struct {
    HWND hwnd;
    unsigned message;
    unsigned long long wParam, lParam; /* room enough on both builds */
    unsigned time;
    int x, y;
    unsigned priv;
} MSG;
typedef struct {
    unsigned style;
    void* proc;
    int classExtra, windowExtra;
    void *instance, *icon, *cursor, *background;
    const WCHAR *menuName, *className;
} WNDCLASSW;

__declspec(dllimport) int __stdcall GetMessageW(MSG*, HWND, unsigned, unsigned);
__declspec(dllimport) int __stdcall PostMessage(HWND, unsigned, unsigned long, long);
__declspec(dllimport) unsigned short __stdcall RegisterClassW(const WNDCLASSW*);
__declspec(dllimport) HWND __stdcall CreateWindowExW(unsigned, const WCHAR*, const WCHAR*, unsigned, int, int, int, int,
                                                     HWND, void*, void*, void*);
__declspec(dllimport) void* __stdcall BeginPaint(HWND, void*);

#define BAD_READ 1
#define BAD_WRITE 2
#define ILLEGAL_INSTRUCTION 3
#define INT80_OUTSIDE_GATE 4
#define RAW_SYSTEM_CALL 5
#define ENDLESS_LOOP 6
#define STACK_OVERFLOW 7
#define WAIT_FOREVER 8
#define POST_FLOOD 9
#define CLASS_FLOOD 10
#define BAD_CLASS_POINTER 11
#define WINDOW_FLOOD 12

#if BEHAVIOUR == INT80_OUTSIDE_GATE || BEHAVIOUR == RAW_SYSTEM_CALL
static const char marker[] = "GUEST-WROTE!\n";
#endif

#if BEHAVIOUR == WINDOW_FLOOD
static long long __stdcall windowProcedure(HWND w, unsigned m, unsigned long long wp, long long lp)
{
    (void)w, (void)m, (void)wp, (void)lp;
    return 0;
}
#endif

#if BEHAVIOUR == STACK_OVERFLOW
// Recurses until the stack runs out. The depth limit is never reached: it
// only gives the recursion an end the compiler cannot rule out.
static volatile unsigned depthLimit = ~0u;

static int recurse(volatile char* previous, unsigned depth)
{
    volatile char frame[1024];
    frame[0] = previous ? previous[0] + 1 : 0;
    if (depth == depthLimit)
        return frame[0];
    return recurse(frame, depth + 1) + frame[1];
}
#endif

int __stdcall programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
#if BEHAVIOUR == BAD_READ
    return *(volatile int*)0x10;
#elif BEHAVIOUR == BAD_WRITE
    *(volatile int*)0x10 = 1;
#elif BEHAVIOUR == ILLEGAL_INSTRUCTION
    __asm__ volatile("ud2");
#elif BEHAVIOUR == INT80_OUTSIDE_GATE
    /* write(1, marker, 13) in i386's numbering: the host must refuse it, so
     * the marker never reaches standard output. */
    __asm__ volatile("int $0x80" ::"a"(4), "b"(1), "c"(marker), "d"(13) : "memory");
#elif BEHAVIOUR == RAW_SYSTEM_CALL
#if defined(__x86_64__)
    __asm__ volatile("syscall" ::"a"(1), "D"(1), "S"(marker), "d"(13) : "rcx", "r11", "memory"); /* write */
#else
    __asm__ volatile("push %%ebp; mov %%esp, %%ebp; sysenter; pop %%ebp" ::"a"(4), "b"(1), "c"(marker), "d"(13)
                     : "memory");
#endif
#elif BEHAVIOUR == BAD_CLASS_POINTER
    /* The fault happens inside user32, and the report names the export. */
    return RegisterClassW((const WNDCLASSW*)0x12345678);
#elif BEHAVIOUR == ENDLESS_LOOP
    for (;;)
        __asm__ volatile("" ::: "memory");
#elif BEHAVIOUR == STACK_OVERFLOW
    return recurse(0, 0);
#elif BEHAVIOUR == WAIT_FOREVER
    MSG message;
    GetMessageW(&message, 0, 0, 0);
#elif BEHAVIOUR == POST_FLOOD
    for (unsigned long i = 0; i < 100000; ++i)
        PostMessage(0, 0x400, i, 0);
#elif BEHAVIOUR == CLASS_FLOOD
    /* Distinct names, so every registration appends a class entry. */
    WCHAR name[16] = {'f', 'l', 'o', 'o', 'd', 0};
    WNDCLASSW windowClass = {0};
    windowClass.className = name;
    for (unsigned i = 0;; ++i) {
        for (int digit = 0; digit < 8; ++digit)
            name[5 + digit] = (WCHAR)('a' + ((i >> (4 * digit)) & 15));
        RegisterClassW(&windowClass);
    }
#elif BEHAVIOUR == WINDOW_FLOOD
    /* The largest windows, each painted once so that the kernel gives it
     * a framebuffer, until the guest's memory runs out. */
    static const WCHAR name[] = {'b', 'i', 'g', 0};
    WNDCLASSW windowClass = {0};
    windowClass.className = name;
    windowClass.proc = (void*)windowProcedure;
    RegisterClassW(&windowClass);
    for (;;) {
        long long paint[16];
        BeginPaint(CreateWindowExW(0, name, name, 0, 0, 0, 8192, 8192, 0, 0, 0, 0), paint);
    }
#endif
    return 0;
}
