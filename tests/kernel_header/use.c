/* A C program's use of the kernel header: the header's own assertions
 * check every size and offset in whichever compiler builds this. */
#include "vantu/kernel_calls.h"

static const unsigned callNumbers[] = {
#define NUMBER(number, Name, Record, passing) number,
    VANTU_KERNEL_CALLS(NUMBER)
#undef NUMBER
};

unsigned firstCall(void)
{
    DebugLogRecord record = {0, 1, 2};
    GetMessageRecord message = {{0, VANTU_WM_QUIT, 0, 0, 0, 0, 0, 0, 0}, 0, 0, 0};
    return callNumbers[0] + (unsigned)record.value1 + message.message.message + VANTU_CALL_EXIT_PROCESS;
}
