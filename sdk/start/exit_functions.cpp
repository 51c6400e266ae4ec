// atexit for the program: the functions it registers (the C++ compilers
// register each global object's destructor so) run last first once its
// entry returns, before the process ends. The system's msvcrt has no
// atexit, so the start-up keeps the list itself, in a fixed table: C
// promises room for 32.
#include "sdk/start/system.h"

namespace {

using ExitFunction = void (*)();
constexpr int exitFunctionCapacity = 64;
ExitFunction exitFunctions[exitFunctionCapacity];
int exitFunctionCount = 0;

} // namespace

extern "C" int atexit(ExitFunction function)
{
    if (exitFunctionCount == exitFunctionCapacity)
        return -1;
    exitFunctions[exitFunctionCount++] = function;
    return 0;
}

// Each function is taken off the list before it runs, so one that
// registers another (or calls this again) never runs twice.
void vantu::start::runExitFunctions()
{
    while (exitFunctionCount > 0)
        exitFunctions[--exitFunctionCount]();
}
