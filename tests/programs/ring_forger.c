/* Win32 programs that write events of their own into the guest's event
 * ring, as a hostile program can: the ring is shared memory the guest
 * process maps, and its descriptor's number is fixed, so the program maps it
 * again with one raw system call and writes encoded events past the host's
 * last one. Each is built for i386 and x86-64 with clang and no C runtime;
 * the entry is programEntry.
 *
 *   NOTE_FLOOD    Note events "note 0", "note 1", ... without end
 *   CONTROL_TEXT  a Note, then a Fault, whose texts hold terminal controls
 *   LEFTOVERS     looks for what an earlier program left in the shared
 *                 memory (exit code 3: a byte of the ring past this guest's
 *                 own events, or of the arena's first 4 MiB, is not zero),
 *                 then leaves its own marks there for the next to find
 *
 * The layouts are the host's (host/common/shared_area.h, guest_fds.h,
 * protocol.h), restated here as a hostile program would. */
typedef unsigned char u8;
typedef unsigned int u32;
typedef __SIZE_TYPE__ usize;

#define NOTE_FLOOD 1
#define CONTROL_TEXT 2
#define LEFTOVERS 3

enum {
    sharedFd = 5,
    pageSize = 4096,
    ringCapacity = 1u << 20,
    arenaAt = pageSize + ringCapacity,
    arenaLooked = 4u << 20,
    headAt = 0, /* the control block's counters, each on its own 64 bytes */
    tailAt = 64,
    driverGoneAt = 256,
    kindFault = 110,
    kindNote = 112,
    faultCrash = 1,
};

static void* mapShared(usize size)
{
    void* at;
#if defined(__x86_64__)
    register long flags __asm__("r10") = 1; /* MAP_SHARED */
    register long fd __asm__("r8") = sharedFd;
    register long offset __asm__("r9") = 0;
    __asm__ volatile("syscall"
                     : "=a"(at)
                     : "a"(9L), "D"(0L), "S"(size), "d"(3L), "r"(flags), "r"(fd), "r"(offset)
                     : "rcx", "r11", "memory");
#else
    /* mmap2(0, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0); ebp holds
     * the sixth argument, so it is saved around the call. */
    __asm__ volatile("push %%ebp\n\txor %%ebp, %%ebp\n\tint $0x80\n\tpop %%ebp"
                     : "=a"(at)
                     : "a"(192), "b"(0), "c"(size), "d"(3), "S"(1), "D"(sharedFd)
                     : "memory");
#endif
    return at;
}

static volatile u32* counter(u8* area, usize at) { return (volatile u32*)(area + at); }

static void put32(u8* out, u32 v)
{
    for (int i = 0; i < 4; ++i)
        out[i] = (u8)(v >> (8 * i));
}

static usize length(const char* s)
{
    usize n = 0;
    while (s[n])
        ++n;
    return n;
}

/* One message into the ring: kind, payload size, payload. Waits while the
 * ring is full; 0 once the driver reads no more. */
static int send(u8* area, const u8* message, u32 size)
{
    u8* ring = area + pageSize;
    u32 head = *counter(area, headAt);
    while (head - *counter(area, tailAt) > ringCapacity - size)
        if (*counter(area, driverGoneAt))
            return 0;
    for (u32 i = 0; i < size; ++i)
        ring[(head + i) & (ringCapacity - 1)] = message[i];
    __asm__ volatile("" ::: "memory");
    *counter(area, headAt) = head + size;
    return 1;
}

/* A message whose payload is an optional u32 and then a text. */
__attribute__((unused)) static int sendText(u8* area, u32 kind, int withValue, u32 value, const char* text)
{
    static u8 message[256];
    u32 n = (u32)length(text), at = 8;
    if (withValue) {
        put32(message + at, value);
        at += 4;
    }
    put32(message + at, n);
    at += 4;
    for (u32 i = 0; i < n; ++i)
        message[at + i] = (u8)text[i];
    at += n;
    put32(message, kind);
    put32(message + 4, at - 8);
    return send(area, message, at);
}

int __stdcall programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
#if BEHAVIOUR == LEFTOVERS
    u8* area = mapShared(arenaAt + arenaLooked);
#else
    u8* area = mapShared(pageSize + ringCapacity);
#endif
    if ((usize)area > (usize)-4096)
        return 9; /* the mapping was refused */
#if BEHAVIOUR == NOTE_FLOOD
    char text[32] = "note ";
    for (u32 i = 0;; ++i) {
        char digits[12];
        int n = 0;
        for (u32 v = i; n == 0 || v; v /= 10)
            digits[n++] = (char)('0' + v % 10);
        int at = 5;
        while (n)
            text[at++] = digits[--n];
        text[at] = 0;
        if (!sendText(area, kindNote, 0, 0, text))
            return 0;
    }
#elif BEHAVIOUR == CONTROL_TEXT
    sendText(area, kindNote, 0, 0,
             "note\x1b]0;forged title\x07\r\xc2\x9b"
             "8m");
    sendText(area, kindFault, 1, faultCrash, "fault\rvantu: forged\x1b[8m\nsecond line\x7f");
    for (;;) { }
#elif BEHAVIOUR == LEFTOVERS
    /* Room past the head for this guest's own last events. */
    usize ownEvents = *counter(area, headAt) + pageSize;
    u8* ring = area + pageSize;
    u8* arena = area + arenaAt;
    int found = 0;
    for (usize i = ownEvents; i < ringCapacity; ++i)
        found |= ring[i];
    for (usize i = 0; i < arenaLooked; ++i)
        found |= arena[i];
    for (usize i = ownEvents; i < ringCapacity; ++i)
        ring[i] = 0xa5;
    for (usize i = 0; i < arenaLooked; ++i)
        arena[i] = 0xa5;
    return found ? 3 : 0;
#endif
    return 0;
}
