// The program's entry point (vantuStart): calls the program's wWinMain as
// Windows would and ends the process with its result. A program that
// defines another entry gets it through the fallbacks beside this file,
// which the linker takes from the start-up library only when the program
// lacks that entry: wWinMain calls WinMain, which calls wmain, which calls
// main.
#include "sdk/start/system.h"

extern "C" [[noreturn]] void vantuStart()
{
    using namespace vantu::start;
    auto* tail = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(commandTail(commandLine())));
    ExitProcess(static_cast<unsigned>(wWinMain(instance(), nullptr, tail, showDefault)));
}
