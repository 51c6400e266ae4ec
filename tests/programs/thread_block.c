/* Reads the thread block the way compilers' start-up code does (fs on
 * i386, gs on x86-64) and checks what it finds. Exit code 0 when the self
 * pointer leads back to the block and the stack base and limit enclose the
 * running stack; a distinct code for each thing that is wrong. */
typedef unsigned long long u64;

int __stdcall programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
    volatile char local = 0;
    u64 sp = (u64)(__UINTPTR_TYPE__)&local;
#if defined(__x86_64__)
    u64 self, base, limit, list;
    __asm__("movq %%gs:0x30, %0" : "=r"(self));
    __asm__("movq %%gs:0x08, %0" : "=r"(base));
    __asm__("movq %%gs:0x10, %0" : "=r"(limit));
    __asm__("movq %%gs:0x00, %0" : "=r"(list));
    u64 selfThroughSelf = *(volatile u64*)(self + 0x30);
    u64 noHandler = 0;
#else
    unsigned self32, base32, limit32, list32;
    __asm__("movl %%fs:0x18, %0" : "=r"(self32));
    __asm__("movl %%fs:0x04, %0" : "=r"(base32));
    __asm__("movl %%fs:0x08, %0" : "=r"(limit32));
    __asm__("movl %%fs:0x00, %0" : "=r"(list32));
    u64 self = self32, base = base32, limit = limit32, list = list32;
    u64 selfThroughSelf = *(volatile unsigned*)(self32 + 0x18);
    u64 noHandler = 0xFFFFFFFF;
#endif
    if (self == 0)
        return 1;
    if (selfThroughSelf != self)
        return 2;
    if (!(limit < sp && sp < base))
        return 3;
    if (list != noHandler)
        return 4;
    return 0;
}
