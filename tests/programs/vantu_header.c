/* A program's use of vantu.h: a line of its own in the debug log, and every
 * export the header declares taken by address, so that the link checks
 * each declaration's name (on i386 with its argument bytes) against
 * ntdll's import library. */
#include <vantu.h>

int main(void)
{
    const uintptr_t declared[] = {
        (uintptr_t)vantuDebugLog,
        (uintptr_t)vantuExitProcess,
        (uintptr_t)vantuCreateWindowEx,
        (uintptr_t)vantuShowWindow,
        (uintptr_t)vantuGetMessage,
        (uintptr_t)vantuPostMessage,
        (uintptr_t)peldoGetOrCreateWindowFramebuffer,
        (uintptr_t)peldoSwapWindowFramebuffer,
        (uintptr_t)vantuFastSystemCall,
        (uintptr_t)vantuFastStub,
        (uintptr_t)vantuStdStub,
        (uintptr_t)vantuDovraAllocate,
        (uintptr_t)vantuDovraReserve,
        (uintptr_t)vantuDovraFree,
    };
    for (size_t i = 0; i < sizeof declared / sizeof declared[0]; ++i)
        if (declared[i] == 0)
            return 1;
    vantuDebugLog(L"hello from %S: %u", (uintptr_t)L"vantu.h", 42);
    /* The gate directly: the same line through the call's record. */
    DebugLogRecord record = {(uintptr_t)L"and through the gate: %u", 43, 0};
    vantuFastSystemCall(VANTU_CALL_DEBUG_LOG, (uintptr_t)&record);
    return 49;
}
