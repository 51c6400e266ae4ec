// What the start-up takes from the system and what it hands the program:
// the imports it uses, the four program entries, and the arguments each
// entry receives, computed from the system's own state (the image base and
// msvcrt's wide command line).
#pragma once

#include "native/kernel_calls/messages.h"
#include "sdk/start/command_line.h"

// Win32's convention for these entries: stdcall on i386; on x86-64 both
// compilers take the one convention there is and ignore the keyword.
#define VANTU_WINAPI __stdcall

extern "C" {

[[noreturn]] __declspec(dllimport) void VANTU_WINAPI ExitProcess(unsigned exitCode);
// kernel32's one heap: the handle and flags name nothing.
__declspec(dllimport) void* VANTU_WINAPI HeapAlloc(void* heap, unsigned long flags, decltype(sizeof 0) bytes);
// The C runtime's wide command line.
__declspec(dllimport) extern char16_t* _wcmdln;
// Placed by the linker at the start of the program's own image.
extern char __ImageBase;

// The program's entry, whichever of the four it defines; the others come
// from the start-up's fallbacks, each of which calls the next.
int VANTU_WINAPI wWinMain(void* instance, void* previousInstance, wchar_t* commandLine, int showCommand);
int VANTU_WINAPI WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand);
int wmain(int argc, wchar_t** argv, wchar_t** envp);
int main(int argc, char** argv, char** envp);

// Runs the program's static constructors once (constructors.cpp); the
// compilers also call it at the top of main.
void __main();
}

namespace vantu::start {

// ShowWindow's SW_SHOWDEFAULT: the program shows its window as it likes.
constexpr int showDefault = SW_SHOWDEFAULT;

// Runs what the program gave atexit, last first (exit_functions.cpp).
void runExitFunctions();

inline void* instance() { return &__ImageBase; }

inline const char16_t* commandLine()
{
    const char16_t* line = _wcmdln;
    return line != nullptr ? line : u"";
}

// The environment: the system has none, so every entry gets an empty list.
inline char* emptyNarrowEnvironment[] = {nullptr};
inline wchar_t* emptyWideEnvironment[] = {nullptr};

} // namespace vantu::start
