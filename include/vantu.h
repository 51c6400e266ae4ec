/* vantu.h: the system's own exports that a program may call, for C and
 * C++ programs built with vantu-cc (which puts this folder on the include
 * path):
 *
 *     #include <vantu.h>
 *     vantuDebugLog(L"frame %u of %u", 1, 3);
 *
 * They are ntdll's kernel-service exports (docs/exports/ntdll.md): each
 * hands its arguments to the host kernel and returns the kernel's result.
 * Their records, call numbers and statuses come from vantu/kernel_calls.h,
 * which is generated from the kernel-call table (docs/kernel-interface.md
 * describes every call). The import libraries resolve them; no -l is
 * needed. Each is stdcall on i386, removing the bytes its arguments take.
 */
#ifndef VANTU_H
#define VANTU_H

#include <stddef.h>
#include <stdint.h>

#include "vantu/kernel_calls.h"

#if defined(__cplusplus)
extern "C" {
#endif

#define VANTU_IMPORT __declspec(dllimport)
#define VANTU_CALL __stdcall

/* Writes one line to the debug log: text (UTF-16, L"...") with up to two
 * placeholders filled from the two values in order: %u the value in
 * decimal, %8 in hex (0x and 16 digits), %S the UTF-16 text at that
 * address. The log is the system's one output: `vantu run` prints each
 * line. */
VANTU_IMPORT uintptr_t VANTU_CALL vantuDebugLog(const wchar_t* text, uint64_t value1, uint64_t value2);

/* Ends the process with the exit code; returns only if the kernel does not
 * honour the call. */
VANTU_IMPORT void VANTU_CALL vantuExitProcess(uint32_t exitCode);

/* The window calls user32 makes: a window from its record (the result is
 * the window's id, 64 bits on both builds), a show command for a window
 * id, the next message that passes the record's filter, a message queued
 * for a window, and a window's framebuffer, made on first use, then
 * presented. */
VANTU_IMPORT uint64_t VANTU_CALL vantuCreateWindowEx(CreateWindowRecord* record);
VANTU_IMPORT uintptr_t VANTU_CALL vantuShowWindow(uint64_t windowId, int32_t command);
VANTU_IMPORT uintptr_t VANTU_CALL vantuGetMessage(GetMessageRecord* record);
VANTU_IMPORT uintptr_t VANTU_CALL vantuPostMessage(PostMessageRecord* record);
VANTU_IMPORT uintptr_t VANTU_CALL peldoGetOrCreateWindowFramebuffer(uint64_t windowId, FramebufferInfo* info);
VANTU_IMPORT uintptr_t VANTU_CALL peldoSwapWindowFramebuffer(uint64_t windowId, FramebufferInfo* info);

/* Enters the kernel gate with the call number (VANTU_CALL_...) and its
 * argument exactly as given: a record's address or a value. On i386 its
 * exported name carries a fastcall-style decoration, though it takes its
 * arguments on the stack as the others do. */
#if defined(__i386__)
VANTU_IMPORT uintptr_t VANTU_CALL vantuFastSystemCall(uintptr_t number, uintptr_t argument) __asm__(
    "@vantuFastSystemCall@8");
#else
VANTU_IMPORT uintptr_t VANTU_CALL vantuFastSystemCall(uintptr_t number, uintptr_t argument);
#endif

/* Catch-all stubs: each logs its arguments ("--> vantuFastStub --> ...")
 * and returns 0. */
VANTU_IMPORT uintptr_t VANTU_CALL vantuFastStub(uint64_t first, uint64_t second);
VANTU_IMPORT uintptr_t VANTU_CALL vantuStdStub(uintptr_t argument);

/* The allocation hooks: they hand out, reserve and free nothing. */
VANTU_IMPORT uintptr_t VANTU_CALL vantuDovraAllocate(uintptr_t value);
VANTU_IMPORT void VANTU_CALL vantuDovraReserve(uintptr_t value);
VANTU_IMPORT void VANTU_CALL vantuDovraFree(uintptr_t first, uintptr_t second);

#undef VANTU_IMPORT
#undef VANTU_CALL

#if defined(__cplusplus)
}
#endif

#endif /* VANTU_H */
