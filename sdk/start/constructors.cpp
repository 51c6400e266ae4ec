// __main: runs the program's static constructors. The start-up calls it
// before the entry, whichever entry the program has; GCC-style compilers
// (mingw-w64's gcc, clang for *-windows-gnu) call it at the top of main as
// well, so it runs them only the first time. The
// linker gathers them into __CTOR_LIST__: a count, or -1 and a list ended
// by a null, followed by the constructors, which run last to first.
#include "sdk/start/system.h"

using Constructor = void (*)();

extern "C" Constructor __CTOR_LIST__[];

namespace {
bool constructorsRan = false;
}

extern "C" void __main()
{
    if (constructorsRan)
        return;
    constructorsRan = true;
    auto count = reinterpret_cast<vantu::start::Size>(__CTOR_LIST__[0]);
    if (count == static_cast<vantu::start::Size>(-1))
        for (count = 0; __CTOR_LIST__[count + 1] != nullptr; ++count) { }
    for (; count > 0; --count)
        __CTOR_LIST__[count]();
}
