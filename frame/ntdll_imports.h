// ntdll's kernel-service exports as the other modules import them, each
// with the prototype the kernel-call table gives it.
#pragma once

#include "frame/win32.h"
#include "native/kernel_calls/call_table.h"

#define VANTU_NTDLL_SERVICE_IMPORT(number, Name, Record, passing, Export, Result, Parameters) \
    IMPORT Result WINAPI Export Parameters;
VANTU_KERNEL_CALLS(VANTU_NTDLL_SERVICE_IMPORT)
#undef VANTU_NTDLL_SERVICE_IMPORT
