// The program's entry point (vantuStart): runs the program's static
// constructors, calls its wWinMain as Windows would, runs what it gave
// atexit (its global objects' destructors among them) and ends the process
// with the entry's result. A program that
// defines another entry gets it through the fallbacks beside this file,
// which the linker takes from the start-up library only when the program
// lacks that entry: wWinMain calls WinMain, which calls wmain, which calls
// main.
#include "sdk/start/system.h"

extern "C" [[noreturn]] void vantuStart()
{
    using namespace vantu::start;
    auto* tail = const_cast<wchar_t*>(reinterpret_cast<const wchar_t*>(commandTail(commandLine())));
    __main();
    int result = wWinMain(instance(), nullptr, tail, showDefault);
    runExitFunctions();
    ExitProcess(static_cast<unsigned>(result));
}
