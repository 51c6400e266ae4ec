// The entry point of every module but ntdll. ntdll's start-up calls it once
// with (0, 1, 0); it reads none of its arguments, makes the module ready and
// returns 0.
#include "frame/kernel32_imports.h"
#include "frame/module_frame.h"

extern "C" BOOL WINAPI moduleEntry(HANDLE, DWORD, void*)
{
    moduleStart();
    return 0;
}
