// The two kernel32 exports that are neither heap nor plain stubs.
#include "frame/module_lines.h"

// Ends the process with the code unchanged; never returns to its caller.
extern "C" void WINAPI ExitProcess(UINT exitCode)
{
    vantuExitProcess(exitCode);
    for (;;)
        __asm__ volatile("");
}

// Three trace lines; the caller's time record is left as it was.
extern "C" void WINAPI GetSystemTimeAsFileTime(void*)
{
    logLine(line::bruh);
    logLine(line::getSystemTimeAsFileTime);
    logLine(line::getSystemTimeAsFileTime);
}
